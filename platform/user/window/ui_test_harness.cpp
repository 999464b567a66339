#include "user/window/ui_test_harness.h"

#include <sstream>

#include "sim/context.h"
#include "user/gdi/gdi_binding.h"
#include "user/window/window_api.h"

namespace sim {

UiTestHarness::UiTestHarness(Context& context)
    : m_context(context), m_wm(context.Service<WindowManager>()), m_input(m_wm)
{
}

DialogScripts& UiTestHarness::Scripts() { return m_context.Service<DialogScripts>(); }

size_t UiTestHarness::Pump(size_t limit)
{
    size_t n = 0;
    MSG m {};
    while (n < limit && m_wm.Retrieve(&m, nullptr, 0, 0, PM_REMOVE, false)) {
        if (m.message == WM_QUIT) {
            m_wm.PostQuit(int(m.wParam));
            break;
        }
        ++n;
        HWND root = m.hwnd ? m_wm.Root(m.hwnd) : nullptr;
        bool dialog = false;
        {
            std::lock_guard lock(m_wm.Mutex());
            const Window* w = m_wm.GetLocked(root);
            dialog = w && w->dialog;
        }
        if (dialog && IsDialogMessageW(root, &m)) {
            continue;
        }
        m_wm.Translate(m);
        m_wm.Dispatch(m);
    }
    return n;
}

POINT UiTestHarness::Centre(HWND hwnd) const
{
    const POINT o = m_wm.ClientOrigin(hwnd);
    const RECT c = m_wm.ClientRect(hwnd);
    return { o.x + c.right / 2, o.y + c.bottom / 2 };
}

void UiTestHarness::Click(HWND hwnd) { m_input.Click(Centre(hwnd)); }

void UiTestHarness::ClickControl(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    if (control) {
        Click(control);
    }
}

void UiTestHarness::DoubleClickControl(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    if (control) {
        m_input.DoubleClick(Centre(control));
    }
}

ControlSnapshot UiTestHarness::Control(HWND dialog, int id) const
{
    ControlSnapshot s;
    HWND control = GetDlgItem(dialog, id);
    if (!control) {
        return s;
    }
    std::lock_guard lock(m_wm.Mutex());
    const Window* w = m_wm.GetLocked(control);
    s.className = w->windowClass->name;
    s.text = w->text;
    s.id = int(w->id);
    s.style = w->style;
    s.visible = m_wm.IsVisible(control);
    s.enabled = !(w->style & WS_DISABLED);
    s.screen = m_wm.WindowRectScreen(control);
    if (EqualNoCase(s.className, u"Button") && m_wm.ThreadOf(control) == CurrentThread()) {
        s.check = SendMessageW(control, BM_GETCHECK, 0, 0);
    }
    return s;
}

std::string UiTestHarness::Tree(HWND root) const
{
    std::ostringstream out;
    auto narrow = [](const std::u16string& s) {
        std::string r;
        for (char16_t c : s) {
            r.push_back(c < 0x80 ? char(c) : '?');
        }
        return r;
    };
    std::function<void(HWND, int)> walk = [&](HWND h, int depth) {
        std::vector<HWND> children;
        {
            std::lock_guard lock(m_wm.Mutex());
            const Window* w = m_wm.GetLocked(h);
            if (!w) {
                return;
            }
            const RECT r = m_wm.WindowRectScreen(h);
            out << std::string(size_t(depth) * 2, ' ') << narrow(w->windowClass->name) << " id=" << w->id << " \""
                << narrow(w->text) << "\" style=0x" << std::hex << w->style << std::dec << " [" << r.left << ',' << r.top
                << ',' << r.right << ',' << r.bottom << "]" << ((w->style & WS_VISIBLE) ? "" : " hidden")
                << ((w->style & WS_DISABLED) ? " disabled" : "") << '\n';
            children = w->children;
        }
        for (HWND c : children) {
            walk(c, depth + 1);
        }
    };
    walk(root, 0);
    return out.str();
}

UiThread::UiThread(Context& context, std::string name, std::function<void()> body, ULONG processId)
{
    m_thread = context.Scheduler().CreateThread(std::move(name), ThreadKind::Worker);
    if (!m_thread) {
        throw VerifierStop("cannot start a thread on a machine that is stopping");
    }
    m_thread->SetProcessId(processId);
    Gdi& gdi = context.Service<WindowManager>().Graphics();
    m_thread->Start([&gdi, body = std::move(body)] {
        GdiScope scope(gdi);
        body();
    });
}

void UiThread::Join() { m_thread->Join(); }

DWORD UiThread::Id() const { return WindowManager::ThreadIdOf(*m_thread); }

}  // namespace sim
