#include "user/process/outside_programs.h"

#include "base/wide_string.h"
#include "sim/context.h"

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
    std::lock_guard lock(m_lock);
    const std::u16string_view name = FileNameOf(path);
    for (const StandIn& standIn : m_standIns) {
        if (WideEqualNoCase(standIn.fileName, name)) {
            m_runs.push_back({ m_context.Scheduler().Now(), standIn.fileName, std::u16string(commandLine), elevated,
                               standIn.script.exitCode });
            return standIn.script;
        }
    }
    return std::nullopt;
}

std::vector<OutsideProgramRun> OutsidePrograms::Runs() const
{
    std::lock_guard lock(m_lock);
    return m_runs;
}

} // namespace sim
