#include "user/process/program_launcher.h"

#include "base/wide_string.h"
#include "base/win32_error.h"
#include "kernel/ke_event.h"
#include "registry/machine_registry.h"
#include "sim/context.h"
#include "sim/thread.h"
#include "user/core/process_table.h"
#include "user/core/win_sync.h"
#include "user/files/file_system.h"
#include "user/process/outside_programs.h"
#include "user/process/rundll_host.h"
#include "user/core/process_token.h"

namespace sim {

ProcessObject::ProcessObject(Context& context, Process& process)
    : Object(ObjectType::Other), m_context(context), m_process(process)
{
    KeInitializeEvent(&m_ended, NotificationEvent, FALSE);
}

ProcessObject::~ProcessObject()
{
    if (ProgramLauncher* launcher = m_context.FindService<ProgramLauncher>()) {
        launcher->ForgetProcessObject(this);
    }
}

void ProcessObject::SignalEnded() { KeSetEvent(&m_ended, 0, FALSE); }

ProcessObject* ProgramLauncher::NewProcessObject(ULONG processId)
{
    Process* process = m_context.Service<ProcessTable>().Find(processId);
    std::lock_guard lock(m_lock);
    if (!process || !m_mainThreads.count(processId)) {
        return nullptr;
    }
    auto* object = new ProcessObject(m_context, *process);
    if (m_ended[processId]) {
        object->SignalEnded();
    } else {
        m_objects[processId].push_back(object);
    }
    return object;
}

void ProgramLauncher::ForgetProcessObject(ProcessObject* object)
{
    std::lock_guard lock(m_lock);
    for (auto& [id, objects] : m_objects) {
        std::erase(objects, object);
    }
}

ProgramLauncher::ProgramLauncher(Context& context) : m_context(context)
{
    context.Service<OutsidePrograms>();
    context.Service<ProcessTable>();
}

void ProgramLauncher::SetProgramLookup(ProgramLookup lookup)
{
    std::lock_guard lock(m_lock);
    m_lookup = std::move(lookup);
}

ULONG ProgramLauncher::ParentOf(ULONG processId) const
{
    std::lock_guard lock(m_lock);
    auto it = m_parents.find(processId);
    return it == m_parents.end() ? 0 : it->second;
}

Thread* ProgramLauncher::MainThreadOf(ULONG processId) const
{
    std::lock_guard lock(m_lock);
    auto it = m_mainThreads.find(processId);
    return it == m_mainThreads.end() ? nullptr : it->second;
}

LaunchResult ProgramLauncher::Launch(const LaunchRequest& request)
{
    LaunchResult result;
    FileSystem& files = m_context.Service<FileSystem>();
    Process* parent = CurrentProcess();
    ProgramSearch search;
    if (parent) {
        search.currentFolder = parent->CurrentDirectory();
        std::u16string image = parent->ImageName();
        const size_t slash = image.rfind(u'\\');
        search.applicationFolder = slash == std::u16string::npos ? std::u16string() : image.substr(0, slash);
    }
    ResolvedProgram program;
    if (!request.applicationName.empty()) {
        program.path = files.ActualPath(request.applicationName);
        program.error = program.path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
    } else {
        program = ResolveProgram(files, request.commandLine, search);
    }
    if (program.error != ERROR_SUCCESS) {
        result.error = program.error;
        return result;
    }
    const std::u16string fileName = program.path.substr(program.path.rfind(u'\\') + 1);
    const std::u16string module = files.ModuleIdentity(program.path);
    std::function<DWORD()> main;
    OutsidePrograms& outside = m_context.Service<OutsidePrograms>();
    const bool rundll = WideEqualNoCase(fileName, u"RUNDLL32.EXE");
    if (rundll) {
        // Recorded like the other outside programs, then it does its work: the export in this process.
        const std::u16string commandLine = request.commandLine;
        const bool elevated = request.elevated;
        const std::u16string path = program.path;
        main = [&outside, path, commandLine, elevated]() -> DWORD {
            outside.Start(path, commandLine, elevated);
            return RunDllMain(commandLine);
        };
    } else if (outside.IsStandIn(fileName)) {
        const std::u16string commandLine = request.commandLine;
        const bool elevated = request.elevated;
        const std::u16string path = program.path;
        main = [&outside, path, commandLine, elevated]() -> DWORD {
            std::optional<OutsideProgramScript> script = outside.Start(path, commandLine, elevated);
            if (!script) {
                return DWORD(0);
            }
            if (script->duration.ticks > 0) {
                Sleep(DWORD(script->duration.ticks / Milliseconds(1).ticks));
            }
            outside.Ended(path, commandLine, script->exitCode);
            return script->exitCode;
        };
    } else {
        ProgramLookup lookup;
        {
            std::lock_guard lock(m_lock);
            lookup = m_lookup;
        }
        if (lookup) {
            main = lookup(module.empty() ? fileName : module);
        }
    }
    if (!main) {
        result.error = ERROR_BAD_EXE_FORMAT;
        return result;
    }
    ProcessOptions options;
    options.imageName = program.path;
    options.commandLine = request.commandLine.empty() ? u"\"" + program.path + u"\"" : request.commandLine;
    options.currentDirectory = !request.currentDirectory.empty() ? request.currentDirectory
                               : parent                          ? parent->CurrentDirectory()
                                                                 : files.SystemDirectory();
    if (rundll) {
        // The system's own 64-bit program, as the starter's user; "runas" elevates a user's start.
        options.is32Bit = false;
        options.token = !parent                               ? TokenKind::ByImage
                        : parent->Token().user == kSystemSid  ? TokenKind::System
                        : request.elevated || parent->Token().Holds(kAdministratorsSid) ? TokenKind::Administrator
                                                                                         : TokenKind::StandardUser;
    } else if (parent && parent->Token().user == kSystemSid) {
        // A process of the system account starts its programs as the system account in its own session, but
        // where it acts for the logged-on user (the device installer's finish-install action, whose HKCU is
        // the user's) it starts them as that user in the user's session.
        const bool forUser = m_context.Service<MachineRegistry>().Store().CurrentUserSid() != kSystemSid;
        options.token = forUser ? TokenKind::ByImage : TokenKind::System;
        options.sessionId = forUser ? ProcessOptions {}.sessionId : parent->SessionId();
    }
    Process& child = m_context.Service<ProcessTable>().Create(options);
    files.MapImage(program.path);
    const ULONG childId = child.Id();
    // The process's handles are signalled once its main thread is done, however it ends.
    auto ended = [this, childId, &files, imagePath = program.path] {
        files.UnmapImage(imagePath);
        std::lock_guard lock(m_lock);
        m_ended[childId] = true;
        for (ProcessObject* object : m_objects[childId]) {
            object->SignalEnded();
        }
        m_objects.erase(childId);
    };
    Thread* thread = child.CreateThread(
        [&child, ended, main = std::move(main)]() -> DWORD {
            DWORD code = 0;
            try {
                code = main();
            } catch (const ProcessExit&) {
                ended();
                throw;
            }
            child.End(code);
            ended();
            return code;
        },
        request.suspended, "main", ended);
    if (!thread) {
        result.error = ERROR_NOT_ENOUGH_MEMORY;
        return result;
    }
    {
        std::lock_guard lock(m_lock);
        m_parents[child.Id()] = parent ? parent->Id() : 0;
        m_mainThreads[child.Id()] = thread;
    }
    result.process = &child;
    result.mainThread = thread;
    return result;
}

} // namespace sim
