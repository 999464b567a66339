/*
 * Implements the process and toolhelp calls for simulated processes. Starting goes through
 * ProgramLauncher, and the caller gets handles from its own table; the later calls turn such a
 * handle back into its object, check the type and give the reference back when done. Process
 * objects and snapshots share one object type, so a dynamic_cast tells them apart. A snapshot is
 * filled once on creation and then only read, with its two read positions kept inside it. The
 * narrow calls convert their text and otherwise rely on the wide ones.
 */
#include "user/process/win_processes.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/wide_string.h"
#include "kernel/ke_types.h"
#include "sim/context.h"
#include "sim/thread.h"
#include "user/core/process_table.h"
#include "user/core/process_token.h"
#include "user/core/win_process.h"
#include "user/process/program_launcher.h"

namespace sim {

// A toolhelp snapshot: the processes as they were, and the position of the next Process32Next.
class SnapshotObject final : public Object {
public:
    // The type Other is also what process handles are looked up with, so a successful lookup does
    // not yet prove that the object is a snapshot. The readers below still have to cast and test
    // for null.
    SnapshotObject() : Object(ObjectType::Other) {}
    void* Body() override { return m_body; }        // no dispatcher header: not waitable
    std::vector<PROCESSENTRY32W> entries;
    // The position belongs to the object and not to the caller, so all who read through the same
    // snapshot advance it together. The module list has a position of its own, and the two walks
    // do not disturb each other.
    size_t next = 0;
    bool modules = false;                   // a module snapshot: moduleProcess's modules, by full path
    ULONG moduleProcess = 0;
    std::vector<std::u16string> modulePaths;
    size_t nextModule = 0;

private:
    alignas(16) unsigned char m_body[64] {};
};

} // namespace sim

namespace {

// Gives a newly made object to the process as a handle. The release comes last because it drops
// the maker's own hold; before the handle exists, nothing else would keep the object alive.
HANDLE Insert(sim::Process& process, sim::Object* object)
{
    sim::HandleTable& directory = process.Machine().Handles();
    directory.Register(object);
    HANDLE handle = process.Handles().Insert(object);
    directory.Release(object);
    return handle;
}

// The object a process handle names, with one reference the holder releases.
class ProcessHandle {
public:
    ProcessHandle(sim::Process& caller, HANDLE handle) : m_caller(caller)
    {
        NTSTATUS status = STATUS_SUCCESS;
        // Whatever the handle names is referenced first and only then tested for being a process.
        // A snapshot handle thus leaves m_object set and m_target null.
        m_object = caller.Handles().Reference(handle, sim::ObjectType::Other, &status);
        m_target = dynamic_cast<sim::ProcessObject*>(m_object);
    }
    ~ProcessHandle()
    {
        // Tests m_object and not m_target, since an object of the wrong kind was referenced too
        // and has to be released just the same.
        if (m_object) {
            m_caller.Machine().Handles().Release(m_object);
        }
    }
    // A copy would release the same reference a second time, so copying is ruled out.
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    sim::ProcessObject* Get() const { return m_target; }

private:
    sim::Process& m_caller;
    sim::Object* m_object = nullptr;
    sim::ProcessObject* m_target = nullptr;
};

} // namespace

// Collects the arguments into a LaunchRequest and lets the launcher decide what to run. The
// unnamed parameters play no part, and CREATE_SUSPENDED is the only creation flag looked at. The
// output structure is written only after the launch has succeeded.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD dwCreationFlags, LPVOID, LPCWSTR lpCurrentDirectory, STARTUPINFOW* lpStartupInfo,
                    PROCESS_INFORMATION* lpProcessInformation)
{
    sim::Process& caller = sim::RequireProcess("CreateProcessW");
    // Either the application name or the command line may be null, but not both, since one of them
    // has to name the program.
    if ((!lpApplicationName && !lpCommandLine) || !lpStartupInfo || !lpProcessInformation) {
        return sim::FailWithError(ERROR_INVALID_PARAMETER);
    }
    sim::LaunchRequest request;
    request.applicationName = lpApplicationName ? std::u16string(lpApplicationName) : std::u16string();
    request.commandLine = lpCommandLine ? std::u16string(lpCommandLine) : std::u16string();
    request.currentDirectory = lpCurrentDirectory ? std::u16string(lpCurrentDirectory) : std::u16string();
    request.suspended = (dwCreationFlags & CREATE_SUSPENDED) != 0;
    sim::LaunchResult launched = caller.Machine().Service<sim::ProgramLauncher>().Launch(request);
    if (launched.error != ERROR_SUCCESS) {
        return sim::FailWithError(launched.error);
    }
    sim::ProcessObject* object = caller.Machine().Service<sim::ProgramLauncher>().NewProcessObject(launched.process->Id());
    lpProcessInformation->hProcess = Insert(caller, object);
    // The thread object comes out of the launch itself, so it goes straight into the caller's
    // table, without the registering that Insert does for a new object.
    lpProcessInformation->hThread = caller.Handles().Insert(launched.mainThread);
    lpProcessInformation->dwProcessId = launched.process->Id();
    // The identifier shown to programs is four times the internal one, so thread 3 is reported as
    // 12.
    lpProcessInformation->dwThreadId = DWORD(launched.mainThread->Id() * 4);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Widens the three strings byte by byte and hands over to CreateProcessW, which does all the
// checking.
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, STARTUPINFOA* lpStartupInfo,
                    PROCESS_INFORMATION* lpProcessInformation)
{
    const auto wide = [](LPCSTR text) {
        std::u16string result;
        for (const char* p = text; p && *p; ++p) {
            result += char16_t(UCHAR(*p));
        }
        return result;
    };
    std::u16string application = wide(lpApplicationName);
    std::u16string commandLine = wide(lpCommandLine);
    std::u16string directory = wide(lpCurrentDirectory);
    STARTUPINFOW startup {};
    // Only the flags and the show-window value are carried over; the other fields stay zero.
    if (lpStartupInfo) {
        startup.dwFlags = lpStartupInfo->dwFlags;
        startup.wShowWindow = lpStartupInfo->wShowWindow;
    }
    // A null argument has to stay null and not become an empty string, or the checks in
    // CreateProcessW would not see it. The strings are named locals because the pointers must stay
    // valid until the call returns.
    return CreateProcessW(lpApplicationName ? reinterpret_cast<LPCWSTR>(application.c_str()) : nullptr,
                          lpCommandLine ? reinterpret_cast<LPWSTR>(commandLine.data()) : nullptr, lpProcessAttributes,
                          lpThreadAttributes, bInheritHandles, dwCreationFlags, lpEnvironment,
                          lpCurrentDirectory ? reinterpret_cast<LPCWSTR>(directory.c_str()) : nullptr,
                          lpStartupInfo ? &startup : nullptr, lpProcessInformation);
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode)
{
    sim::Process& caller = sim::RequireProcess("GetExitCodeProcess");
    ProcessHandle target(caller, hProcess);
    // The handle is tested before the output pointer, so a bad handle together with a null pointer
    // reports ERROR_INVALID_HANDLE.
    if (!target.Get()) {
        return sim::FailWithError(ERROR_INVALID_HANDLE);
    }
    if (!lpExitCode) {
        return sim::FailWithError(ERROR_INVALID_PARAMETER);
    }
    *lpExitCode = target.Get()->Target().ExitCode();
    return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode)
{
    sim::Process& caller = sim::RequireProcess("TerminateProcess");
    ProcessHandle target(caller, hProcess);
    if (!target.Get()) {
        return sim::FailWithError(ERROR_INVALID_HANDLE);
    }
    // A process that ends itself must not run on after this call. The exception leaves its code at
    // once with the exit code, whereas End is for ending another process and returns here.
    if (&target.Get()->Target() == &caller) {
        throw sim::ProcessExit { uExitCode };
    }
    target.Get()->Target().End(uExitCode);
    return TRUE;
}

namespace {

// The rights a protected process still gives to callers who may open it at all.
constexpr DWORD kProtectedProcessRights = PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;

// Protection is tested first, so it binds administrators and the system account too.
// PROCESS_TERMINATE alone leaves no bit outside the mask and goes on to the token test;
// PROCESS_ALL_ACCESS leaves some and is refused.
bool MayOpen(const sim::Process& caller, const sim::Process& target, DWORD access)
{
    if (target.IsProtected() && (access & ~kProtectedProcessRights) != 0) {
        return false;
    }
    const sim::AccessToken& token = caller.Token();
    if (token.Holds(sim::kAdministratorsSid) || token.Holds(sim::kSystemSid)) {
        return true;
    }
    const sim::AccessToken& owner = target.Token();
    // Being the same user is not enough: a process whose token holds the administrators group
    // stays closed to that user's callers without it.
    return owner.user == token.user && !owner.Holds(sim::kAdministratorsSid);
}

}  // namespace

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL, DWORD dwProcessId)
{
    sim::Process& caller = sim::RequireProcess("OpenProcess");
    sim::Context& context = caller.Machine();
    sim::Process* process = context.Service<sim::ProcessTable>().Find(dwProcessId);
    // An ended process may still be in the table, so it is treated like an unknown identifier.
    // This comes before the rights are tested.
    if (!process || process->Exited()) {
        sim::FailWithError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!MayOpen(caller, *process, dwDesiredAccess)) {
        sim::FailWithError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // Only processes the machine started can be waited on; the others cannot be opened.
    sim::ProcessObject* object = context.Service<sim::ProgramLauncher>().NewProcessObject(dwProcessId);
    if (!object) {
        sim::FailWithError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return Insert(caller, object);
}

// Takes the process list, the module list or both, as the flags ask. Failure is reported as
// INVALID_HANDLE_VALUE and not as null, unlike OpenProcess.
HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID)
{
    sim::Process& caller = sim::RequireProcess("CreateToolhelp32Snapshot");
    if (!(dwFlags & (TH32CS_SNAPPROCESS | TH32CS_SNAPMODULE))) {
        sim::FailWithError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    sim::Context& context = caller.Machine();
    std::vector<std::u16string> modulePaths;
    if (dwFlags & TH32CS_SNAPMODULE) {
        // Identifier 0 stands for the caller, here and again where moduleProcess is set.
        sim::Process* target = th32ProcessID == 0 ? &caller : context.Service<sim::ProcessTable>().Find(th32ProcessID);
        if (target == nullptr || target->Exited()) {
            sim::FailWithError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        if (target->RefusesModuleList()) {
            sim::FailWithError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        for (const std::u16string& module : target->Modules()) {
            // A module listed by bare name is taken to lie in the system folder, so a.dll becomes
            // C:\Windows\System32\a.dll. Every stored path therefore contains a backslash.
            modulePaths.push_back(module.find(u'\\') == std::u16string::npos ? u"C:\\Windows\\System32\\" + module : module);
        }
    }
    // The snapshot is allocated only after the last check that can fail, so the early returns have
    // nothing to free.
    auto* snapshot = new sim::SnapshotObject();
    snapshot->modules = (dwFlags & TH32CS_SNAPMODULE) != 0;
    snapshot->moduleProcess = th32ProcessID == 0 ? caller.Id() : th32ProcessID;
    snapshot->modulePaths = std::move(modulePaths);
    sim::ProgramLauncher& launcher = context.Service<sim::ProgramLauncher>();
    for (sim::Process* process : context.Service<sim::ProcessTable>().All()) {
        // A snapshot taken for modules alone keeps an empty process list, and Process32First on it
        // ends at once with ERROR_NO_MORE_FILES.
        if (process->Exited() || !(dwFlags & TH32CS_SNAPPROCESS)) {
            continue;
        }
        PROCESSENTRY32W entry {};
        entry.dwSize = sizeof entry;
        entry.th32ProcessID = process->Id();
        // The thread count and, below, the base priority are fixed values and are not read from
        // the process.
        entry.cntThreads = 1;
        entry.th32ParentProcessID = launcher.ParentOf(process->Id());
        entry.pcPriClassBase = 8;
        std::u16string image = process->ImageName();
        const size_t slash = image.rfind(u'\\');
        sim::WideCopy(entry.szExeFile, slash == std::u16string::npos ? image : image.substr(slash + 1));
        snapshot->entries.push_back(entry);
    }
    return Insert(caller, snapshot);
}

namespace {

// Serves both First and Next, which differ only in resetting the position. Errors set the result
// and fall through instead of returning, so that the single release at the end is reached on every
// path.
BOOL NextEntry(HANDLE snapshot, PROCESSENTRY32W* entry, bool first)
{
    sim::Process& caller = sim::RequireProcess("Process32Next");
    NTSTATUS status = STATUS_SUCCESS;
    sim::Object* object = caller.Handles().Reference(snapshot, sim::ObjectType::Other, &status);
    auto* shot = dynamic_cast<sim::SnapshotObject*>(object);
    BOOL result = FALSE;
    if (!shot) {
        sim::FailWithError(ERROR_INVALID_HANDLE);
    } else if (!entry || entry->dwSize < sizeof(PROCESSENTRY32W)) {
        sim::FailWithError(ERROR_BAD_LENGTH);
    } else {
        if (first) {
            shot->next = 0;
        }
        // At the end the position stays where it is and the caller's entry is left alone, so
        // further Next calls keep failing until First starts over.
        if (shot->next >= shot->entries.size()) {
            sim::FailWithError(ERROR_NO_MORE_FILES);
        } else {
            *entry = shot->entries[shot->next++];
            result = TRUE;
        }
    }
    if (object) {
        caller.Machine().Handles().Release(object);
    }
    return result;
}

} // namespace

BOOL Process32FirstW(HANDLE hSnapshot, PROCESSENTRY32W* lppe) { return NextEntry(hSnapshot, lppe, true); }
BOOL Process32NextW(HANDLE hSnapshot, PROCESSENTRY32W* lppe) { return NextEntry(hSnapshot, lppe, false); }

namespace {

std::string Narrow(std::u16string_view text)
{
    std::string narrow;
    for (char16_t c : text) {
        // Codes up to 0xFF keep their value as one byte; anything above, such as the euro sign
        // U+20AC, becomes a question mark.
        narrow += c <= 0xFF ? char(c) : '?';
    }
    return narrow;
}

// Cuts the text to fit and always terminates it: with room for 4, "abcdef" is stored as "abc" and
// a zero byte. The room must be at least 1, as room - 1 would wrap round at 0.
void CopyNarrow(CHAR* out, size_t room, std::u16string_view text)
{
    const std::string narrow = Narrow(text).substr(0, room - 1);
    std::memcpy(out, narrow.c_str(), narrow.size() + 1);
}

BOOL NextEntryA(HANDLE snapshot, PROCESSENTRY32* entry, bool first)
{
    // The caller's entry is checked before the snapshot is touched. If it were checked afterwards,
    // a refused call would already have moved the position and the next one would skip a process.
    if (!entry || entry->dwSize < sizeof(PROCESSENTRY32)) {
        return sim::FailWithError(ERROR_BAD_LENGTH);
    }
    PROCESSENTRY32W wide {};
    wide.dwSize = sizeof wide;
    if (!NextEntry(snapshot, &wide, first)) {
        return FALSE;
    }
    // The fields are copied one by one because the two structures differ in size. The caller's
    // dwSize is left as it was, so the same entry can be passed again.
    entry->cntUsage = wide.cntUsage;
    entry->th32ProcessID = wide.th32ProcessID;
    entry->th32DefaultHeapID = wide.th32DefaultHeapID;
    entry->th32ModuleID = wide.th32ModuleID;
    entry->cntThreads = wide.cntThreads;
    entry->th32ParentProcessID = wide.th32ParentProcessID;
    entry->pcPriClassBase = wide.pcPriClassBase;
    entry->dwFlags = wide.dwFlags;
    CopyNarrow(entry->szExeFile, sizeof entry->szExeFile, std::u16string_view(wide.szExeFile, sim::WideLength(wide.szExeFile)));
    return TRUE;
}

// Follows the same pattern as NextEntry with the module position. A snapshot taken without
// TH32CS_SNAPMODULE is refused as an invalid handle and not reported as an empty list.
BOOL NextModule(HANDLE snapshot, MODULEENTRY32* entry, bool first)
{
    sim::Process& caller = sim::RequireProcess("Module32Next");
    NTSTATUS status = STATUS_SUCCESS;
    sim::Object* object = caller.Handles().Reference(snapshot, sim::ObjectType::Other, &status);
    auto* shot = dynamic_cast<sim::SnapshotObject*>(object);
    BOOL result = FALSE;
    if (!shot || !shot->modules) {
        sim::FailWithError(ERROR_INVALID_HANDLE);
    } else if (!entry || entry->dwSize < sizeof(MODULEENTRY32)) {
        sim::FailWithError(ERROR_BAD_LENGTH);
    } else {
        if (first) {
            shot->nextModule = 0;
        }
        if (shot->nextModule >= shot->modulePaths.size()) {
            sim::FailWithError(ERROR_NO_MORE_FILES);
        } else {
            const size_t index = shot->nextModule++;
            const std::u16string& path = shot->modulePaths[index];
            entry->th32ModuleID = 1;
            entry->th32ProcessID = shot->moduleProcess;
            entry->GlblcntUsage = 0xFFFF;
            entry->ProccntUsage = 0xFFFF;
            // The address is worked out from the module's place in the list: index 0 gives
            // 0x140000000 and index 2 gives 0x140020000. The step equals the size reported below,
            // so the ranges adjoin without overlapping.
            entry->modBaseAddr = reinterpret_cast<BYTE*>(uintptr_t(0x140000000) + 0x10000 * index);
            entry->modBaseSize = 0x10000;
            entry->hModule = entry->modBaseAddr;
            // The name is what follows the last backslash. Without one, rfind gives npos, and
            // adding 1 wraps to 0, which would take the whole text.
            CopyNarrow(entry->szModule, sizeof entry->szModule, path.substr(path.rfind(u'\\') + 1));
            CopyNarrow(entry->szExePath, sizeof entry->szExePath, path);
            result = TRUE;
        }
    }
    if (object) {
        caller.Machine().Handles().Release(object);
    }
    return result;
}

} // namespace

BOOL Process32First(HANDLE hSnapshot, PROCESSENTRY32* lppe) { return NextEntryA(hSnapshot, lppe, true); }
BOOL Process32Next(HANDLE hSnapshot, PROCESSENTRY32* lppe) { return NextEntryA(hSnapshot, lppe, false); }
BOOL Module32First(HANDLE hSnapshot, MODULEENTRY32* lpme) { return NextModule(hSnapshot, lpme, true); }
BOOL Module32Next(HANDLE hSnapshot, MODULEENTRY32* lpme) { return NextModule(hSnapshot, lpme, false); }
