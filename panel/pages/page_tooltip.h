#pragma once
// A page's one tooltip control: created and activated on first use, tools registered by window with a
// text, and every message the page sees relayed to it before the dialog's own handling.
#include <memory>

#include "mfc/afxwin.h"

namespace orv {

class PageTooltip {
public:
    // Creates the control for `page` unless it exists; a failed creation leaves none (tips are then skipped).
    void Ensure(CWnd* page);
    void Add(CWnd* tool, const CString& text);
    void Update(CWnd* tool, const CString& text);
    void Relay(MSG* message);
    CToolTipCtrl* Control() { return m_control.get(); }

private:
    std::unique_ptr<CToolTipCtrl> m_control;
};

}  // namespace orv
