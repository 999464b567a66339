#include "widgets/hyper_link.h"

#include <string>

#include "user/core/win_code_page.h"
#include "user/core/winreg.h"
#include "user/files/win_files.h"
#include "user/process/win_modules.h"

namespace {

constexpr DWORD kRegistryLimit = 260;            // bytes per value read, 130 characters

HKEY OpenClassKey(LPCWSTR path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        return key;
    }
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
        return key;
    }
    return nullptr;
}

// The default value of HKEY_CLASSES_ROOT\path, when it is a terminated text that fits the limit.
bool ReadClassValue(const std::u16string& path, std::u16string& out)
{
    HKEY key = OpenClassKey(reinterpret_cast<LPCWSTR>(path.c_str()));
    if (!key) {
        return false;
    }
    WCHAR value[kRegistryLimit / sizeof(WCHAR)] = {};
    DWORD size = kRegistryLimit;
    const LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    const size_t chars = size / sizeof(WCHAR);
    if (status != ERROR_SUCCESS || (chars == std::size(value) && value[chars - 1] != 0)) {
        return false;                            // ERROR_MORE_DATA, or the buffer filled without a terminator
    }
    out.assign(value, value + chars);
    out.resize(out.find(u'\0') == std::u16string::npos ? out.size() : out.find(u'\0'));
    return true;
}

}  // namespace

BEGIN_MESSAGE_MAP(CHyperLink, CStatic)
    ON_WM_CTLCOLOR_REFLECT()
    ON_WM_ERASEBKGND()
    ON_WM_MOUSEMOVE()
    ON_WM_TIMER()
    ON_WM_SETCURSOR()
    ON_CONTROL_REFLECT(STN_CLICKED, OnClicked)
END_MESSAGE_MAP()

CHyperLink::~CHyperLink()
{
    if (m_linkCursor) {
        ::DestroyCursor(m_linkCursor);
    }
    if (m_tooltip.m_hWnd) {
        m_tooltip.DestroyWindow();
    }
}

void CHyperLink::PreSubclassWindow()
{
    ModifyStyle(0, SS_NOTIFY);
    CString text;
    GetWindowText(text);
    if (m_url.IsEmpty()) {
        m_url = text;
    } else if (text.IsEmpty()) {
        SetWindowText(m_url);
    }
    auto font = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
    if (!font) {
        font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    }
    if (!font) {
        font = static_cast<HFONT>(::GetStockObject(ANSI_VAR_FONT));
    }
    LOGFONTW lf {};
    ::GetObjectW(font, sizeof lf, &lf);
    m_normalFont.CreateFontIndirect(&lf);
    lf.lfUnderline = TRUE;
    m_underlineFont.CreateFontIndirect(&lf);
    SizeToText();
    LoadLinkCursor();
    m_tooltip.Create(this);
    CRect client;
    GetClientRect(&client);
    m_tooltip.AddTool(this, m_url, &client, 1);
    CStatic::PreSubclassWindow();
}

void CHyperLink::SetLinkUrl(LPCWSTR url)
{
    m_url = url ? url : u"";
    if (m_hWnd) {
        SizeToText();
        m_tooltip.UpdateTipText(m_url, this, 1);
    }
}

void CHyperLink::SizeToText()
{
    CString text;
    GetWindowText(text);
    HDC dc = ::GetDC(m_hWnd);
    HGDIOBJ old = ::SelectObject(dc, m_underlineFont.m_hObject);
    SIZE extent {};
    ::GetTextExtentPoint32W(dc, text, text.GetLength(), &extent);
    ::SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
    CRect window;
    CRect client;
    GetWindowRect(&window);
    GetClientRect(&client);
    const LONG width = extent.cx + window.Width() - client.Width();
    const LONG height = extent.cy + window.Height() - client.Height();
    const DWORD style = GetStyle();
    if (style & SS_CENTERIMAGE) {
        window.top += (window.Height() - height) / 2;
    }
    window.bottom = window.top + height;
    if (style & SS_CENTER) {
        window.left += (window.Width() - width) / 2;
        window.right = window.left + width;
    } else if (style & SS_RIGHT) {
        window.left = window.right - width;
    } else {
        window.right = window.left + width;
    }
    if (CWnd* parent = GetParent()) {
        parent->ScreenToClient(&window);
    }
    SetWindowPos(nullptr, window.left, window.top, window.Width(), window.Height(), SWP_NOZORDER);
}

// The hand of the system's help program: a copy of its cursor 106, the module freed again.
void CHyperLink::LoadLinkCursor()
{
    if (m_linkCursor) {
        return;
    }
    WCHAR folder[260] = {};
    const UINT length = ::GetWindowsDirectoryW(folder, 260);
    if (length == 0 || length >= 260) {
        return;
    }
    CString path(folder);
    path += u"\\winhlp32.exe";
    HMODULE module = ::LoadLibraryW(path);
    if (!module) {
        return;
    }
    if (HCURSOR cursor = ::LoadCursorW(module, MAKEINTRESOURCEW(106))) {
        m_linkCursor = ::CopyIcon(cursor);
    }
    ::FreeLibrary(module);
}

BOOL CHyperLink::DestroyWindow()
{
    KillTimer(kHoverTimer);
    return CStatic::DestroyWindow();
}

BOOL CHyperLink::PreTranslateMessage(MSG* msg)
{
    m_tooltip.RelayEvent(msg);
    return CStatic::PreTranslateMessage(msg);
}

HBRUSH CHyperLink::CtlColor(CDC* dc, UINT)
{
    dc->SetTextColor(m_overLink ? kHoverColor : m_visited ? kVisitedColor : kLinkColor);
    dc->SetBkMode(TRANSPARENT);
    return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
}

BOOL CHyperLink::OnEraseBkgnd(CDC* dc)
{
    CRect client;
    GetClientRect(&client);
    ::FillRect(dc->m_hDC, &client, ::GetSysColorBrush(COLOR_BTNFACE));
    return TRUE;
}

void CHyperLink::OnMouseMove(UINT, CPoint)
{
    if (!m_overLink) {
        m_overLink = TRUE;
        SendMessage(WM_SETFONT, WPARAM(m_underlineFont.m_hObject), TRUE);
        Invalidate();
        SetTimer(kHoverTimer, 100);
    }
    Default();
}

void CHyperLink::OnTimer(UINT_PTR)
{
    const DWORD pos = ::GetMessagePos();
    POINT point { GET_X_LPARAM(pos), GET_Y_LPARAM(pos) };
    ScreenToClient(&point);
    CRect client;
    GetClientRect(&client);
    if (!client.PtInRect(point)) {
        m_overLink = FALSE;
        KillTimer(kHoverTimer);
        SendMessage(WM_SETFONT, WPARAM(m_normalFont.m_hObject), TRUE);
        Invalidate();
    }
    Default();
}

BOOL CHyperLink::OnSetCursor(CWnd*, UINT, UINT)
{
    if (!m_linkCursor) {
        return FALSE;
    }
    ::SetCursor(m_linkCursor);
    return TRUE;
}

void CHyperLink::OnClicked() { Open(); }

// ShellExecute's failure with the registered .htm program: its open command with the address in place of
// its %1, run through WinExec. A value that cannot be read leaves ShellExecute's result standing, and so
// does a command line too long for its buffer.
INT_PTR CHyperLink::OpenWithHtmHandler() const
{
    std::u16string type;
    if (!ReadClassValue(u".htm", type)) {
        return -1;
    }
    std::u16string command;
    if (!ReadClassValue(type + u"\\shell\\open\\command", command)) {
        return -1;
    }
    size_t cut = command.find(u"\"%1\"");
    if (cut == std::u16string::npos) {
        cut = command.find(u"%1");
    }
    if (cut != std::u16string::npos) {
        command.resize(cut);
    }
    command += u' ';
    command += reinterpret_cast<const char16_t*>(m_url.GetString());
    if (command.size() + 1 > size_t(kCommandChars)) {
        return -1;
    }
    char ansi[kCommandChars] = {};
    if (::WideCharToMultiByte(CP_THREAD_ACP, 0, reinterpret_cast<LPCWSTR>(command.c_str()), -1, ansi, kCommandChars,
                              nullptr, nullptr) == 0) {
        return -1;
    }
    return INT_PTR(::WinExec(ansi, SW_SHOW));
}

void CHyperLink::Open()
{
    m_overLink = FALSE;
    INT_PTR result = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, u"open", m_url, nullptr, nullptr, SW_SHOW));
    if (result <= 32) {
        if (const INT_PTR fallback = OpenWithHtmHandler(); fallback >= 0) {
            result = fallback;
        }
    }
    if (result > 32) {
        m_visited = TRUE;
        Invalidate();
        return;
    }
    ::MessageBeep(MB_ICONEXCLAMATION);
    CString text(u"Unable to open hyperlink:\n\n");
    text += ErrorText(result);
    AfxMessageBox(text, MB_ICONEXCLAMATION);
}

CString CHyperLink::ErrorText(INT_PTR result)
{
    struct Entry { INT_PTR result; const char16_t* text; };
    static constexpr Entry kTexts[] = {
        { 0, u"The operating system is out\nof memory or resources." },
        { 2, u"The specified file was not found." },
        { 3, u"The specified path was not found." },
        { 5, u"The operating system denied\naccess to the specified file." },
        { 8, u"There was not enough memory to complete the operation." },
        { 11, u"The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image)." },
        { 26, u"A sharing violation occurred. " },
        { 27, u"The filename association is\nincomplete or invalid." },
        { 28, u"The DDE transaction could not\nbe completed because the request timed out." },
        { 29, u"The DDE transaction failed." },
        { 30, u"The DDE transaction could not\nbe completed because other DDE transactions\nwere being processed." },
        { 31, u"There is no application associated\nwith the given filename extension." },
        { 32, u"The specified dynamic-link library was not found." },
    };
    for (const Entry& e : kTexts) {
        if (e.result == result) {
            return CString(e.text);
        }
    }
    CString text;
    text.Format(u"Unknown Error (%d) occurred.", int(result));
    return text;
}
