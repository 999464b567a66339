#pragma once
// The class library's state of one simulated process (its statics slot): the application object, the
// instance and resource handles, the map from window handles to their permanent C++ objects, each thread's
// temporary wrappers, the window a thread is creating, and the window class names AfxRegisterWndClass made.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "mfc/afx_types.h"

class CObject;
class CWnd;
class CWinApp;
class CWinThread;

namespace sim {

class Process;

class AfxState {
public:
    explicit AfxState(Process&) {}
    ~AfxState();
    AfxState(const AfxState&) = delete;
    AfxState& operator=(const AfxState&) = delete;

    CWinApp* app = nullptr;
    HINSTANCE instance = nullptr;
    HINSTANCE resource = nullptr;

    CWnd* Permanent(HWND hwnd);
    void Attach(HWND hwnd, CWnd* wnd);
    void Detach(HWND hwnd);

    // A wrapper that lives until the calling thread's next idle time.
    CObject* Temporary(void* handle, int kind);
    void KeepTemporary(void* handle, int kind, std::unique_ptr<CObject> object);
    void DeleteTemporaries();                    // the calling thread's

    void SetCreating(CWnd* wnd);                 // the calling thread's window under creation
    CWnd* TakeCreating();

    void SetThread(CWinThread* thread);          // the calling thread's CWinThread (null: none)
    CWinThread* Thread();

    LPCWSTR InternClassName(std::u16string name);

    // The message AfxWndProc is handling on the calling thread (Default passes it on). Kept per thread, not
    // in the window's object, because a handler may destroy and delete the object it runs in.
    MSG& CurrentMessage();

private:
    std::mutex m_mutex;
    std::map<HWND, CWnd*> m_permanent;
    std::map<DWORD, std::map<std::pair<void*, int>, std::unique_ptr<CObject>>> m_temporary;
    std::map<DWORD, CWnd*> m_creating;
    std::map<DWORD, CWinThread*> m_threads;
    std::map<DWORD, MSG> m_messages;             // nodes stay put; each thread touches only its own
    std::deque<std::u16string> m_classNames;     // stable addresses
};

// The calling simulated process's state; a call from a thread of no process stops the machine.
AfxState& Afx();

}  // namespace sim

// Per-process statics for a program: T made on first use in the calling process, destroyed with it.
template <class T>
T& AfxStatics();

#include "user/core/process_table.h"

template <class T>
T& AfxStatics()
{
    return sim::RequireProcess("AfxStatics").Statics<T>();
}
