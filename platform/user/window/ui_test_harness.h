#pragma once
// Driving a program's user interface as a user would, from a test: clicks on controls by id, keys, the
// window tree as text, control state, a pump that runs the calling thread's ready messages (dialogs get
// their keyboard navigation), and threads that own windows. Everything runs on the machine's virtual clock.
#include <functional>
#include <string>

#include "user/window/dialog_scripts.h"
#include "user/window/input_router.h"
#include "user/window/window_manager.h"

namespace sim {

class Context;
class Thread;

struct ControlSnapshot {
    std::u16string className;
    std::u16string text;
    int id = 0;
    DWORD style = 0;
    bool visible = false;
    bool enabled = false;
    LRESULT check = 0;                           // BM_GETCHECK for buttons
    RECT screen {};
};

class UiTestHarness {
public:
    explicit UiTestHarness(Context& context);

    WindowManager& Windows() { return m_wm; }
    InputRouter& Input() { return m_input; }
    DialogScripts& Scripts();

    // Runs the calling thread's ready messages, IsDialogMessageW first for the dialog a message is for.
    size_t Pump(size_t limit = 100000);
    POINT Centre(HWND hwnd) const;
    void Click(HWND hwnd);                       // injected press and release at the window's centre
    void ClickControl(HWND dialog, int id);
    void DoubleClickControl(HWND dialog, int id);
    ControlSnapshot Control(HWND dialog, int id) const;
    // One line per window, indented by depth: class, id, text, styles and the rectangle in screen pixels.
    std::string Tree(HWND root) const;

private:
    Context& m_context;
    WindowManager& m_wm;
    InputRouter m_input;
};

// A simulated thread of the machine with the window manager's GDI bound, running `body`. The machine joins
// it when it shuts down (a thread still waiting then ends); Join waits for it earlier.
class UiThread {
public:
    UiThread(Context& context, std::string name, std::function<void()> body, ULONG processId = 0);
    void Join();
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;
    Thread& Get() { return *m_thread; }
    DWORD Id() const;

private:
    Thread* m_thread = nullptr;
};

}  // namespace sim
