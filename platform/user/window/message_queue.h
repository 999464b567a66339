#pragma once
// The message queue of one simulated thread. Sent, posted and input messages, the quit flag, the windows
// that need painting and the thread's timers are guarded by the scheduler's mutex, so a blocked thread's
// wake-up condition can read them; focus, activation and capture by the window manager's mutex; the key
// state and the message time belong to the owning thread.
//
// Retrieval order, as on Windows: sent messages (served, never returned), posted messages, input, WM_QUIT
// once nothing is posted, WM_PAINT, WM_TIMER.
#include <array>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "sim/duration.h"
#include "user/window/window_types.h"

namespace sim {

class Thread;

class Thread;

struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    Thread* sender = nullptr;
    bool notify = false;                         // SendNotifyMessage: nobody waits for the result
    bool started = false;
    bool done = false;
    bool abandoned = false;                      // the sender timed out
    LRESULT result = 0;
    std::vector<BYTE> payload;                   // data lParam points into, owned by the message
};

struct QueueTimer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT periodMs = 0;
    TIMERPROC proc = nullptr;
    bool pending = false;                        // due and not yet retrieved: WM_TIMER coalesces
    const Thread* owner = nullptr;               // a timer of a thread that has ended fires no more
};

// Which messages a GetMessage or PeekMessage call accepts.
struct MessageFilter {
    bool any = true;                             // hwnd null: every message of the thread
    bool threadOnly = false;                     // hwnd -1: messages with no window
    std::vector<HWND> windows;                   // the window and its descendants
    UINT min = 0;
    UINT max = 0;
    bool Accepts(HWND hwnd, UINT message) const;
};

class MessageQueue {
public:
    explicit MessageQueue(Thread& thread) : m_thread(thread) {}
    Thread& Owner() const { return m_thread; }

    // Scheduler lock held.
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::deque<MSG> posted;
    std::deque<MSG> input;
    bool quit = false;
    int quitCode = 0;
    std::set<HWND> paint;
    std::map<std::pair<HWND, UINT_PTR>, std::unique_ptr<QueueTimer>> timers;
    bool HasMessageLocked(const MessageFilter& filter) const;
    // Takes (or peeks at) the next message the filter accepts, in retrieval order.
    bool TakeLocked(const MessageFilter& filter, bool remove, MSG& out);
    UINT StatusLocked() const;                   // QS_* bits of what is waiting
    void PurgeWindowLocked(HWND hwnd);

    // Window manager lock held.
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;

    // Owning thread only.
    std::array<BYTE, 256> keyState {};           // as of the last input message retrieved
    std::vector<std::shared_ptr<SentMessage>> serving;  // sent messages being served, innermost last
    DWORD messageTime = 0;
    POINT messagePos {};
    int modalDepth = 0;

private:
    Thread& m_thread;
};

}  // namespace sim
