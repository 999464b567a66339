#include "user/audio/wave_stream.h"

#include <algorithm>
#include <cstring>

namespace sim {

WaveStream::WaveStream(std::shared_ptr<AudioEngine> engine, const WaveDevice& device, std::u16string owner, const SampleFormat& client,
                       const WaveCallback& callback, AudioCallbacks& callbacks)
    : m_engine(std::move(engine)), m_device(device), m_owner(std::move(owner)), m_client(client), m_callback(callback),
      m_callbacks(callbacks), m_capture(device.flow == AudioFlow::Capture)
{
}

WaveStream::~WaveStream() { LeaveEngine(); }

MMRESULT WaveStream::Open(HANDLE handle)
{
    m_handle = handle;
    if (!NT_SUCCESS(m_engine->DeviceFormat(&m_deviceFormat))) {
        return MMSYSERR_NODRIVER;
    }
    if (!m_engine->Available(m_owner)) {
        return MMSYSERR_ALLOCATED;
    }
    // Playback converts the program's frames to the device's; recording the device's floats to the program's.
    const SampleFormat deviceFloat { .isFloat = true, .bits = 32, .channels = m_deviceFormat.channels,
                                     .rate = m_deviceFormat.rate };
    const SampleFormat clientFloat { .isFloat = true, .bits = 32, .channels = m_client.channels, .rate = m_client.rate };
    const SampleFormat& from = m_capture ? deviceFloat : m_client;
    const SampleFormat& to = m_capture ? clientFloat : deviceFloat;
    m_chunkFrames = size_t(from.rate) * kEnginePeriodMs / 1000 + 1;
    if (!m_converter.Init(from, to, m_chunkFrames)) {
        return MMSYSERR_NOMEM;
    }
    const size_t period = size_t(to.rate) * kEnginePeriodMs / 1000 + 1;
    m_fifo.assign((4 * period + m_converter.MaxOutput(m_chunkFrames)) * to.channels, 0.0f);
    Notify(m_capture ? WIM_OPEN : WOM_OPEN, 0);
    return MMSYSERR_NOERROR;
}

void WaveStream::Notify(UINT message, DWORD_PTR param1)
{
    if (m_callback.type == CALLBACK_FUNCTION) {
        m_callbacks.Post({ .function = m_callback.function, .device = m_handle, .message = message,
                           .instance = m_callback.instance, .param1 = param1, .param2 = 0 });
    }
}

MMRESULT WaveStream::JoinEngine()
{
    std::lock_guard lock(m_joinLock);
    if (m_joined) {
        return MMSYSERR_NOERROR;
    }
    // An endpoint behind a MUX is one of its inputs and selects it; a wave device before Vista records from
    // whatever input the mixer's selector holds.
    const std::optional<MuxInput> mux = m_device.endpoint ? m_device.path.mux : std::nullopt;
    const NTSTATUS status = m_engine->Join(this, m_owner, mux, m_device.path.topologyFilter);
    if (status == STATUS_DEVICE_BUSY) {
        return MMSYSERR_ALLOCATED;
    }
    if (!NT_SUCCESS(status)) {
        return MMSYSERR_ERROR;
    }
    m_joined = true;
    return MMSYSERR_NOERROR;
}

void WaveStream::LeaveEngine()
{
    std::lock_guard lock(m_joinLock);
    if (m_joined) {
        m_engine->Leave(this);
        m_joined = false;
    }
}

bool WaveStream::Queued(const WAVEHDR* header) const
{
    std::lock_guard lock(m_lock);
    return std::find(m_queue.begin(), m_queue.end(), header) != m_queue.end();
}

MMRESULT WaveStream::Queue(WAVEHDR* header)
{
    {
        std::lock_guard lock(m_lock);
        header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
        if (m_capture) {
            header->dwBytesRecorded = 0;
        }
        m_queue.push_back(header);
    }
    return m_capture ? MMSYSERR_NOERROR : JoinEngine();
}

MMRESULT WaveStream::Start() { return JoinEngine(); }

MMRESULT WaveStream::Stop()
{
    LeaveEngine();
    std::lock_guard lock(m_lock);
    if (!m_queue.empty() && m_offset > 0) {
        CompleteFrontLocked();
    }
    return MMSYSERR_NOERROR;
}

MMRESULT WaveStream::Reset()
{
    LeaveEngine();
    std::lock_guard lock(m_lock);
    while (!m_queue.empty()) {
        CompleteFrontLocked();
    }
    m_fifoFrames = 0;
    return MMSYSERR_NOERROR;
}

MMRESULT WaveStream::Close()
{
    {
        std::lock_guard lock(m_lock);
        if (!m_queue.empty()) {
            return WAVERR_STILLPLAYING;
        }
    }
    LeaveEngine();
    if (m_callback.type == CALLBACK_FUNCTION) {
        m_callbacks.PostAndWait({ .function = m_callback.function, .device = m_handle,
                                  .message = m_capture ? WIM_CLOSE : WOM_CLOSE, .instance = m_callback.instance,
                                  .param1 = 0, .param2 = 0 });
    }
    return MMSYSERR_NOERROR;
}

void WaveStream::CompleteFrontLocked()
{
    WAVEHDR* header = m_queue.front();
    m_queue.pop_front();
    if (m_capture) {
        header->dwBytesRecorded = DWORD(m_offset);
    }
    m_offset = 0;
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    Notify(m_capture ? WIM_DATA : WOM_DONE, DWORD_PTR(header));
}

void WaveStream::Render(float* mix, size_t frames)
{
    std::lock_guard lock(m_lock);
    const WORD channels = m_deviceFormat.channels;
    const size_t capacity = m_fifo.size() / channels;
    const size_t block = m_client.BlockAlign();
    while (m_fifoFrames < frames && !m_queue.empty()) {
        WAVEHDR* header = m_queue.front();
        const size_t available = (header->dwBufferLength - std::min<size_t>(m_offset, header->dwBufferLength)) / block;
        const size_t take = std::min(available, m_chunkFrames);
        if (take > 0 && capacity - m_fifoFrames >= m_converter.MaxOutput(take)) {
            m_fifoFrames += m_converter.Convert(reinterpret_cast<const BYTE*>(header->lpData) + m_offset, take,
                                                m_fifo.data() + m_fifoFrames * channels, capacity - m_fifoFrames);
            m_offset += take * block;
        } else if (take > 0) {
            break;
        }
        if (take == available) {
            CompleteFrontLocked();
        }
    }
    const size_t mixed = std::min(frames, m_fifoFrames);
    for (size_t i = 0; i < mixed * channels; ++i) {
        mix[i] += m_fifo[i];
    }
    std::memmove(m_fifo.data(), m_fifo.data() + mixed * channels, (m_fifoFrames - mixed) * channels * sizeof(float));
    m_fifoFrames -= mixed;
    m_underrunFrames += frames - mixed;
}

ULONGLONG WaveStream::UnderrunFrames() const
{
    std::lock_guard lock(m_lock);
    return m_underrunFrames;
}

void WaveStream::Capture(const float* frames, size_t count)
{
    std::lock_guard lock(m_lock);
    const WORD channels = m_client.channels;
    const size_t capacity = m_fifo.size() / channels;
    for (size_t done = 0; done < count;) {
        const size_t step = std::min(count - done, m_chunkFrames);
        if (capacity - m_fifoFrames < m_converter.MaxOutput(step)) {
            m_fifoFrames = 0;   // nobody takes the recording: the oldest frames go
        }
        m_fifoFrames += m_converter.Convert(reinterpret_cast<const BYTE*>(frames + done * m_deviceFormat.channels), step,
                                            m_fifo.data() + m_fifoFrames * channels, capacity - m_fifoFrames);
        done += step;
    }
    const size_t block = m_client.BlockAlign();
    size_t used = 0;
    while (used < m_fifoFrames && !m_queue.empty()) {
        WAVEHDR* header = m_queue.front();
        const size_t room = (header->dwBufferLength - std::min<size_t>(m_offset, header->dwBufferLength)) / block;
        const size_t n = std::min(room, m_fifoFrames - used);
        FromFloat(m_fifo.data() + used * channels, n, m_client, reinterpret_cast<BYTE*>(header->lpData) + m_offset);
        m_offset += n * block;
        used += n;
        header->dwBytesRecorded = DWORD(m_offset);
        if (n == room) {
            CompleteFrontLocked();
        }
    }
    std::memmove(m_fifo.data(), m_fifo.data() + used * channels, (m_fifoFrames - used) * channels * sizeof(float));
    m_fifoFrames -= used;
}

}  // namespace sim
