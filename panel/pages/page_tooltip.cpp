/*
 * Wraps a tooltip control that may be absent: until Ensure has succeeded, adding, updating and
 * relaying do nothing, so a page need not check first.
 */
#include "pages/page_tooltip.h"

namespace orv {

void PageTooltip::Ensure(CWnd* page)
{
    if (m_control) {
        return;
    }
    // Held locally until Create succeeds, so a failed attempt leaves the member null and the next
    // call tries again.
    auto control = std::make_unique<CToolTipCtrl>();
    if (!control->Create(page)) {
        return;
    }
    control->Activate(TRUE);
    m_control = std::move(control);
}

void PageTooltip::Add(CWnd* tool, const CString& text)
{
    if (m_control && tool && tool->GetSafeHwnd()) {
        m_control->AddTool(tool, text);
    }
}

void PageTooltip::Update(CWnd* tool, const CString& text)
{
    if (m_control && tool && tool->GetSafeHwnd()) {
        m_control->UpdateTipText(text, tool);
    }
}

void PageTooltip::Relay(MSG* message)
{
    if (m_control && m_control->GetSafeHwnd()) {
        m_control->RelayEvent(message);
    }
}

}  // namespace orv
