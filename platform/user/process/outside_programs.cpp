#include "user/process/outside_programs.h"

#include "base/wide_string.h"
#include "sim/context.h"
#include "user/core/process_table.h"

namespace sim {

namespace {

constexpr std::u16string_view kDefaultStandIns[] = { u"RUNDLL32.EXE", u"TASKKILL.EXE", u"msiexec.exe", u"setup.exe" };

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

std::optional<OutsideProgramScript> OutsidePrograms::Start(std::u16string_view path, std::u16string_view commandLine,
                                                           bool elevated)
{
    const std::u16string_view name = FileNameOf(path);
    std::optional<DWORD> acted;
    if (WideEqualNoCase(name, u"TASKKILL.EXE")) {
        acted = TaskKill(commandLine);
    }
    std::lock_guard lock(m_lock);
    for (const StandIn& standIn : m_standIns) {
        if (WideEqualNoCase(standIn.fileName, name)) {
            OutsideProgramScript script = standIn.script;
            if (acted) {
                script.exitCode = *acted;
            }
            m_runs.push_back({ m_context.Scheduler().Now(), standIn.fileName, std::u16string(commandLine), elevated,
                               script.exitCode });
            return script;
        }
    }
    return std::nullopt;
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
