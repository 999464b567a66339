// The main window's driver events, status poll, and device and session notifications.
#include <atomic>

#include "app/echomere_main.h"
#include "pages/page_factory.h"
#include "portcls/ks_guids.h"
#include "private_codes.h"
#include "protocol_records.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/core/win_thread.h"
#include "user/process/win_modules.h"

namespace orv {

namespace {

using namespace qhda;

// Upper limit on the time Reattach gives the previous event thread to finish before it starts a
// new one.
constexpr DWORD kReattachWaitMs = 5000;
constexpr WPARAM kConsoleConnect = 1;          // WTS_CONSOLE_CONNECT
constexpr WPARAM kSessionLock = 7;             // WTS_SESSION_LOCK
constexpr WPARAM kSessionUnlock = 8;           // WTS_SESSION_UNLOCK

// What the poll thread needs, owned by that thread. The stop flag is shared with the window
// object, so it stays valid even if the thread outlasts the wait in StopPollThread.
struct PollThreadState {
    std::shared_ptr<std::atomic<bool>> stop;
    HWND window = nullptr;
};

// Turns signals of the event into WM_DRIVER_EVENT. SendMessageW returns after the window has
// handled the message, so events are handled one at a time, and signals that arrive meanwhile
// merge into one because the event is auto-reset.
DWORD DriverEventThread(LPVOID parameter)
{
    // The thread frees the heap-allocated shared_ptr it was passed. Its own copy keeps the state
    // alive after the window resets m_eventState.
    std::unique_ptr<std::shared_ptr<DriverEventThreadState>> holder(static_cast<std::shared_ptr<DriverEventThreadState>*>(parameter));
    const std::shared_ptr<DriverEventThreadState> state = *holder;
    // The run flag is tested after the wait because StopEventThread sets the event just to wake
    // the thread, and that wake must not reach the window as a driver event.
    while (WaitForSingleObject(state->event, INFINITE) == WAIT_OBJECT_0 && state->run) {
        SendMessageW(state->window, WM_DRIVER_EVENT, 0, 0);
        // LetGoOfDevice can clear the flag during the send; this test then ends the thread without
        // another wait.
        if (!state->run) {
            break;
        }
    }
    CloseHandle(state->event);
    return 1;
}

DWORD StatusPollThread(LPVOID parameter)
{
    std::unique_ptr<PollThreadState> state(static_cast<PollThreadState*>(parameter));
    for (;;) {
        // The flag is read once per period, so a stop request can take up to kStatusPollMs to be
        // noticed.
        Sleep(kStatusPollMs);
        if (*state->stop) {
            return 0;
        }
        // Posted rather than sent, so the thread never blocks on the window and can still end
        // while the window's thread waits for it.
        PostMessageW(state->window, WM_STATUS_POLL, 0, 0);
    }
}

}  // namespace
}  // namespace orv

using namespace orv;
using namespace qhda;

void CEchomereMain::StartDriverEvents()
{
    // A failure leaves null here, while Reattach marks a closed handle with INVALID_HANDLE_VALUE;
    // that is why StartEventThread and StopEventThread test for both.
    m_link.EventHandle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_link.SendRequest(IOCTL_ECHOMERE_REGISTER_SOUND_EVENT)) {
        LogDriverError();
    }
    // The thread is started before the signal request, as in Reattach. A signal that comes before
    // its first wait stays set in the event and is not lost.
    StartEventThread();
    if (!m_link.SendRequest(IOCTL_ECHOMERE_SIGNAL_EVENT)) {
        LogDriverError();
    }
}

void CEchomereMain::StartEventThread()
{
    HANDLE copy = nullptr;
    // The thread waits on its own duplicate, so closing the link's handle does not pull the event
    // out from under a running wait.
    if (m_link.EventHandle == INVALID_HANDLE_VALUE || m_link.EventHandle == nullptr ||
        !DuplicateHandle(GetCurrentProcess(), m_link.EventHandle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return;
    }
    auto state = std::make_shared<DriverEventThreadState>();
    state->window = m_hWnd;
    state->event = copy;
    auto* parameter = new std::shared_ptr<DriverEventThreadState>(state);
    HANDLE thread = CreateThread(nullptr, 0, DriverEventThread, parameter, 0, nullptr);
    // Without a thread nobody else would free the parameter or close the duplicate, so both are
    // released here and the members stay unchanged.
    if (thread == nullptr) {
        delete parameter;
        CloseHandle(copy);
        return;
    }
    m_eventState = std::move(state);
    m_eventThread = thread;
}

// Tells the thread to end and waits at most `waitMs` for it; the thread closes its own copy of the event.
void CEchomereMain::StopEventThread(DWORD waitMs)
{
    if (m_eventState) {
        // Cleared before the event is set. In the other order the thread could wake, still find
        // the flag set and send one more message.
        m_eventState->run = false;
        if (m_link.EventHandle != INVALID_HANDLE_VALUE && m_link.EventHandle != nullptr) {
            SetEvent(m_link.EventHandle);
        }
    }
    if (m_eventThread != nullptr) {
        // The wait is bounded because the thread may be inside SendMessageW: if this runs on the
        // window's own thread, that send cannot finish until the wait is over.
        WaitForSingleObject(m_eventThread, waitMs);
        CloseHandle(m_eventThread);
        m_eventThread = nullptr;
    }
    m_eventState.reset();
}

bool CEchomereMain::EventThreadRunning() const
{
    // A zero wait only looks at the handle: WAIT_TIMEOUT means the thread has not ended yet.
    return m_eventThread != nullptr && WaitForSingleObject(m_eventThread, 0) == WAIT_TIMEOUT;
}

void CEchomereMain::StartPollThread()
{
    m_pollStop = std::make_shared<std::atomic<bool>>(false);
    auto* state = new PollThreadState { m_pollStop, m_hWnd };
    m_pollThread = CreateThread(nullptr, 0, StatusPollThread, state, 0, nullptr);
    // A thread that starts owns the state and deletes it; if none started, it must be deleted
    // here.
    if (m_pollThread == nullptr) {
        delete state;
    }
}

void CEchomereMain::StopPollThread()
{
    if (m_pollStop) {
        *m_pollStop = true;
    }
    if (m_pollThread != nullptr) {
        // The thread may have just begun its sleep and needs up to one period to see the flag; two
        // periods leave room for that.
        WaitForSingleObject(m_pollThread, 2 * kStatusPollMs);
        CloseHandle(m_pollThread);
        m_pollThread = nullptr;
    }
}

LRESULT CEchomereMain::OnDriverEvent(WPARAM, LPARAM)
{
    if (!m_link.SendRequest(IOCTL_ECHOMERE_QUERY_AUDIO_EVENT)) {
        LogDriverError();
        return 0;                                // the answer field still holds an older event
    }
    const ULONG code = m_link.AudioEventCode;
    if (code == AUDIO_EVENT_PORT_A || code == AUDIO_EVENT_PORT_B || code == AUDIO_EVENT_PORT_C) {
        // Jack events are only queued here and shown later by OnTimer, so the event thread's send
        // returns without waiting for any page.
        m_eventQueue.push_back(code);
    } else if (code == AUDIO_EVENT_DEVICE_REMOVING) {
        LetGoOfDevice();
    }
    return 0;
}

// Runs inside the event thread's send: the thread is told to end and ends when the send returns.
void CEchomereMain::LetGoOfDevice()
{
    if (m_eventState) {
        m_eventState->run = false;
    }
    if (m_link.EventHandle != INVALID_HANDLE_VALUE && m_link.EventHandle != nullptr) {
        SetEvent(m_link.EventHandle);
    }
    m_link.CloseDevice();
    HideTrayIcon();
    m_eventQueue.clear();
    ShowWindow(SW_HIDE);
    // Reattach leaves the window hidden while m_hidden is set, and WindowProc reacts to a device
    // arrival only while m_deviceLost is set.
    m_hidden = 1;
    m_deviceLost = 1;
}

void CEchomereMain::OnTimer(UINT_PTR id)
{
    if (id == kEventTimerId) {
        // The hold is tested again on each pass because HandleJackEvent can set it. With ports A
        // and B queued and the jack page present, A is shown, the hold stops the loop, and B waits
        // for a tick after the release.
        while (!m_hold && !m_eventQueue.empty()) {
            const ULONG code = m_eventQueue.front();
            m_eventQueue.pop_front();
            HandleJackEvent(code);
        }
    }
    Default();
}

void CEchomereMain::HandleJackEvent(ULONG code)
{
    if (m_config) {
        m_hold = 1;                              // released by the jack page once the user has chosen
    }
    if (!IsWindowVisible()) {
        OnOpen();
    } else {
        BringToFront();
    }
    if (!m_config) {
        return;
    }
    if (!m_config->IsWindowVisible()) {
        ShowConfigPage();
    }
    if (code == AUDIO_EVENT_PORT_A) {
        m_config->OpenPortAList();
    } else if (code == AUDIO_EVENT_PORT_B) {
        m_config->OpenPortBList();
    } else if (code == AUDIO_EVENT_PORT_C) {
        m_config->OpenPortCList();
    }
}

LRESULT CEchomereMain::OnStatusPoll(WPARAM, LPARAM)
{
    PollStatus();
    return 0;
}

void CEchomereMain::PollStatus()
{
    if (m_link.SendRequest(IOCTL_ECHOMERE_QUERY_DEVICE_STATUS)) {
        // The result is 0 or 4, never 1, and m_lastStatusBit keeps it in that form. The pages are
        // re-read only when it changes, not on each poll.
        const ULONG bit = m_link.DeviceStatus & 4;
        if (bit != m_lastStatusBit) {
            m_lastStatusBit = bit;
            RefreshDolbyPage();
            if (m_dsrPageFlag && m_dsr) {
                m_dsr->ReadSettings();
                m_dsr->UpdateControls();
                m_dsr->UpdateRedirectorPictures();
            }
        }
    }
    // Independent of the status request above: the pending mark stays set until the Dolby page is
    // both enabled and created, so a refresh asked for earlier is not dropped.
    if (m_pendingDolbyRefresh && m_dolbyPageFlag && m_dolby) {
        m_dolby->ReadDolbySetting();
        m_dolby->UpdateControls();
        m_pendingDolbyRefresh = 0;
    }
}

// The class the link opened, so an arrival of the same interface brings the panel back; on a legacy
// route, any audio render interface.
bool CEchomereMain::RegisterDeviceNotify()
{
    DEV_BROADCAST_DEVICEINTERFACE_W filter {};
    // The fixed part takes 28 bytes (three DWORDs and a 16-byte GUID); the one-character name
    // brings it to 30, and alignment rounds it up to 32.
    filter.dbcc_size = 32;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = m_link.IsInterfaceDevice() ? m_link.OpenedInterfaceClass : KSCATEGORY_RENDER;
    m_deviceNotify = RegisterDeviceNotificationW(m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    return m_deviceNotify != nullptr;
}

bool CEchomereMain::UnregisterDeviceNotify()
{
    if (m_deviceNotify != nullptr) {
        UnregisterDeviceNotification(m_deviceNotify);
        m_deviceNotify = nullptr;
    }
    return true;
}

void CEchomereMain::Reattach()
{
    if (!m_link.ReopenDevice()) {
        // m_deviceLost stays set on this path, so the next arrival tries again.
        if (m_link.EventHandle != INVALID_HANDLE_VALUE) {
            CloseHandle(m_link.EventHandle);     // the reopen made one; the next arrival makes another
            m_link.EventHandle = INVALID_HANDLE_VALUE;
        }
        return;
    }
    // LetGoOfDevice told this thread to end but could not wait for it, since it ran inside the
    // thread's own send. It is collected here, before StartEventThread overwrites the handle.
    if (m_eventThread != nullptr) {
        WaitForSingleObject(m_eventThread, kReattachWaitMs);
        CloseHandle(m_eventThread);
        m_eventThread = nullptr;
    }
    m_eventState.reset();
    if (!m_link.SendRequest(IOCTL_ECHOMERE_REGISTER_SOUND_EVENT)) {
        LogDriverError();
    }
    StartEventThread();
    if (!m_link.SendRequest(IOCTL_ECHOMERE_SIGNAL_EVENT)) {
        LogDriverError();
    }
    // LetGoOfDevice set m_hidden, so the panel returns as a tray icon alone unless the flag was
    // cleared in between.
    if (!m_hidden) {
        ShowWindow(SW_SHOW);
    }
    ShowTrayIcon();
    m_deviceLost = 0;
}

void CEchomereMain::RegisterSessionNotification()
{
    OSVERSIONINFOW version {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT || version.dwMajorVersion < 5 ||
        version.dwMinorVersion != 1) {
        return;
    }
    // Loaded at run time, so a system without the library or the export just goes without session
    // messages and the panel still starts.
    m_sessionLibrary = LoadLibraryW(u"wtsapi32.dll");
    if (m_sessionLibrary == nullptr) {
        return;
    }
    using Register = BOOL (*)(HWND, DWORD);
    if (auto registerSession = reinterpret_cast<Register>(reinterpret_cast<void*>(GetProcAddress(m_sessionLibrary, "WTSRegisterSessionNotification")))) {
        registerSession(m_hWnd, NOTIFY_FOR_THIS_SESSION);
    }
}

LRESULT CEchomereMain::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE && wParam == DBT_DEVICEARRIVAL && m_deviceLost) {
        Reattach();
    } else if (message == WM_WTSSESSION_CHANGE) {
        // The event is registered again first, then the pages reread their state, and the signal
        // request goes last.
        if (wParam == kConsoleConnect) {
            if (!m_link.SendRequest(IOCTL_ECHOMERE_REGISTER_SOUND_EVENT)) {
                LogDriverError();
            }
            if (m_config) {
                m_config->ReadJackState();
            }
            if (m_mic) {
                m_mic->ReadDriverState();
            }
            if (!m_link.SendRequest(IOCTL_ECHOMERE_SIGNAL_EVENT)) {
                LogDriverError();
            }
        } else if (wParam == kSessionLock) {
            // This is the same hold that OnTimer tests: jack events that arrive while the session
            // is locked stay queued and are shown on a timer tick after the unlock.
            m_hold = 1;
        } else if (wParam == kSessionUnlock) {
            m_hold = 0;
        }
    }
    // The messages handled above go on to the base class as well, so its own handling still takes
    // place.
    return CTrayDialog::WindowProc(message, wParam, lParam);
}
