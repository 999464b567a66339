#pragma once
// A thread of the program. A worker runs its function; a user-interface thread runs InitInstance, its
// message loop (Run) and ExitInstance. With m_bAutoDelete (the default) the object deletes itself when the
// thread ends, and its thread handle is closed with it: a caller that waits on m_hThread must clear
// m_bAutoDelete before the thread can end (create it suspended).
#include "mfc/cmd_target.h"

class CWnd;

class CWinThread : public CCmdTarget {
    DECLARE_DYNAMIC(CWinThread)
public:
    CWinThread() = default;
    CWinThread(AFX_THREADPROC proc, LPVOID param) : m_pfnThreadProc(proc), m_pThreadParams(param) {}
    ~CWinThread() override;

    BOOL CreateThread(DWORD flags = 0);
    DWORD ResumeThread() { return ::ResumeThread(m_hThread); }
    virtual BOOL InitInstance() { return FALSE; }
    virtual int ExitInstance();
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual BOOL OnIdle(LONG count);
    virtual void Delete();
    CWnd* GetMainWnd() const { return m_pMainWnd; }

    CWnd* m_pMainWnd = nullptr;
    BOOL m_bAutoDelete = TRUE;
    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    AFX_THREADPROC m_pfnThreadProc = nullptr;
    LPVOID m_pThreadParams = nullptr;
    MSG m_msgCur {};

protected:
    friend DWORD AfxThreadEntry(LPVOID);
};

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = 0, UINT stackSize = 0, DWORD flags = 0,
                           LPSECURITY_ATTRIBUTES security = nullptr);
// A user-interface thread of class `runtimeClass` (DECLARE_DYNCREATE).
CWinThread* AfxBeginThread(const CRuntimeClass* runtimeClass, int priority = 0, UINT stackSize = 0, DWORD flags = 0,
                           LPSECURITY_ATTRIBUTES security = nullptr);
CWinThread* AfxGetThread();
// The calling thread's PreTranslateMessage: the window tree up to the main window, then the main window.
BOOL AfxPreTranslateMessage(MSG* msg);
