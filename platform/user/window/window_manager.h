#pragma once
// sim::WindowManager: the windows, classes and message queues of one machine, as a service of its context
// (ctx.Service<sim::WindowManager>()). The Win32 window calls are thin shims over it.
//
// Threading, as on Windows: a window belongs to the thread that created it and its procedure runs only on
// that thread. SendMessageW to another thread's window queues the message and blocks the sender on the
// scheduler until the owner serves it inside GetMessageW, PeekMessageW, WaitMessage or a send of its own;
// meanwhile the sender serves messages sent to it, so two threads that send to each other never deadlock.
// A sender whose receiver never pumps blocks like any other wait: the scheduler reports the hang as a
// Deadlock violation when nothing is left to wake anyone, and SendMessageTimeoutW gives up on the clock.
//
// Locks: the manager's mutex guards windows and focus state and is taken before the scheduler's (which
// guards the queues). No lock is held while a window procedure runs.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/duration.h"
#include "user/window/input_state.h"
#include "user/window/message_queue.h"
#include "user/window/system_metrics.h"
#include "user/window/window.h"
#include "user/window/window_class.h"

namespace sim {

class Context;
class Gdi;

// The largest side of a top-level window's backing surface, in pixels (64 MiB at 32 bits).
constexpr LONG kMaxSurfaceSide = 4096;

// The calling thread's last error (SetLastError/GetLastError).
void SetWindowError(DWORD error);
DWORD WindowError();

class WindowManager {
public:
    explicit WindowManager(Context& context);
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    Context& Machine() const { return m_context; }
    // The GDI that window device contexts come from: the one attached, else the manager's own. A thread that
    // paints binds the same one (sim::GdiScope) so that the drawing calls find the handles.
    Gdi& Graphics() const { return m_gdi != nullptr ? *m_gdi : *m_ownGdi; }
    void AttachGdi(Gdi& gdi) { m_gdi = &gdi; }
    SystemMetrics& Metrics() { return m_metrics; }
    ClassTable& Classes() { return m_classes; }
    InputState& Input() { return m_input; }
    std::recursive_mutex& Mutex() const { return m_mutex; }

    // Queues.
    MessageQueue& QueueOf(Thread& thread);
    MessageQueue& CurrentQueue(const char* service);
    MessageQueue* QueueOfThreadId(DWORD threadId);
    static DWORD ThreadIdOf(const Thread& thread);
    // The thread has ended or its process was terminated: its windows are gone.
    static bool WindowsGone(const Thread& thread);

    // Windows. Get returns the window under the caller's lock or null; the pointer is valid while the lock
    // is held.
    Window* GetLocked(HWND hwnd) const;
    bool IsWindow(HWND hwnd) const;
    Thread* ThreadOf(HWND hwnd) const;
    std::vector<HWND> TopLevelWindows() const;
    std::vector<HWND> ChildrenOf(HWND hwnd) const;
    std::vector<HWND> DescendantsOf(HWND hwnd) const;   // depth first, in Z order
    HWND Root(HWND hwnd) const;
    bool IsDescendant(HWND ancestor, HWND hwnd) const;

    HWND Create(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int cx, int cy,
                HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
    bool Destroy(HWND hwnd);

    // Geometry (window_geometry.cpp).
    RECT NonClientInsets(DWORD style, DWORD exStyle, bool menu) const;
    bool AdjustRect(RECT& rect, DWORD style, bool menu, DWORD exStyle) const;
    POINT ClientOrigin(HWND hwnd) const;                 // client top-left in screen coordinates
    RECT WindowRectScreen(HWND hwnd) const;
    RECT ClientRect(HWND hwnd) const;
    bool SetPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);
    bool Show(HWND hwnd, int command);
    bool IsVisible(HWND hwnd) const;                     // it and every ancestor
    bool IsEnabled(HWND hwnd) const;
    bool Enable(HWND hwnd, bool enable);                 // returns whether it was disabled
    HWND FromPoint(POINT screen) const;                  // the deepest visible, enabled window, or null
    HWND ChildFromPoint(HWND parent, POINT client, bool skipInvisible, bool skipDisabled, bool skipTransparent) const;

    // Focus, activation, capture (window_focus.cpp).
    HWND SetFocus(HWND hwnd);
    HWND Focus();                                        // the calling thread's
    HWND SetActive(HWND hwnd, WORD how = WA_ACTIVE_DEFAULT);
    HWND Active();
    HWND Foreground() const;
    bool SetForeground(HWND hwnd);
    HWND SetCapture(HWND hwnd);
    bool ReleaseCapture();
    HWND Capture();
    HWND GlobalCapture() const;                          // whichever thread holds it

    // Messages (window_messages.cpp).
    LRESULT Call(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // The frame of a window that was shown, sized or re-framed: WM_NCPAINT now on the owner's thread, else
    // with the owner's next BeginPaint.
    void PaintFrame(HWND hwnd);
    LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    bool SendTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                     LRESULT* result);
    // Queues a sent message nobody waits for; lParam points into `payload` when that is not empty.
    bool SendNotify(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, std::vector<BYTE> payload = {});
    bool Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    bool PostThread(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
    void PostQuit(int code);
    void PostInput(HWND hwnd, const MSG& message);       // to the window's thread, in the input stream
    // GetMessageW (wait) or PeekMessageW. False from a peek that found nothing; GetMessageW maps WM_QUIT to 0.
    bool Retrieve(MSG* out, HWND hwnd, UINT min, UINT max, UINT flags, bool wait);
    LRESULT Dispatch(const MSG& message);
    bool Translate(const MSG& message);                  // WM_KEYDOWN -> WM_CHAR (input_router.cpp)
    bool Reply(LRESULT result);
    bool WaitMessage(Ticks deadline);                    // false on time-out
    // Blocks until `ready` (evaluated under the scheduler's lock) holds, or a message of `mask` is waiting,
    // or the deadline; sent messages are served meanwhile. 0: ready; 1: a message; 2: time-out.
    int WaitWithMessages(const std::function<bool()>& ready, UINT mask, Ticks deadline, const char* reason);
    void ServeSent(MessageQueue& queue);
    UINT RegisterMessage(std::u16string_view name);
    bool InSend();

    // Timers (window_messages.cpp).
    UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
    bool KillTimer(HWND hwnd, UINT_PTR id);
    DWORD TickCount() const;

    // Painting (window_paint.cpp).
    bool Invalidate(HWND hwnd, const RECT* rect, bool erase, bool children);
    bool Validate(HWND hwnd, const RECT* rect);
    bool Redraw(HWND hwnd, const RECT* rect, UINT flags);
    void UpdateNow(HWND hwnd, bool children);
    HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
    bool EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
    HDC GetDc(HWND hwnd, bool wholeWindow);
    bool ReleaseDc(HWND hwnd, HDC hdc);
    bool GetUpdateRect(HWND hwnd, RECT* rect);
    std::shared_ptr<Surface> SurfaceOf(HWND hwnd) const;  // the top-level backing store the window draws into
    std::shared_ptr<Journal> JournalOf(HWND hwnd) const;
    RECT RectInSurface(HWND hwnd, bool client) const;     // where the window lies in that store

    // Runs the calling thread's ready messages (no waiting): the test pump. Returns how many it dispatched.
    size_t PumpReady(size_t limit = 100000);

    static constexpr WORD WA_ACTIVE_DEFAULT = 1;

private:
    HWND NewHandle();
    void Unlink(Window& window);
    void DestroyTree(HWND hwnd);
    void EnsureSurfaceLocked(Window& window);
    void MarkPaintLocked(Window& window);
    void InvalidateLocked(Window& window, const Region& clientRegion, bool erase, bool children);
    void DropPaintLocked(Window& window);         // it and its children, as it is hidden
    MessageFilter FilterFor(HWND hwnd, UINT min, UINT max) const;
    void AfterRetrieve(MessageQueue& queue, const MSG& message, bool removed);
    bool WaitForSend(MessageQueue& self, MessageQueue& target, const std::shared_ptr<SentMessage>& sent,
                     Ticks deadline);
    void ArmTimerLocked(QueueTimer* timer);

    Context& m_context;
    Gdi* m_gdi = nullptr;
    std::unique_ptr<Gdi> m_ownGdi;
    SystemMetrics m_metrics;
    ClassTable m_classes;
    InputState m_input;
    mutable std::recursive_mutex m_mutex;
    std::map<HWND, std::shared_ptr<Window>> m_windows;
    std::vector<HWND> m_topLevel;                        // Z order, top first
    std::map<const Thread*, std::unique_ptr<MessageQueue>> m_queues;
    ULONG_PTR m_nextHandle = 0x00010010;
    HWND m_foreground = nullptr;
    std::vector<std::u16string> m_registeredMessages;
    UINT_PTR m_nextThreadTimer = 1;
};

// The machine of the calling thread's window manager; fails hard (VerifierStop) off a simulated thread.
WindowManager& CurrentWindowManager(const char* service);

}  // namespace sim
