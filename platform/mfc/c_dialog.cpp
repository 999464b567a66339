#include "mfc/c_dialog.h"

#include <vector>

#include "mfc/afx_state.h"
#include "mfc/win_app.h"
#include "user/window/dialog_scripts.h"
#include "user/window/window_manager.h"
#include "sim/context.h"
#include "sim/scheduler.h"

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

WORD CDialog::TemplateId() const
{
    LPCWSTR name = m_lpszTemplateName ? m_lpszTemplateName : MAKEINTRESOURCEW(m_nIDHelp);
    return IS_INTRESOURCE(name) ? WORD(reinterpret_cast<ULONG_PTR>(name)) : 0;
}

HWND CDialog::CreateFromTemplate(HWND owner, bool stripVisible)
{
    LPCWSTR name = m_lpszTemplateName ? m_lpszTemplateName : MAKEINTRESOURCEW(m_nIDHelp);
    HINSTANCE instance = AfxFindResourceHandle(name, MAKEINTRESOURCEW(RT_DIALOG));
    HRSRC res = ::FindResourceW(instance, name, MAKEINTRESOURCEW(RT_DIALOG));
    const auto* bytes = res ? static_cast<const BYTE*>(::LockResource(::LoadResource(instance, res))) : nullptr;
    if (!bytes) {
        return nullptr;
    }
    std::vector<BYTE> copy(bytes, bytes + ::SizeofResource(instance, res));
    if (stripVisible) {
        // The modal loop shows the dialog itself, after WM_INITDIALOG.
        const bool extended = copy.size() >= 4 && copy[0] == 1 && copy[1] == 0 && copy[2] == 0xFF && copy[3] == 0xFF;
        const size_t at = extended ? 12 : 0;
        if (copy.size() >= at + 4) {
            copy[at + 3] &= BYTE(~(WS_VISIBLE >> 24));
        }
    }
    sim::Afx().SetCreating(this);
    HWND hwnd = ::CreateDialogIndirectParamW(instance, copy.data(), owner, &AfxDlgProc, 0);
    if (sim::Afx().TakeCreating() == this) {
        return nullptr;                          // the dialog manager never called us
    }
    return hwnd;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent)
{
    m_nIDHelp = templateId;
    m_lpszTemplateName = nullptr;
    return Create(MAKEINTRESOURCEW(templateId), parent);
}

BOOL CDialog::Create(LPCWSTR templateName, CWnd* parent)
{
    m_lpszTemplateName = templateName;
    if (parent) {
        m_pParentWnd = parent;
    }
    HWND hwnd = CreateFromTemplate(AfxHwnd(m_pParentWnd), false);
    if (!hwnd) {
        return FALSE;
    }
    if (::IsWindowVisible(hwnd) && TemplateId() != 0) {
        sim::CurrentWindowManager("CDialog::Create").Machine().Service<sim::DialogScripts>().Opened(hwnd, TemplateId());
    }
    return TRUE;
}

INT_PTR CDialog::DoModal()
{
    HWND owner = AfxHwnd(m_pParentWnd);
    if (!owner) {
        CWnd* main = AfxGetMainWnd();
        owner = main && main != this ? main->m_hWnd : nullptr;
    }
    if (owner) {
        owner = ::GetAncestor(owner, GA_ROOT);
    }
    const bool disableOwner = owner && ::IsWindowEnabled(owner);
    if (disableOwner) {
        ::EnableWindow(owner, FALSE);
    }
    m_nModalResult = -1;
    m_ended = false;
    HWND hwnd = CreateFromTemplate(owner, true);
    if (!hwnd) {
        if (disableOwner) {
            ::EnableWindow(owner, TRUE);
        }
        return -1;
    }
    sim::WindowManager& wm = sim::CurrentWindowManager("CDialog::DoModal");
    sim::DialogScripts& scripts = wm.Machine().Service<sim::DialogScripts>();
    auto ended = [&] { return m_ended || !::IsWindow(hwnd); };
    if (!ended()) {
        ::ShowWindow(hwnd, SW_SHOWNORMAL);
        ::UpdateWindow(hwnd);
        scripts.Opened(hwnd, TemplateId());
    }
    bool idleSent = false;
    while (!ended()) {
        MSG msg;
        if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            idleSent = false;
            if (msg.message == WM_QUIT) {
                ::PostQuitMessage(int(msg.wParam));
                break;
            }
            if (!AfxPreTranslateMessage(&msg)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
            continue;
        }
        sim::Afx().DeleteTemporaries();
        if (scripts.RunNextStep(hwnd)) {
            continue;
        }
        if (!idleSent && owner) {
            idleSent = true;
            ::SendMessageW(owner, WM_ENTERIDLE, MSGF_DIALOGBOX, LPARAM(reinterpret_cast<ULONG_PTR>(hwnd)));
            continue;
        }
        const sim::Ticks deadline = wm.Machine().Scheduler().Now() + scripts.TimeLimit().ticks;
        if (!wm.WaitMessage(deadline)) {
            scripts.RecordFailure("modal dialog " + std::to_string(TemplateId()) + " was still open after the time limit");
            EndDialog(-1);
        }
    }
    const INT_PTR result = m_nModalResult;
    if (::IsWindow(hwnd)) {
        ::ShowWindow(hwnd, SW_HIDE);
    }
    if (disableOwner) {
        ::EnableWindow(owner, TRUE);
    }
    if (owner && ::IsWindow(owner)) {
        ::SetActiveWindow(owner);
    }
    if (::IsWindow(hwnd)) {
        ::DestroyWindow(hwnd);
    }
    m_nModalResult = int(result);
    return result;
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    if (UpdateData(TRUE)) {
        EndDialog(IDOK);
    }
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int result)
{
    m_nModalResult = result;
    m_ended = true;
    ::EndDialog(m_hWnd, result);
}

BOOL CDialog::PreTranslateMessage(MSG* msg)
{
    const bool input = (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST) ||
                       (msg->message >= WM_MOUSEFIRST && msg->message <= WM_MOUSELAST);
    if (!input || !m_hWnd || (msg->hwnd != m_hWnd && !::IsChild(m_hWnd, msg->hwnd))) {
        return FALSE;
    }
    return ::IsDialogMessageW(m_hWnd, msg);
}
