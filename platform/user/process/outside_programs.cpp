#include "user/process/outside_programs.h"

#include "base/wide_string.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/core/winreg.h"
#include "user/files/file_system.h"

namespace sim {

namespace {

constexpr std::u16string_view kDefaultStandIns[] = { u"RUNDLL32.EXE", u"TASKKILL.EXE", u"msiexec.exe", u"setup.exe" };

std::u16string Upper(std::u16string_view text)
{
    std::u16string upper(text);
    for (char16_t& c : upper) {
        c = c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
    }
    return upper;
}

void WriteText(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& text)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return;
    }
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   DWORD((text.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
}

// Deletes `name` below `parent` in the 64-bit view (msiexec is a 64-bit program).
void DeleteKey(HKEY root, const std::u16string& parent, const std::u16string& name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, parent.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
        RegDeleteKeyExW(key, name.c_str(), KEY_WOW64_64KEY, 0);
        RegCloseKey(key);
    }
}

std::u16string_view FileNameOf(std::u16string_view path)
{
    const size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

OutsidePrograms::OutsidePrograms(Context& context) : m_context(context)
{
    for (std::u16string_view name : kDefaultStandIns) {
        m_standIns.push_back({ std::u16string(name), {} });
    }
}

void OutsidePrograms::Script(std::u16string_view fileName, OutsideProgramScript script)
{
    std::lock_guard lock(m_lock);
    for (StandIn& standIn : m_standIns) {
        if (WideEqualNoCase(standIn.fileName, fileName)) {
            standIn.script = script;
            return;
        }
    }
    m_standIns.push_back({ std::u16string(fileName), script });
}

bool OutsidePrograms::IsStandIn(std::u16string_view fileName) const
{
    std::lock_guard lock(m_lock);
    const std::u16string_view name = FileNameOf(fileName);
    for (const StandIn& standIn : m_standIns) {
        if (WideEqualNoCase(standIn.fileName, name)) {
            return true;
        }
    }
    return false;
}

void OutsidePrograms::AddMsiPackage(MsiPackage package)
{
    std::lock_guard lock(m_lock);
    m_packages.push_back(std::move(package));
}

void OutsidePrograms::ApplyMsiExec(std::u16string_view commandLine)
{
    std::vector<MsiPackage> packages;
    {
        std::lock_guard lock(m_lock);
        packages = m_packages;
    }
    const std::u16string upper = Upper(commandLine);
    const std::u16string uninstallRoot = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    for (const MsiPackage& package : packages) {
        const std::u16string entry = uninstallRoot + u"\\" + package.productCode;
        const std::u16string product = u"Installer\\Products\\" + package.productKey;
        if (upper.find(u"/I \"" + Upper(package.path) + u"\"") != std::u16string::npos) {
            const std::u16string uninstall = u"MsiExec.exe /I" + package.productCode;
            WriteText(HKEY_LOCAL_MACHINE, entry, u"DisplayName", package.displayName);
            WriteText(HKEY_LOCAL_MACHINE, entry, u"UninstallString", uninstall);
            WriteText(HKEY_CLASSES_ROOT, product, u"ProductName", package.displayName);
        } else if (upper.find(u"/X" + Upper(package.productCode)) != std::u16string::npos) {
            DeleteKey(HKEY_LOCAL_MACHINE, uninstallRoot, package.productCode);
            DeleteKey(HKEY_CLASSES_ROOT, u"Installer\\Products", package.productKey);
        }
    }
}

std::optional<OutsideProgramScript> OutsidePrograms::Start(std::u16string_view path, std::u16string_view commandLine,
                                                           bool elevated)
{
    const std::u16string_view name = FileNameOf(path);
    std::optional<DWORD> acted;
    if (WideEqualNoCase(name, u"TASKKILL.EXE")) {
        acted = TaskKill(commandLine);
    }
    std::optional<OutsideProgramScript> found;
    {
        std::lock_guard lock(m_lock);
        for (const StandIn& standIn : m_standIns) {
            if (WideEqualNoCase(standIn.fileName, name)) {
                found = standIn.script;
                if (acted) {
                    found->exitCode = *acted;
                }
                m_runs.push_back({ m_context.Scheduler().Now(), standIn.fileName, std::u16string(commandLine), elevated,
                                   found->exitCode });
                break;
            }
        }
    }
    return found;
}

void OutsidePrograms::Ended(std::u16string_view path, std::u16string_view commandLine, DWORD exitCode)
{
    if (WideEqualNoCase(FileNameOf(path), u"msiexec.exe") && (exitCode == 0 || exitCode == 3010)) {
        ApplyMsiExec(commandLine);
    } else if (WideEqualNoCase(FileNameOf(path), u"setup.exe")) {
        WriteSetupLog(path, commandLine, exitCode);
    }
}

void OutsidePrograms::WriteSetupLog(std::u16string_view path, std::u16string_view commandLine, DWORD exitCode)
{
    const std::u16string upper = Upper(commandLine);
    size_t at = upper.find(u"/F2");
    if (at == std::u16string::npos) {
        at = upper.find(u"-F2");
    }
    std::u16string log;
    if (at != std::u16string::npos) {
        const std::u16string_view rest = commandLine.substr(at + 3);
        log = rest.starts_with(u'"') ? std::u16string(rest.substr(1, rest.find(u'"', 1) - 1))
                                     : std::u16string(rest.substr(0, rest.find(u' ')));
    } else {
        log = std::u16string(path.substr(0, path.find_last_of(u"\\/") + 1)) + u"SETUP.LOG";
    }
    const std::string text = "[ResponseResult]\r\nResultCode=" + std::to_string(int32_t(exitCode)) + "\r\n";
    m_context.Service<FileSystem>().WriteAll(log, std::vector<BYTE>(text.begin(), text.end()));
}

std::optional<DWORD> OutsidePrograms::TaskKill(std::u16string_view commandLine)
{
    std::u16string upper(commandLine);
    for (char16_t& c : upper) {
        c = c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c;
    }
    const size_t at = upper.find(u"/PID");
    if (at == std::u16string::npos || upper.find(u"/F") == std::u16string::npos) {
        return std::nullopt;                            // not a form it acts on: the script decides
    }
    size_t i = at + 4;
    while (i < upper.size() && upper[i] == u' ') {
        ++i;
    }
    ULONG id = 0;
    bool digits = false;
    for (; i < upper.size() && upper[i] >= u'0' && upper[i] <= u'9'; ++i) {
        id = id * 10 + ULONG(upper[i] - u'0');
        digits = true;
    }
    Process* target = digits ? m_context.Service<ProcessTable>().Find(id) : nullptr;
    if (target == nullptr || target->Exited()) {
        return 128;
    }
    if (target->IsProtected()) {
        return 1;
    }
    target->End(1);
    return 0;
}

std::vector<OutsideProgramRun> OutsidePrograms::Runs() const
{
    std::lock_guard lock(m_lock);
    return m_runs;
}

} // namespace sim
