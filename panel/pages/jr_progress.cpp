#include "pages/jr_progress.h"

#include <string>

#include "app/echomere_main.h"
#include "pages/page_support.h"
#include "private_codes.h"
#include "res/jr_progress_resource_ids.h"
#include "user/files/win_files.h"
#include "user/process/win_modules.h"
#include "user/window/window_api.h"

static_assert(orv::CJRProgress::IDD == IDD_JR_PROGRESS);

namespace orv {
namespace {

constexpr int kNormalPriority = 0;
constexpr int kBarEnd = 100;
constexpr int kHdmiDevice = 64;
constexpr int kHdmiOn = 1;

using SetDefaultAudioDevice = void (*)(int device, int on);

// The folder of the program's own file; empty when the name it was started by holds none.
std::u16string ModuleFolder()
{
    WCHAR path[MAX_PATH] {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    const std::u16string file(path, length);
    const size_t slash = file.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : file.substr(0, slash);
}

// The HDMI library switches the default audio device to the line input. It is taken only from the dll
// folder beside the program, never from wherever the panel was started: a relative path would reach the
// current folder, and a library planted there would run inside the panel.
void SwitchHdmiDefaultDevice()
{
    const std::u16string folder = ModuleFolder();
    if (folder.empty()) {
        return;
    }
    const std::u16string path = folder + u"\\" + CJRProgress::kHdmiLibrary;
    HMODULE library = LoadLibraryW(path.c_str());
    if (library == nullptr) {
        return;
    }
    if (FARPROC proc = GetProcAddress(library, CJRProgress::kHdmiExport)) {
        reinterpret_cast<SetDefaultAudioDevice>(reinterpret_cast<void*>(proc))(kHdmiDevice, kHdmiOn);
    }
    FreeLibrary(library);
}

// A wait on `handle` that serves the messages other threads send to this one meanwhile.
void WaitServingSends(HANDLE handle)
{
    while (MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
    }
}

bool Ended(const CWinThread* thread)
{
    return thread == nullptr || WaitForSingleObject(thread->m_hThread, 0) != WAIT_TIMEOUT;
}

}  // namespace

IMPLEMENT_DYNAMIC(CJRProgress, CDialog)

CJRProgress::CJRProgress(CEchomereMain* main) : CDialog(IDD, main), m_main(main) {}

// A run still going ends on its own once the driver answers; its progress thread then hides this window
// and enables the main window through messages to this thread, which the wait serves.
CJRProgress::~CJRProgress()
{
    JoinProgress();
    delete m_progress;
    delete m_worker;
}

void CJRProgress::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, IDC_JR_PROGRESS_BAR, m_bar);
}

void CJRProgress::StartMicrophone() { Start(&CJRProgress::MicrophoneWorker); }

void CJRProgress::StartLineIn() { Start(&CJRProgress::LineInWorker); }

void CJRProgress::Start(AFX_THREADPROC worker)
{
    if (!Ended(m_worker)) {
        return;                                  // the run under way enables the main window when it ends
    }
    JoinProgress();
    delete m_progress;
    m_progress = nullptr;
    delete m_worker;
    m_worker = nullptr;
    m_bar.SetRange(0, kBarEnd);
    m_bar.SetPos(0);

    // The worker exists, suspended, before the progress thread can wait on it, and its object (with the
    // handle) is kept until the next start; it runs only once the progress thread does.
    m_window = m_hWnd;
    m_barWindow = m_bar.m_hWnd;
    m_mainWindow = AfxHwnd(m_main);
    m_worker = AfxBeginThread(worker, m_main, kNormalPriority, 0, CREATE_SUSPENDED_THREAD);
    if (m_worker == nullptr) {
        ShowWindow(SW_HIDE);
        ::EnableWindow(m_mainWindow, TRUE);
        return;
    }
    m_worker->m_bAutoDelete = FALSE;
    m_workerHandle = m_worker->m_hThread;
    m_progress = AfxBeginThread(&CJRProgress::ProgressThread, this, kNormalPriority, 0, CREATE_SUSPENDED_THREAD);
    if (m_progress == nullptr) {
        // No bar to move: the request still goes out, and this thread waits for it.
        m_worker->ResumeThread();
        WaitServingSends(m_workerHandle);
        ShowWindow(SW_HIDE);
        ::EnableWindow(m_mainWindow, TRUE);
        return;
    }
    m_progress->m_bAutoDelete = FALSE;
    m_progress->ResumeThread();
    m_worker->ResumeThread();
}

void CJRProgress::JoinProgress()
{
    if (m_progress != nullptr) {
        WaitServingSends(m_progress->m_hThread);
    }
}

UINT CJRProgress::ProgressThread(LPVOID dialog)
{
    const auto& self = *static_cast<const CJRProgress*>(dialog);
    for (;;) {
        if (::SendMessageW(self.m_barWindow, PBM_GETPOS, 0, 0) == kBarEnd) {
            ::SendMessageW(self.m_barWindow, PBM_SETPOS, 0, 0);
        } else {
            ::SendMessageW(self.m_barWindow, PBM_STEPIT, 0, 0);
        }
        if (WaitForSingleObject(self.m_workerHandle, kStepMilliseconds) != WAIT_TIMEOUT) {
            break;                               // ended (or no longer a handle to wait on)
        }
    }
    ::ShowWindow(self.m_window, SW_HIDE);
    ::EnableWindow(self.m_mainWindow, TRUE);
    return 0;
}

UINT CJRProgress::MicrophoneWorker(LPVOID main)
{
    SendOrLog(*static_cast<CEchomereMain*>(main), qhda::IOCTL_ECHOMERE_SET_JACK_CONFIG);
    return 0;
}

// The busy word brackets the HDMI switch, so a driver that serves it holds its jack handling meanwhile.
UINT CJRProgress::LineInWorker(LPVOID main)
{
    CEchomereMain& window = *static_cast<CEchomereMain*>(main);
    SendOrLog(window, qhda::IOCTL_ECHOMERE_SET_JACK_CONFIG);
    window.Link().JackConfigBusy = 1;
    SendOrLog(window, qhda::IOCTL_ECHOMERE_SET_JACK_CONFIG_BUSY);
    SwitchHdmiDefaultDevice();
    window.Link().JackConfigBusy = 0;
    SendOrLog(window, qhda::IOCTL_ECHOMERE_SET_JACK_CONFIG_BUSY);
    return 0;
}

}  // namespace orv
