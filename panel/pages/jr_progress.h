#pragma once
// The small window (template 518) shown while port C is re-tasked as microphone or line in. A worker
// thread sends the jack selection (the driver answers only after its settle delay), the line-in worker
// also marks the jack configuration busy around the HDMI library's default-device switch, and a progress
// thread moves the bar every 500 ms until the worker ends, then hides the window and enables the main
// window again.
//
// The caller has set the driver link's selection word, disabled the main window and shown this window
// before a Start; nothing else touches the selection word or the busy word while the main window stays
// disabled. Threads: the worker is created suspended and kept (it does not delete itself), so the
// progress thread always waits on this run's worker; it is resumed only once the progress thread runs.
// The progress thread touches the bar, this window and the main window only through window messages.
#include "mfc/afxwin.h"

class CEchomereMain;
class CWinThread;

namespace orv {

class CJRProgress : public CDialog {
    DECLARE_DYNAMIC(CJRProgress)
public:
    static constexpr UINT IDD = 518;
    static constexpr DWORD kStepMilliseconds = 500;
    static constexpr char16_t kHdmiLibrary[] = u"dll\\qthdmi.dll";    // below the program's module folder
    static constexpr char kHdmiExport[] = "HDMI_SetDefaultAudioDevice";

    explicit CJRProgress(CEchomereMain* main);
    ~CJRProgress() override;

    void StartMicrophone();
    void StartLineIn();

    // The workers, given the main window; each answers 0.
    static UINT MicrophoneWorker(LPVOID main);
    static UINT LineInWorker(LPVOID main);

protected:
    void DoDataExchange(CDataExchange* dx) override;

private:
    void Start(AFX_THREADPROC worker);
    // Waits for the last run's progress thread, serving the messages it sends meanwhile.
    void JoinProgress();
    static UINT ProgressThread(LPVOID dialog);

    CEchomereMain* m_main;
    // What the progress thread works on, set before it starts and left alone until it has ended.
    HWND m_window = nullptr;
    HWND m_barWindow = nullptr;
    HWND m_mainWindow = nullptr;
    HANDLE m_workerHandle = nullptr;
    CWinThread* m_worker = nullptr;              // kept until the next start or the dialog's end
    CWinThread* m_progress = nullptr;            // likewise
    CProgressCtrl m_bar;
};

}  // namespace orv
