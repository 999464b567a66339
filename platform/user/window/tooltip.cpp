// The tool tip control: a list of tools (window and id, rectangle, text) that tests can read back, and a
// count of the mouse messages relayed to it. It never shows a tip window.
#include <algorithm>

#include "user/window/control_classes.h"
#include "user/window/tooltip.h"

namespace sim {
namespace {

struct TooltipState final : ControlState {
    std::vector<ToolRecord> tools;
    size_t relayed = 0;
    bool active = true;
    int maxWidth = -1;
};

bool Same(const ToolRecord& t, const TTTOOLINFOW& info) { return t.hwnd == info.hwnd && t.id == info.uId; }

std::u16string TextFrom(const TTTOOLINFOW& info)
{
    if (info.lpszText == LPSTR_TEXTCALLBACKW || info.lpszText == nullptr) {
        return {};
    }
    if (IS_INTRESOURCE(info.lpszText)) {
        return u"#" + std::u16string(1, char16_t(reinterpret_cast<ULONG_PTR>(info.lpszText)));
    }
    return info.lpszText;
}

}  // namespace

std::vector<ToolRecord> TooltipTools(HWND tooltip)
{
    std::vector<ToolRecord> out;
    WindowManager& wm = CurrentWindowManager("TooltipTools");
    std::lock_guard lock(wm.Mutex());
    const Window* w = wm.GetLocked(tooltip);
    if (w && w->control) {
        if (const auto* s = dynamic_cast<const TooltipState*>(w->control.get())) {
            out = s->tools;
        }
    }
    return out;
}

size_t TooltipRelayCount(HWND tooltip)
{
    WindowManager& wm = CurrentWindowManager("TooltipRelayCount");
    std::lock_guard lock(wm.Mutex());
    const Window* w = wm.GetLocked(tooltip);
    const auto* s = w && w->control ? dynamic_cast<const TooltipState*>(w->control.get()) : nullptr;
    return s ? s->relayed : 0;
}

LRESULT TooltipProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    TooltipState& s = ControlData<TooltipState>(hwnd);
    const auto* info = reinterpret_cast<const TTTOOLINFOW*>(lParam);
    switch (message) {
    case TTM_ADDTOOLW: {
        if (!info) {
            return FALSE;
        }
        std::erase_if(s.tools, [&](const ToolRecord& t) { return Same(t, *info); });
        s.tools.push_back({ info->hwnd, info->uId, info->uFlags, info->rect, TextFrom(*info),
                            info->lpszText == LPSTR_TEXTCALLBACKW, info->lParam });
        return TRUE;
    }
    case TTM_DELTOOLW:
        if (info) {
            std::erase_if(s.tools, [&](const ToolRecord& t) { return Same(t, *info); });
        }
        return 0;
    case TTM_UPDATETIPTEXTW:
    case TTM_NEWTOOLRECTW:
    case TTM_SETTOOLINFOW:
        if (info) {
            for (ToolRecord& t : s.tools) {
                if (Same(t, *info)) {
                    if (message != TTM_NEWTOOLRECTW) {
                        t.text = TextFrom(*info);
                        t.callback = info->lpszText == LPSTR_TEXTCALLBACKW;
                    }
                    if (message != TTM_UPDATETIPTEXTW) {
                        t.rect = info->rect;
                    }
                }
            }
        }
        return 0;
    case TTM_GETTOOLCOUNT:
        return LRESULT(s.tools.size());
    case TTM_GETTEXTW:
    case TTM_GETTOOLINFOW:
    case TTM_ENUMTOOLSW: {
        auto* out = reinterpret_cast<TTTOOLINFOW*>(lParam);
        if (!out) {
            return FALSE;
        }
        const ToolRecord* t = nullptr;
        if (message == TTM_ENUMTOOLSW) {
            t = wParam < s.tools.size() ? &s.tools[wParam] : nullptr;
        } else {
            for (const ToolRecord& r : s.tools) {
                if (Same(r, *out)) {
                    t = &r;
                }
            }
        }
        if (!t) {
            return FALSE;
        }
        out->hwnd = t->hwnd;
        out->uId = t->id;
        out->uFlags = t->flags;
        out->rect = t->rect;
        out->lParam = t->data;
        if (out->lpszText && out->lpszText != LPSTR_TEXTCALLBACKW && !IS_INTRESOURCE(out->lpszText)) {
            const size_t n = message == TTM_GETTEXTW && wParam ? std::min<size_t>(t->text.size(), wParam - 1) : t->text.size();
            std::copy_n(t->text.begin(), n, out->lpszText);
            out->lpszText[n] = 0;
        }
        return TRUE;
    }
    case TTM_RELAYEVENT:
        s.relayed++;
        return 0;
    case TTM_ACTIVATE:
        s.active = wParam != 0;
        return 0;
    case TTM_SETMAXTIPWIDTH: {
        const int old = s.maxWidth;
        s.maxWidth = int(lParam);
        return old;
    }
    case TTM_GETMAXTIPWIDTH:
        return s.maxWidth;
    case TTM_SETDELAYTIME:
    case TTM_POP:
    case TTM_UPDATE:
        return 0;
    case WM_NCHITTEST:
        return HTTRANSPARENT;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace sim
