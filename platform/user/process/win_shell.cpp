#include "user/process/win_shell.h"

#include "base/wide_string.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/core/win_process.h"
#include "user/process/program_launcher.h"

namespace sim {

void ShellLaunches::FailNext(DWORD error, ULONG count)
{
    std::lock_guard lock(m_lock);
    m_failure = error;
    m_failures = count;
}

std::vector<ShellLaunch> ShellLaunches::All() const
{
    std::lock_guard lock(m_lock);
    return m_launches;
}

DWORD ShellLaunches::Record(ShellLaunch launch)
{
    std::lock_guard lock(m_lock);
    DWORD error = 0;
    if (m_failures > 0) {
        --m_failures;
        error = m_failure;
    }
    launch.error = error;
    m_launches.push_back(std::move(launch));
    return error;
}

} // namespace sim

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo)
{
    sim::Process& caller = sim::RequireProcess("ShellExecuteExW");
    if (!pExecInfo || pExecInfo->cbSize != sizeof(SHELLEXECUTEINFOW) || !pExecInfo->lpFile) {
        return sim::FailWithError(ERROR_INVALID_PARAMETER);
    }
    sim::Context& context = caller.Machine();
    const std::u16string verb = pExecInfo->lpVerb ? std::u16string(pExecInfo->lpVerb) : std::u16string();
    const std::u16string file = pExecInfo->lpFile;
    const std::u16string parameters = pExecInfo->lpParameters ? std::u16string(pExecInfo->lpParameters) : std::u16string();
    pExecInfo->hProcess = nullptr;
    if (DWORD failure = context.Service<sim::ShellLaunches>().Record(
            { verb, file, parameters, pExecInfo->nShow, (pExecInfo->fMask & SEE_MASK_FLAG_NO_UI) != 0 });
        failure != 0) {
        pExecInfo->hInstApp = reinterpret_cast<HMODULE>(uintptr_t(2));
        return sim::FailWithError(failure);
    }
    if (!verb.empty() && !sim::WideEqualNoCase(verb, u"open") && !sim::WideEqualNoCase(verb, u"runas")) {
        return sim::FailWithError(ERROR_NO_ASSOCIATION);
    }
    sim::LaunchRequest request;
    request.commandLine = u"\"" + file + u"\"" + (parameters.empty() ? u"" : u" " + parameters);
    request.currentDirectory = pExecInfo->lpDirectory ? std::u16string(pExecInfo->lpDirectory) : std::u16string();
    request.elevated = sim::WideEqualNoCase(verb, u"runas");
    sim::ProgramLauncher& launcher = context.Service<sim::ProgramLauncher>();
    sim::LaunchResult launched = launcher.Launch(request);
    if (launched.error != ERROR_SUCCESS) {
        pExecInfo->hInstApp = reinterpret_cast<HMODULE>(uintptr_t(2));
        return sim::FailWithError(launched.error);
    }
    pExecInfo->hInstApp = reinterpret_cast<HMODULE>(uintptr_t(33));
    if (pExecInfo->fMask & SEE_MASK_NOCLOSEPROCESS) {
        sim::ProcessObject* object = launcher.NewProcessObject(launched.process->Id());
        sim::HandleTable& directory = context.Handles();
        directory.Register(object);
        pExecInfo->hProcess = caller.Handles().Insert(object);
        directory.Release(object);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL ShellExecuteExA(SHELLEXECUTEINFOA* pExecInfo)
{
    sim::RequireProcess("ShellExecuteExA");
    if (!pExecInfo || pExecInfo->cbSize != sizeof(SHELLEXECUTEINFOA) || !pExecInfo->lpFile) {
        return sim::FailWithError(ERROR_INVALID_PARAMETER);
    }
    const auto wide = [](LPCSTR text) {
        std::u16string out;
        for (const char* p = text; p && *p; ++p) {
            out.push_back(char16_t(static_cast<unsigned char>(*p)));
        }
        return out;
    };
    const std::u16string verb = wide(pExecInfo->lpVerb);
    const std::u16string file = wide(pExecInfo->lpFile);
    const std::u16string parameters = wide(pExecInfo->lpParameters);
    const std::u16string directory = wide(pExecInfo->lpDirectory);
    SHELLEXECUTEINFOW info {};
    info.cbSize = sizeof info;
    info.fMask = pExecInfo->fMask;
    info.hwnd = pExecInfo->hwnd;
    info.lpVerb = pExecInfo->lpVerb ? verb.c_str() : nullptr;
    info.lpFile = file.c_str();
    info.lpParameters = pExecInfo->lpParameters ? parameters.c_str() : nullptr;
    info.lpDirectory = pExecInfo->lpDirectory ? directory.c_str() : nullptr;
    info.nShow = pExecInfo->nShow;
    const BOOL ok = ShellExecuteExW(&info);
    pExecInfo->hInstApp = info.hInstApp;
    pExecInfo->hProcess = info.hProcess;
    return ok;
}
