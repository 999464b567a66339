#include "mfc/afx_state.h"

#include "mfc/c_object.h"
#include "user/core/process_table.h"

namespace sim {

AfxState::~AfxState() = default;

AfxState& Afx() { return RequireProcess("class library").Statics<AfxState>(); }

CWnd* AfxState::Permanent(HWND hwnd)
{
    std::lock_guard lock(m_mutex);
    auto it = m_permanent.find(hwnd);
    return it == m_permanent.end() ? nullptr : it->second;
}

void AfxState::Attach(HWND hwnd, CWnd* wnd)
{
    std::lock_guard lock(m_mutex);
    m_permanent[hwnd] = wnd;
}

void AfxState::Detach(HWND hwnd)
{
    std::lock_guard lock(m_mutex);
    m_permanent.erase(hwnd);
}

CObject* AfxState::Temporary(void* handle, int kind)
{
    std::lock_guard lock(m_mutex);
    auto& temps = m_temporary[GetCurrentThreadId()];
    auto it = temps.find({ handle, kind });
    return it == temps.end() ? nullptr : it->second.get();
}

void AfxState::KeepTemporary(void* handle, int kind, std::unique_ptr<CObject> object)
{
    std::lock_guard lock(m_mutex);
    m_temporary[GetCurrentThreadId()][{ handle, kind }] = std::move(object);
}

void AfxState::DeleteTemporaries()
{
    std::map<std::pair<void*, int>, std::unique_ptr<CObject>> gone;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_temporary.find(GetCurrentThreadId());
        if (it == m_temporary.end()) {
            return;
        }
        gone.swap(it->second);
    }
}

void AfxState::SetCreating(CWnd* wnd)
{
    std::lock_guard lock(m_mutex);
    if (wnd) {
        m_creating[GetCurrentThreadId()] = wnd;
    } else {
        m_creating.erase(GetCurrentThreadId());
    }
}

CWnd* AfxState::TakeCreating()
{
    std::lock_guard lock(m_mutex);
    auto it = m_creating.find(GetCurrentThreadId());
    if (it == m_creating.end()) {
        return nullptr;
    }
    CWnd* wnd = it->second;
    m_creating.erase(it);
    return wnd;
}

void AfxState::SetThread(CWinThread* thread)
{
    std::lock_guard lock(m_mutex);
    if (thread) {
        m_threads[GetCurrentThreadId()] = thread;
    } else {
        m_threads.erase(GetCurrentThreadId());
    }
}

CWinThread* AfxState::Thread()
{
    std::lock_guard lock(m_mutex);
    auto it = m_threads.find(GetCurrentThreadId());
    return it == m_threads.end() ? nullptr : it->second;
}

MSG& AfxState::CurrentMessage()
{
    std::lock_guard lock(m_mutex);
    return m_messages[GetCurrentThreadId()];
}

LPCWSTR AfxState::InternClassName(std::u16string name)
{
    std::lock_guard lock(m_mutex);
    for (const std::u16string& n : m_classNames) {
        if (n == name) {
            return n.c_str();
        }
    }
    return m_classNames.emplace_back(std::move(name)).c_str();
}

}  // namespace sim
