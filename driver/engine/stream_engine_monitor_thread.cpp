// The input monitor path's real-time thread and the channel moves it makes: the enable words applied
// (the analog render channel and the timer kept running for the monitor alone while nothing plays),
// the inputs moved off the converter a recording takes, and the render device restarted under them.
// Every move runs under the gain lock; the 10 ms settling waits release it.
#include <cstring>

#include "adapter/audio_adapter.h"
#include "adapter/settings_snapshot.h"
#include "codec/codec_function_group.h"
#include "engine/dma_channel.h"
#include "engine/spin_lock_guard.h"
#include "engine/stream_engine.h"
#include "engine/stream_engine_pass.h"
#include "engine/stream_engine_pass_shared.h"
#include "models/codec_model.h"

namespace qhda {
namespace {

constexpr KPRIORITY kMonitorPriority = 31;
constexpr LONGLONG kSettle100ns = -100'000;         // 10 ms, relative
constexpr ULONG kFlags2FineResolution = 0x4;
constexpr ULONG kInputA = 0;
constexpr ULONG kInputB = 1;
// Indexed by kInputA and kInputB: input A sits on converter node 21, input B on node 20. The same
// numbers are compared with the capture's converter and handed to the channel's Start and Stop.
constexpr ULONG kInputNode[2] = { 21, 20 };
constexpr BridgeSwitch kEnableWord[2] = { BridgeSwitch::LineInMonitor, BridgeSwitch::MicMonitor };

LONGLONG Now()
{
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    return now.QuadPart;
}

// A missing adapter or group gives -1. That matches neither 4 nor 5, so ApplyMonitorState skips
// its restart, but it does count as "not 3" in RestartRenderForMonitor.
LONG ModelKind(const AudioAdapter* adapter)
{
    const CodecFunctionGroup* group = adapter != nullptr ? adapter->FunctionGroup() : nullptr;
    return group != nullptr ? group->ModelKind() : -1;
}

}  // namespace

// Guards starts; the stops in this path go through whatever the suspend word says.
bool StreamEngine::MonitorMayStart() const { return ReadShared(m_suspend) != kSuspended; }

// Without a model the answer is 0, which equals neither input node, so both inputs then count as
// free.
ULONG StreamEngine::CaptureConverter() const
{
    CodecModel* model = m_adapter != nullptr ? m_adapter->Model() : nullptr;
    return model != nullptr ? model->GetActiveAdcNode() : 0;
}

// An input is blocked while a capture runs on its own converter. With a capture on node 20, input
// B is blocked and input A (node 21) stays free.
bool StreamEngine::InputChannelFree(ULONG input) const
{
    return ReadShared(m_captureRunning) <= 0 || CaptureConverter() != kInputNode[input];
}

// A refused start is silent and leaves m_monitorInputActive alone. That word therefore means the
// input is wanted, not that its channel runs, and later restarts use it to find the inputs to
// bring up.
void StreamEngine::StartMonitorInput(ULONG input)
{
    if (m_monitorChannel[input] != nullptr && MonitorMayStart() && InputChannelFree(input)) {
        (void)m_monitorChannel[input]->Start(kInputNode[input]);
    }
}

// Does nothing while a running capture holds the input's converter. SelectMonitorConverters
// therefore calls the channel's Stop directly when the input has to let go of that very converter.
void StreamEngine::StopMonitorInput(ULONG input)
{
    if (m_monitorChannel[input] != nullptr && InputChannelFree(input)) {
        (void)m_monitorChannel[input]->Stop(kInputNode[input]);
    }
}

// MonitorTick converts the whole buffer on each tick, so samples left from an earlier run would be
// mixed in again until the device overwrote them.
void StreamEngine::ZeroMonitorInput(ULONG input)
{
    const DmaBufferInfo& buffer = m_monitorBuffer[input];
    if (buffer.Address != nullptr) {
        std::memset(buffer.Address, 0, buffer.Bytes);
    }
}

void StreamEngine::ZeroAnalogForMonitor()
{
    // A non-zero count means the device's buffer is being changed, so its address and size can't
    // be relied on and the clearing is skipped.
    if (ReadShared(m_bufferChanges) != 0) {
        return;
    }
    // MonitorTick writes its PCM to the device under this same lock, so the clearing can't cut
    // into a half-written mix.
    SpinLockGuard ring(&m_analogLock);
    if (m_analog.buffer.Address != nullptr) {
        std::memset(m_analog.buffer.Address, 0, m_analog.buffer.Bytes);
    }
}

// The caller must hold the gain lock and pass the IRQL it saved, which is written anew on return.
// Other threads can change the shared words during the wait, so callers read the active words
// again afterwards.
void StreamEngine::MonitorDelay(KIRQL* irql)
{
    // A thread may not sleep at DISPATCH_LEVEL, so the lock has to go before the delay.
    KeReleaseSpinLock(&m_gainLock, *irql);
    LARGE_INTEGER settle;
    settle.QuadPart = kSettle100ns;
    (void)KeDelayExecutionThread(KernelMode, FALSE, &settle);
    KeAcquireSpinLock(&m_gainLock, irql);
}

void StreamEngine::ArmMonitorTimer()
{
    // If the settings can't be read the timer is still armed, just without the finer resolution.
    SettingsSnapshot settings {};
    if (NT_SUCCESS(ReadSettings(&settings)) && (settings.Flags2 & kFlags2FineResolution) != 0) {
        RequestTimerResolution(1);
    }
    KeSetTimerEx(&m_timer, m_timerDue, m_timerPeriod, &m_timerDpc);
}

// The analog side of a change runs before the gain lock is taken: the mix-down takes the gain lock
// inside the analog ring lock, so the analog ring lock never nests inside the gain lock.
NTSTATUS StreamEngine::ApplyMonitorState()
{
    // Brings the path in line with the two enable words. The analog half acts on a change of
    // m_monitorActive, the input half on each input's own active word, so a repeated call with the
    // same words moves nothing except the closing restart for kinds 4 and 5.
    PAGED_CODE();
    if (m_monitorEnabled == 0 || m_adapter == nullptr) {
        return STATUS_SUCCESS;
    }
    // Read once, so that the analog half and the input half decide on the same values.
    const ULONG enable[2] = { m_adapter->BridgeSwitchState(kEnableWord[kInputA]),
                              m_adapter->BridgeSwitchState(kEnableWord[kInputB]) };
    const bool any = enable[kInputA] != 0 || enable[kInputB] != 0;
    const bool analogRuns = ReadShared(m_analogRunning) > 0;
    const bool captureRuns = ReadShared(m_captureRunning) > 0;
    const bool wasActive = ReadShared(m_monitorActive) != 0;
    DmaChannel* analog = m_analog.channel;

    if (any && !wasActive) {
        if (!analogRuns) {
            if (captureRuns && analog != nullptr) {
                (void)analog->Stop(0);
            }
            if (analog != nullptr) {
                // Cleared before the start, so the device begins on silence and not on old
                // samples.
                ZeroAnalogForMonitor();
                // While this window is open MonitorTick silences input B; it closes the window
                // once the adapter's mute interval has passed.
                m_adapter->OpenPlaybackMuteWindow(Now());
                if (MonitorMayStart()) {
                    (void)analog->Start(0);
                }
            }
            if (ReadShared(m_running) == 0 && MonitorMayStart()) {
                ArmMonitorTimer();
            }
        }
        WriteShared(m_monitorActive, LONG(1));
    } else if (!any && wasActive) {
        // While a render stream plays, switching the monitor off leaves the channel, the mute
        // window and the timer alone.
        if (!analogRuns) {
            m_adapter->ClosePlaybackMuteWindow();
            if (analog != nullptr) {
                (void)analog->Stop(0);
            }
            ZeroAnalogForMonitor();
            // A running capture keeps the timer going; it is cancelled when neither playback nor
            // capture is left.
            if (!captureRuns) {
                (void)KeCancelTimer(&m_timer);
                SettingsSnapshot settings {};
                if (NT_SUCCESS(ReadSettings(&settings)) && (settings.Flags2 & kFlags2FineResolution) != 0) {
                    // Gives back the resolution that ArmMonitorTimer asked for under the same
                    // flag.
                    RequestTimerResolution(0);
                }
            }
        }
        WriteShared(m_monitorActive, LONG(0));
    }

    KIRQL irql;
    KeAcquireSpinLock(&m_gainLock, &irql);
    // Clears both active words, so the loop below finds no running input left to stop on this
    // path.
    if (!any && wasActive) {
        for (ULONG input : { kInputA, kInputB }) {
            if (ReadShared(m_monitorInputActive[input]) != 0) {
                StopMonitorInput(input);
                ZeroMonitorInput(input);
                WriteShared(m_monitorInputActive[input], LONG(0));
            }
        }
    }
    // Input A goes first. With both switched on from rest, A starts, B's channel runs for 10 ms
    // and stops, and the second round then starts B for good.
    for (ULONG input : { kInputA, kInputB }) {
        const bool running = ReadShared(m_monitorInputActive[input]) != 0;
        if (enable[input] != 0 && !running) {
            ZeroMonitorInput(input);
            StartMonitorInput(input);
            if (input == kInputA && ReadShared(m_monitorInputActive[kInputB]) == 0 &&
                CaptureConverter() != kInputNode[kInputB]) {
                // Input B's converter settles once with its own engine running, or input A records noise.
                StartMonitorInput(kInputB);
                // Input A's active word is still 0 during this wait, so the sample code skips what
                // A records until B's converter has settled.
                MonitorDelay(&irql);
                StopMonitorInput(kInputB);
            }
            WriteShared(m_monitorInputActive[input], LONG(1));
        } else if (enable[input] == 0 && running) {
            StopMonitorInput(input);
            ZeroMonitorInput(input);
            WriteShared(m_monitorInputActive[input], LONG(0));
        }
    }
    // Decided under the lock but carried out after its release: RestartRenderForMonitor takes the
    // gain lock itself, and a spin lock can't be taken twice by its holder.
    const bool restart = any && ReadShared(m_monitorActive) != 0;
    KeReleaseSpinLock(&m_gainLock, irql);

    const LONG kind = ModelKind(m_adapter);
    if (restart && (kind == 4 || kind == 5)) {
        (void)RestartRenderForMonitor();
    }
    return STATUS_SUCCESS;
}

// Flag 0 frees the converter for a capture and returns without waiting. Any other value rearranges
// the channels to suit the capture's present state and sleeps on the way, so it needs a caller
// that may block.
NTSTATUS StreamEngine::SelectMonitorConverters(ULONG flag)
{
    if (m_monitorEnabled == 0) {
        return STATUS_SUCCESS;
    }
    KIRQL irql;
    KeAcquireSpinLock(&m_gainLock, &irql);
    const ULONG adc = CaptureConverter();
    if (flag == 0) {
        // The capture is about to take the converter: the input on it lets go first.
        for (ULONG input : { kInputA, kInputB }) {
            // The active word stays set, so a later call with a non-zero flag can start the input
            // again.
            if (ReadShared(m_monitorInputActive[input]) != 0 && kInputNode[input] == adc && m_monitorChannel[input] != nullptr) {
                (void)m_monitorChannel[input]->Stop(kInputNode[input]);
            }
        }
        KeReleaseSpinLock(&m_gainLock, irql);
        return STATUS_SUCCESS;
    }

    DmaChannel* analog = m_analog.channel;
    const bool analogRuns = ReadShared(m_analogRunning) > 0;
    // With no capture both converters are free, so the active inputs stop together, settle and
    // start together.
    if (ReadShared(m_captureRunning) <= 0) {
        for (ULONG input : { kInputA, kInputB }) {
            if (ReadShared(m_monitorInputActive[input]) != 0) {
                StopMonitorInput(input);
            }
        }
        MonitorDelay(&irql);
        for (ULONG input : { kInputA, kInputB }) {
            if (ReadShared(m_monitorInputActive[input]) != 0) {
                StartMonitorInput(input);
            }
        }
        // Restarted here only if the monitor alone keeps the channel going; a playing stream's
        // channel is not touched.
        if (ReadShared(m_monitorActive) != 0 && !analogRuns && ReadShared(m_analog.state) == 0 && analog != nullptr) {
            HoldAnalogForRestart();
            (void)analog->Stop(0);
            if (MonitorMayStart()) {
                (void)analog->Start(0);
            }
        }
        KeReleaseSpinLock(&m_gainLock, irql);
        return STATUS_SUCCESS;
    }

    // The value 2 means that no active input lost its converter. With a capture on node 20 and
    // input B active, taken becomes 1 and other becomes 0.
    ULONG taken = 2;
    if (adc == kInputNode[kInputB] && ReadShared(m_monitorInputActive[kInputB]) != 0) {
        taken = kInputB;
    } else if (adc == kInputNode[kInputA] && ReadShared(m_monitorInputActive[kInputA]) != 0) {
        taken = kInputA;
    }
    if (taken != 2) {
        const ULONG other = taken == kInputA ? kInputB : kInputA;
        const bool stopAnalog = ReadShared(m_monitorActive) != 0 && !analogRuns && analog != nullptr;
        // The capture is restarted only along with an active second input.
        const bool stopCapture = ReadShared(m_monitorInputActive[other]) != 0 && ReadShared(m_running) != 0 && m_capture.channel != nullptr;
        if (stopAnalog) {
            HoldAnalogForRestart();
            (void)analog->Stop(0);
        }
        // Not started again below: while the capture runs, the sample code reads this input from
        // the capture's buffer instead.
        if (m_monitorChannel[taken] != nullptr) {
            (void)m_monitorChannel[taken]->Stop(kInputNode[taken]);
        }
        if (stopCapture) {
            HoldCaptureForRestart();
            (void)m_capture.channel->Stop(0);
        }
        if (m_monitorChannel[other] != nullptr) {
            (void)m_monitorChannel[other]->Stop(kInputNode[other]);
        }
        MonitorDelay(&irql);
        // If a suspend began during the wait, the channels stay stopped.
        if (MonitorMayStart()) {
            if (ReadShared(m_monitorInputActive[other]) != 0 && m_monitorChannel[other] != nullptr) {
                (void)m_monitorChannel[other]->Start(kInputNode[other]);
            }
            if (stopCapture) {
                ResumeCaptureAfterRestart();
                (void)m_capture.channel->Start(0);
            }
            if (stopAnalog) {
                (void)analog->Start(0);
            }
        }
    }
    KeReleaseSpinLock(&m_gainLock, irql);
    return STATUS_SUCCESS;
}

NTSTATUS StreamEngine::RestartRenderForMonitor()
{
    if (m_monitorEnabled == 0) {
        return STATUS_SUCCESS;
    }
    KIRQL irql;
    KeAcquireSpinLock(&m_gainLock, &irql);
    const bool idle = ReadShared(m_analogRunning) <= 0 && ReadShared(m_analog.state) == 0 && ReadShared(m_captureRunning) <= 0;
    DmaChannel* analog = m_analog.channel;
    // Kind 3 is restarted only when idle, the others whenever the monitor is active. With a
    // capture running, kind 3 is left alone while kind 4 goes through the restart.
    if ((idle || ModelKind(m_adapter) != 3) && ReadShared(m_monitorActive) != 0) {
        // A playing stream keeps its device running: a restart under it would lose what it mixed ahead.
        if (ReadShared(m_analogRunning) > 0) {
            // A null pointer skips both the stop and the start of the device below; the inputs are
            // still restarted.
            analog = nullptr;
        }
        if (analog != nullptr) {
            HoldAnalogForRestart();
            (void)analog->Stop(0);
        }
        for (ULONG input : { kInputA, kInputB }) {
            if (ReadShared(m_monitorInputActive[input]) != 0) {
                StopMonitorInput(input);
            }
        }
        MonitorDelay(&irql);
        if (analog != nullptr && MonitorMayStart()) {
            (void)analog->Start(0);
        }
        for (ULONG input : { kInputA, kInputB }) {
            if (ReadShared(m_monitorInputActive[input]) != 0) {
                StartMonitorInput(input);
            }
        }
    }
    KeReleaseSpinLock(&m_gainLock, irql);
    return STATUS_SUCCESS;
}

// Requests merge: only the change from 0 to 1 sets the event, and several calls before the thread
// takes the word lead to one restart.
void StreamEngine::NoteMonitorReallocation()
{
    if (m_monitorEnabled != 0 && InterlockedExchange(&m_monitorReallocation, 1) == 0) {
        (void)KeSetEvent(&m_monitorThread.wake, IO_NO_INCREMENT, FALSE);
    }
}

// Requests are counted, not merged. The count rises before the event is set, so the woken thread
// finds it.
void StreamEngine::NoteMonitorRestart()
{
    if (m_monitorEnabled != 0) {
        InterlockedIncrement(&m_monitorRestarts);
        (void)KeSetEvent(&m_monitorThread.wake, IO_NO_INCREMENT, FALSE);
    }
}

// Power. Down: the analog channel the monitor kept running and the active inputs stop. Up: the playback
// opens a fresh playback-mute window and the active inputs start again (the suspend word is still set
// here, so the moves above started nothing meanwhile).
void StreamEngine::ResumeMonitorPlayback()
{
    SpinLockGuard gain(&m_gainLock);
    if (m_adapter != nullptr) {
        // Opened before the channel starts, so input B is already muted when the first tick mixes.
        m_adapter->OpenPlaybackMuteWindow(Now());
    }
    if (m_analog.channel != nullptr) {
        (void)m_analog.channel->Start(0);
    }
}

void StreamEngine::SuspendMonitorPlayback()
{
    SpinLockGuard gain(&m_gainLock);
    if (m_analog.channel != nullptr) {
        (void)m_analog.channel->Stop(0);
    }
}

// Calls the channels directly, because StartMonitorInput would refuse while the suspend word is
// set.
void StreamEngine::StartMonitorChannels()
{
    SpinLockGuard gain(&m_gainLock);
    for (ULONG input : { kInputB, kInputA }) {
        if (ReadShared(m_monitorInputActive[input]) != 0 && m_monitorChannel[input] != nullptr) {
            (void)m_monitorChannel[input]->Start(kInputNode[input]);
        }
    }
}

// The active words are kept, so StartMonitorChannels brings back the same inputs.
void StreamEngine::StopMonitorChannels()
{
    SpinLockGuard gain(&m_gainLock);
    for (ULONG input : { kInputB, kInputA }) {
        if (ReadShared(m_monitorInputActive[input]) != 0 && m_monitorChannel[input] != nullptr) {
            (void)m_monitorChannel[input]->Stop(kInputNode[input]);
        }
    }
}

// The work items come in through interlocked words; each is taken before it is done, so a request
// made while the thread works is done on the next round and none is lost.
VOID StreamEngine::MonitorThread(PVOID context)
{
    auto* engine = static_cast<StreamEngine*>(context);
    EngineThread& self = engine->m_monitorThread;
    (void)KeSetPriorityThread(KeGetCurrentThread(), kMonitorPriority);
    for (;;) {
        (void)KeWaitForSingleObject(&self.wake, Executive, KernelMode, FALSE, nullptr);
        // Exit is tested ahead of the work, so requests still pending at that point are dropped.
        if (InterlockedCompareExchange(&self.exit, 0, 0) != 0) {
            (void)KeSetEvent(&self.exited, IO_NO_INCREMENT, FALSE);
            PsTerminateSystemThread(STATUS_SUCCESS);
            return;
        }
        if (InterlockedExchange(&engine->m_monitorStateRequest, 0) != 0) {
            (void)engine->ApplyMonitorState();
        }
        // The count drops after each pass. A request added meanwhile keeps it above zero and earns
        // its own pass: two requests give two passes, each with its own settling wait if channels
        // have to move.
        while (InterlockedCompareExchange(&engine->m_monitorRestarts, 0, 0) > 0) {
            (void)engine->SelectMonitorConverters(1);
            InterlockedDecrement(&engine->m_monitorRestarts);
        }
        if (InterlockedExchange(&engine->m_monitorReallocation, 0) != 0) {
            (void)engine->RestartRenderForMonitor();
        }
    }
}

}  // namespace qhda
