#include "mfc/win_thread.h"

#include "mfc/afx_state.h"
#include "mfc/c_wnd.h"
#include "mfc/win_app.h"

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)

CWinThread::~CWinThread()
{
    if (m_hThread) {
        ::CloseHandle(m_hThread);
    }
}

DWORD AfxThreadEntry(LPVOID param)
{
    auto* thread = static_cast<CWinThread*>(param);
    sim::AfxState& afx = sim::Afx();
    afx.SetThread(thread);
    DWORD code = 0;
    if (thread->m_pfnThreadProc) {
        code = thread->m_pfnThreadProc(thread->m_pThreadParams);
    } else if (thread->InitInstance()) {
        code = DWORD(thread->Run());
    } else {
        code = DWORD(thread->ExitInstance());
    }
    afx.DeleteTemporaries();
    afx.SetThread(nullptr);
    thread->Delete();
    return code;
}

BOOL CWinThread::CreateThread(DWORD flags)
{
    // Always created suspended, so that the handle and id are stored before the thread can end and delete
    // the object; resumed here unless the caller asked for a suspended thread.
    m_hThread = ::CreateThread(nullptr, 0, &AfxThreadEntry, this, CREATE_SUSPENDED_THREAD, &m_nThreadID);
    if (!m_hThread) {
        return FALSE;
    }
    if (!(flags & CREATE_SUSPENDED_THREAD)) {
        ::ResumeThread(m_hThread);
    }
    return TRUE;
}

int CWinThread::ExitInstance() { return int(m_msgCur.wParam); }

BOOL CWinThread::OnIdle(LONG count)
{
    if (count == 0) {
        sim::Afx().DeleteTemporaries();
    }
    return FALSE;
}

int CWinThread::Run()
{
    LONG idle = 0;
    for (;;) {
        while (!::PeekMessageW(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(idle++)) {
                break;
            }
        }
        idle = 0;
        if (!::GetMessageW(&m_msgCur, nullptr, 0, 0)) {
            return ExitInstance();
        }
        if (!PreTranslateMessage(&m_msgCur)) {
            ::TranslateMessage(&m_msgCur);
            ::DispatchMessageW(&m_msgCur);
        }
    }
}

BOOL CWinThread::PreTranslateMessage(MSG* msg)
{
    CWnd* main = m_pMainWnd;
    if (AfxWalkPreTranslateTree(AfxHwnd(main), msg)) {
        return TRUE;
    }
    // The main window also sees messages of windows outside its tree.
    if (main && main->m_hWnd && msg->hwnd && msg->hwnd != main->m_hWnd && !::IsChild(main->m_hWnd, msg->hwnd)) {
        return main->PreTranslateMessage(msg);
    }
    return FALSE;
}

void CWinThread::Delete()
{
    if (m_bAutoDelete) {
        delete this;
    }
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int, UINT, DWORD flags, LPSECURITY_ATTRIBUTES)
{
    auto* thread = new CWinThread(proc, param);
    if (!thread->CreateThread(flags)) {
        delete thread;
        return nullptr;
    }
    return thread;
}

CWinThread* AfxBeginThread(const CRuntimeClass* runtimeClass, int, UINT, DWORD flags, LPSECURITY_ATTRIBUTES)
{
    CObject* object = runtimeClass ? runtimeClass->CreateObject() : nullptr;
    auto* thread = dynamic_cast<CWinThread*>(object);
    if (!thread) {
        delete object;
        return nullptr;
    }
    if (!thread->CreateThread(flags)) {
        delete thread;
        return nullptr;
    }
    return thread;
}

CWinThread* AfxGetThread()
{
    sim::AfxState& afx = sim::Afx();
    if (CWinThread* t = afx.Thread()) {
        return t;
    }
    return afx.app;
}

BOOL AfxPreTranslateMessage(MSG* msg)
{
    if (CWinThread* thread = AfxGetThread()) {
        return thread->PreTranslateMessage(msg);
    }
    return AfxWalkPreTranslateTree(nullptr, msg);
}
