#include "user/window/dialog_scripts.h"

namespace sim {

void DialogScripts::When(WORD templateId, Step step)
{
    std::lock_guard lock(m_mutex);
    for (Pending& p : m_pending) {
        if (p.templateId == templateId) {
            p.steps.push_back(std::move(step));
            return;
        }
    }
    m_pending.push_back({ templateId, { std::move(step) } });
}

void DialogScripts::Opened(HWND dialog, WORD templateId)
{
    std::deque<Step> steps;
    {
        std::lock_guard lock(m_mutex);
        m_opens[templateId]++;
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            if (it->templateId == templateId || it->templateId == 0) {
                steps = std::move(it->steps);
                m_pending.erase(it);
                break;
            }
        }
        if (steps.empty()) {
            return;
        }
        m_active[dialog] = std::move(steps);
    }
    RunNextStep(dialog);
}

bool DialogScripts::RunNextStep(HWND dialog)
{
    Step step;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_active.find(dialog);
        if (it == m_active.end() || it->second.empty()) {
            return false;
        }
        step = std::move(it->second.front());
        it->second.pop_front();
        if (it->second.empty()) {
            m_active.erase(it);
        }
    }
    step(dialog);
    return true;
}

void DialogScripts::RecordFailure(std::string what)
{
    std::lock_guard lock(m_mutex);
    m_failures.push_back(std::move(what));
}

std::vector<std::string> DialogScripts::Failures() const
{
    std::lock_guard lock(m_mutex);
    return m_failures;
}

size_t DialogScripts::Opens(WORD templateId) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_opens.find(templateId);
    return it == m_opens.end() ? 0 : it->second;
}

}  // namespace sim
