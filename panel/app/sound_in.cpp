/*
 * Records 16-bit mono sound through two buffers that take turns and passes the blocks to the
 * attached CMicSupper. The device's callback copies a finished buffer to m_staged and sets the
 * event; the worker thread copies that to m_samples and calls OnSoundBlock. One block is staged at
 * a time, so a late worker gets the newest and misses the one before. m_lock guards both copies
 * and the event handle. Attach comes before Open, which uses its sample rate, and Start needs an
 * open device.
 */
#include "app/sound_in.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "app/mic_supper.h"
#include "mfc/afx_types.h"
#include "mfc/win_thread.h"
#include "user/core/win_sync.h"
#include "user/core/win_thread.h"

namespace orv {

namespace {

constexpr WCHAR kEventName[] = u"WaveInThreadEvent";
constexpr int kNormalPriority = 0;
// One receiver serves all CSoundIn objects; the latest Attach replaces it.
std::atomic<CMicSupper*> g_receiver { nullptr };

} // namespace

CSoundIn::CSoundIn() = default;

CSoundIn::~CSoundIn()
{
    Close();
    FreeBuffers();
}

CMicSupper* CSoundIn::Receiver() { return g_receiver.load(); }

void CSoundIn::ClearBuffer()
{
    std::lock_guard lock(m_lock);
    std::memset(m_samples, 0, kClearBytes);
}

void CSoundIn::Attach(CMicSupper* receiver, DWORD sampleRate)
{
    g_receiver.store(receiver);
    m_sampleRate = sampleRate;
}

MMRESULT CSoundIn::Open(const WCHAR* namePart)
{
    const UINT devices = waveInGetNumDevs();
    if (devices == 0) {
        return kNoDevice;
    }
    // Device 0 is used when no name contains the wanted part. szPname holds at most 31 characters,
    // so a longer part cannot match.
    m_deviceId = 0;
    const std::u16string_view wanted = namePart ? namePart : u"";
    for (UINT id = 0; id < devices; ++id) {
        if (waveInGetDevCapsW(id, &m_caps, sizeof m_caps) == MMSYSERR_NOERROR &&
            std::u16string_view(m_caps.szPname).find(wanted) != std::u16string_view::npos) {
            m_deviceId = id;
            break;
        }
    }
    {
        std::lock_guard lock(m_lock);
        // The event resets itself on each wake, and two signals before the worker wakes count as
        // one.
        m_event = CreateEventW(nullptr, FALSE, FALSE, kEventName);
    }
    m_stop.store(0);
    m_thread = AfxBeginThread(&CSoundIn::Worker, this, kNormalPriority, 0, CREATE_SUSPENDED_THREAD);
    if (m_thread) {
        // The thread object deletes itself when the worker ends: keep a handle of our own to wait on.
        DuplicateHandle(GetCurrentProcess(), m_thread->m_hThread, GetCurrentProcess(), &m_threadHandle, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        CWinThread* thread = m_thread;
        m_thread = nullptr;
        thread->ResumeThread();
    }
    // At 16000 samples a second, two bytes each make 32000 bytes a second.
    m_format = { .wFormatTag = WAVE_FORMAT_PCM, .nChannels = 1, .nSamplesPerSec = m_sampleRate,
                 .nAvgBytesPerSec = m_sampleRate * 2, .nBlockAlign = 2, .wBitsPerSample = 16, .cbSize = 0 };
    return waveInOpen(&m_device, m_deviceId, &m_format, reinterpret_cast<DWORD_PTR>(&CSoundIn::CALLBACK_Wave),
                      reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
}

void CSoundIn::Start()
{
    if (m_started || !m_device) {
        return;                                  // buffers queued to the device stay where they are
    }
    m_noRequeue.store(false);
    FreeBuffers();
    // QueueBuffer steps the index before using it, so the two calls take header 0 and then header
    // 1.
    m_bufferIndex = 1;                           // header 0 next
    if (!QueueBuffer() || !QueueBuffer()) {
        return;
    }
    m_started = waveInStart(m_device) == MMSYSERR_NOERROR;
}

void CSoundIn::Close()
{
    m_stop.store(1);
    // Set before the reset below; otherwise the callback would queue each returned buffer again.
    m_noRequeue.store(true);
    HANDLE event = nullptr;
    {
        std::lock_guard lock(m_lock);
        event = m_event;
    }
    if (event) {
        SetEvent(event);
    }
    if (m_threadHandle) {
        // The wait has no limit, so Close must not be called from OnSoundBlock, where the worker
        // would wait for itself.
        WaitForSingleObject(m_threadHandle, INFINITE);
        CloseHandle(m_threadHandle);
        m_threadHandle = nullptr;
    }
    {
        // The event is closed only after the worker, which waits on a copy of the handle, has
        // ended. The callback tests m_event under the same lock.
        std::lock_guard lock(m_lock);
        if (m_event) {
            CloseHandle(m_event);
            m_event = nullptr;
        }
    }
    if (m_device) {
        waveInStop(m_device);
        waveInReset(m_device);
        // The reset hands each header back through the callback thread: wait until those calls have
        // finished with the headers and this object before the buffers go.
        for (DWORD waited = 0; m_inDevice.load() > 0 && waited < kReturnWaitMs; ++waited) {
            Sleep(1);
        }
        // waveInClose fails while buffers are still queued, which is why the reset comes first.
        waveInClose(m_device);
        m_device = nullptr;
    }
    m_started = false;
}

bool CSoundIn::QueueBuffer()
{
    m_bufferIndex = m_bufferIndex == 1 ? 0 : m_bufferIndex + 1;
    WAVEHDR& header = m_headers[m_bufferIndex];
    if (!header.lpData) {
        // The callback frees the data of each finished block, so a header coming round again gets
        // a new buffer here.
        header.lpData = new char[m_bufferSize];
    }
    std::memset(header.lpData, 0, m_bufferSize);
    header.dwBufferLength = m_bufferSize;
    header.dwFlags = 0;
    header.dwUser = reinterpret_cast<DWORD_PTR>(this);
    if (waveInPrepareHeader(m_device, &header, sizeof header) != MMSYSERR_NOERROR) {
        return false;
    }
    // Counted before the buffer is handed over, because the callback may return it before
    // waveInAddBuffer does; a refusal takes the count back.
    ++m_inDevice;
    if (waveInAddBuffer(m_device, &header, sizeof header) != MMSYSERR_NOERROR) {
        --m_inDevice;
        return false;
    }
    return true;
}

void CSoundIn::FreeBuffers()
{
    for (WAVEHDR& header : m_headers) {
        delete[] header.lpData;
        header.lpData = nullptr;
    }
}

void CSoundIn::CALLBACK_Wave(HANDLE device, UINT message, DWORD_PTR, DWORD_PTR param1, DWORD_PTR)
{
    auto* header = reinterpret_cast<WAVEHDR*>(param1);
    if (message != WIM_DATA || !header || !device || !header->dwUser) {
        return;
    }
    auto* self = reinterpret_cast<CSoundIn*>(header->dwUser);
    HWAVEIN waveIn = static_cast<HWAVEIN>(device);
    if (header->dwFlags & WHDR_DONE) {
        header->dwFlags = 0;
        if (waveInUnprepareHeader(waveIn, header, sizeof *header) != MMSYSERR_NOERROR) {
            --self->m_inDevice;
            return;                              // the block is lost and recording ends here
        }
        if (header->dwBytesRecorded) {
            std::lock_guard lock(self->m_lock);
            const DWORD bytes = std::min(header->dwBytesRecorded, kSampleBufferBytes);
            std::memset(self->m_staged, 0, kSampleBufferBytes);
            std::memcpy(self->m_staged, header->lpData, bytes);
            self->m_stagedSize = bytes;
            if (self->m_event) {
                SetEvent(self->m_event);
            }
        }
        delete[] header->lpData;
        header->lpData = nullptr;
    }
    if (!self->m_noRequeue.load()) {
        // Buffers come back in the order they were queued, so the index steps to the header just
        // emptied: after Start it is 1, and the return of header 0 moves it to 0. The new buffer
        // is counted before this one is taken off, so m_inDevice does not touch zero in between.
        self->QueueBuffer();
    }
    --self->m_inDevice;                          // the last touch of this object for the header
}

UINT CSoundIn::Worker(void* parameter)
{
    auto* self = static_cast<CSoundIn*>(parameter);
    HANDLE event = nullptr;
    {
        std::lock_guard lock(self->m_lock);
        event = self->m_event;
    }
    while (self->m_stop.load() == 0) {
        if (WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0 || self->m_stop.load() != 0) {
            break;
        }
        {
            // The lock covers only the copy. OnSoundBlock runs after its release, so a slow
            // receiver does not hold up the callback.
            std::lock_guard lock(self->m_lock);
            std::memcpy(self->m_samples, self->m_staged, kSampleBufferBytes);
            self->m_blockSize = self->m_stagedSize;
        }
        if (CMicSupper* receiver = g_receiver.load()) {
            receiver->OnSoundBlock(self->m_blockSize);
        }
    }
    return 0;
}

} // namespace orv
