// Class-library threads: a worker that deletes itself (and closes its handle) when it ends, one kept for
// the caller to wait on, and a user-interface thread class made from its run-time class.
#include <atomic>

#include "mfc_fixture.h"

namespace {

struct WorkerRun {
    HANDLE started = nullptr;
    HANDLE release = nullptr;
};

UINT Worker(LPVOID param)
{
    auto* run = static_cast<WorkerRun*>(param);
    SetEvent(run->started);
    WaitForSingleObject(run->release, INFINITE);
    return 42;
}

class ThreadTest : public MfcTest {
protected:
    sim::Process& process = NewProcess();
    sim::ProcessScope scope { process };
};

TEST_F(ThreadTest, AnAutoDeleteThreadClosesItsHandleWhenItEnds)
{
    WorkerRun run { CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr) };
    CWinThread* thread = AfxBeginThread(&Worker, &run);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(run.started, 5000), WAIT_OBJECT_0);
    const HANDLE handle = thread->m_hThread;     // read while the thread is certainly alive
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_TIMEOUT);
    SetEvent(run.release);
    for (int i = 0; i < 1000 && WaitForSingleObject(handle, 0) == WAIT_TIMEOUT; ++i) {
        Sleep(1);
    }
    // The object is gone and its handle with it: a wait on it fails at once instead of hanging.
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
    CloseHandle(run.started);
    CloseHandle(run.release);
}

TEST_F(ThreadTest, AThreadKeptByItsCreatorCanBeWaitedOnAndDeleted)
{
    WorkerRun run { CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, TRUE, nullptr) };
    CWinThread* thread = AfxBeginThread(&Worker, &run, 0, 0, CREATE_SUSPENDED_THREAD);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(run.started, 50), WAIT_TIMEOUT);   // suspended
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
    ASSERT_EQ(WaitForSingleObject(thread->m_hThread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread->m_hThread, &code));
    EXPECT_EQ(code, 42u);
    delete thread;
    CloseHandle(run.started);
    CloseHandle(run.release);
}

struct UiThreadLog {
    std::atomic<int> inits = 0;
    std::atomic<int> exitCode = -1;
    std::atomic<int> destroyed = 0;
};

class CCountingThread : public CWinThread {
    DECLARE_DYNCREATE(CCountingThread)
public:
    ~CCountingThread() override { AfxStatics<UiThreadLog>().destroyed++; }
    BOOL InitInstance() override
    {
        AfxStatics<UiThreadLog>().inits++;
        ::PostQuitMessage(5);                    // its loop runs once and ends with this code
        return TRUE;
    }
    int ExitInstance() override
    {
        const int code = CWinThread::ExitInstance();
        AfxStatics<UiThreadLog>().exitCode = code;
        return code;
    }
};

IMPLEMENT_DYNCREATE(CCountingThread, CWinThread)

TEST_F(ThreadTest, AUserInterfaceThreadRunsItsLoopAndDeletesItself)
{
    CWinThread* thread = AfxBeginThread(RUNTIME_CLASS(CCountingThread), 0, 0, CREATE_SUSPENDED_THREAD);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(thread->IsKindOf(RUNTIME_CLASS(CWinThread)));
    const UiThreadLog& log = AfxStatics<UiThreadLog>();
    thread->ResumeThread();
    for (int i = 0; i < 1000 && log.destroyed == 0; ++i) {
        Sleep(1);
    }
    EXPECT_EQ(log.inits, 1);
    EXPECT_EQ(log.exitCode, 5);                  // the WM_QUIT code, through ExitInstance
    EXPECT_EQ(log.destroyed, 1);
}

}  // namespace
