#include "user/window/control_classes.h"

#include "user/gdi/gdi_api.h"

namespace sim {

LRESULT DialogClassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

namespace {

struct SystemClass {
    const char16_t* name;
    WNDPROC proc;
    UINT style;
    int windowExtra;
    int background;                              // COLOR_xxx + 1, or 0
};

constexpr SystemClass kSystemClasses[] = {
    { .name = u"Button", .proc = ButtonProc, .style = CS_DBLCLKS | CS_PARENTDC, .windowExtra = 0, .background = 0 },
    { .name = u"Static", .proc = StaticProc, .style = CS_DBLCLKS | CS_PARENTDC, .windowExtra = 0, .background = 0 },
    { .name = u"Edit", .proc = EditProc, .style = CS_DBLCLKS | CS_PARENTDC, .windowExtra = 0, .background = 0 },
    { .name = u"ListBox", .proc = ListBoxProc, .style = CS_DBLCLKS | CS_PARENTDC, .windowExtra = 0, .background = 0 },
    { .name = u"ComboLBox", .proc = ComboListProc, .style = CS_DBLCLKS | CS_SAVEBITS, .windowExtra = 0, .background = 0 },
    { .name = u"ComboBox", .proc = ComboBoxProc, .style = CS_DBLCLKS | CS_PARENTDC, .windowExtra = 0, .background = 0 },
    { .name = u"#32770", .proc = DialogClassProc, .style = CS_SAVEBITS | CS_DBLCLKS, .windowExtra = DLGWINDOWEXTRA, .background = 0 },
    { .name = u"msctls_trackbar32", .proc = TrackbarProc, .style = CS_DBLCLKS, .windowExtra = 0, .background = 0 },
    { .name = u"msctls_progress32", .proc = ProgressProc, .style = 0, .windowExtra = 0, .background = 0 },
    { .name = u"SysTabControl32", .proc = TabControlProc, .style = CS_DBLCLKS, .windowExtra = 0, .background = 0 },
    { .name = u"tooltips_class32", .proc = TooltipProc, .style = CS_DBLCLKS | CS_SAVEBITS, .windowExtra = 0, .background = 0 },
};

}  // namespace

void RegisterControlClasses(ClassTable& classes)
{
    for (const SystemClass& c : kSystemClasses) {
        WNDCLASSEXW wc {};
        wc.cbSize = sizeof wc;
        wc.style = c.style | CS_GLOBALCLASS;
        wc.lpfnWndProc = c.proc;
        wc.cbWndExtra = c.windowExtra;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(ULONG_PTR(c.background));
        wc.lpszClassName = c.name;
        classes.Register(0, wc, true);
    }
}

bool IsHitTransparent(const Window& window)
{
    const std::u16string& name = window.windowClass->name;
    if (EqualNoCase(name, u"Static")) {
        return !(window.style & SS_NOTIFY);
    }
    if (EqualNoCase(name, u"Button")) {
        return (window.style & BS_TYPEMASK) == BS_GROUPBOX;
    }
    return false;
}

HBRUSH ControlColor(HWND hwnd, HDC hdc, UINT message)
{
    HWND parent = GetParent(hwnd);
    LRESULT r = 0;
    if (parent) {
        r = SendMessageW(parent, message, WPARAM(reinterpret_cast<ULONG_PTR>(hdc)), LPARAM(reinterpret_cast<ULONG_PTR>(hwnd)));
    }
    if (r == 0) {
        r = DefWindowProcW(hwnd, message, WPARAM(reinterpret_cast<ULONG_PTR>(hdc)), LPARAM(reinterpret_cast<ULONG_PTR>(hwnd)));
    }
    return reinterpret_cast<HBRUSH>(r);
}

}  // namespace sim
