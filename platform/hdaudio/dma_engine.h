#pragma once
// One stream DMA engine of the controller: its format and stream tag, its cyclic buffer in real
// memory, its run state and its link position. The position is a function of the virtual time and
// the format only: while running it advances by one frame per 1/rate seconds, wraps at the buffer
// size, stands still while stopped and returns to 0 on reset. As it passes bytes, a render engine
// hands them to its sink and a capture engine fills them from its source.
//
// Not thread-safe by itself: the controller serialises every call. The one exception is the link
// position register, which the driver reads whenever it likes without the controller's lock, as it
// reads the hardware register: every write to it is a whole atomic store, and a reader must load it
// atomically too.
#include <atomic>
#include <memory>
#include <span>
#include <vector>

#include "hdaudio/capture_source.h"
#include "hdaudio/hdaudio.h"
#include "hdaudio/render_sink.h"

namespace sim {

enum class DmaDirection : UCHAR { Render, Capture };

class DmaEngine {
public:
    DmaEngine(DmaDirection direction, UCHAR streamTag, const HDAUDIO_STREAM_FORMAT& format, USHORT converterFormat);
    DmaEngine(const DmaEngine&) = delete;
    DmaEngine& operator=(const DmaEngine&) = delete;
    ~DmaEngine();

    DmaDirection Direction() const { return m_direction; }
    UCHAR StreamTag() const { return m_streamTag; }
    const HDAUDIO_STREAM_FORMAT& Format() const { return m_format; }
    USHORT ConverterFormat() const { return m_converterFormat; }
    HDAUDIO_STREAM_STATE State() const { return m_state; }
    ULONG FifoSize() const { return kFifoBytes; }

    // Format changes and buffer changes need the engine in reset (STATUS_INVALID_DEVICE_REQUEST).
    NTSTATUS ChangeFormat(const HDAUDIO_STREAM_FORMAT& format, USHORT converterFormat);
    NTSTATUS AllocateBuffer(SIZE_T size);
    NTSTATUS FreeBuffer();
    bool HasBuffer() const { return m_buffer != nullptr; }
    std::span<BYTE> Buffer() { return { m_buffer, m_bufferSize }; }
    ULONG BufferSize() const { return m_bufferSize; }

    // Run and reset pass through stop; a run needs a buffer. `now` is virtual time in 100-ns units.
    NTSTATUS SetState(HDAUDIO_STREAM_STATE state, LONGLONG now);
    // Brings the position and the data up to `now`.
    void Advance(LONGLONG now);

    ULONG LinkPosition() const
    {
        return std::atomic_ref<ULONG>(const_cast<ULONG&>(m_linkPosition)).load(std::memory_order_acquire);
    }
    ULONG* LinkPositionRegister() { return &m_linkPosition; }
    ULONGLONG BytesTransferred() const { return m_bytesMoved; }

    void SetSink(std::shared_ptr<RenderSink> sink) { m_sink = std::move(sink); }
    void SetSource(std::shared_ptr<CaptureSource> source) { m_source = std::move(source); }

    static constexpr ULONG kFifoBytes = 256;

private:
    ULONGLONG BytesAt(LONGLONG now) const;
    void Move(ULONGLONG from, ULONGLONG to);
    void PublishLinkPosition(ULONG position);

    DmaDirection m_direction;
    UCHAR m_streamTag;
    HDAUDIO_STREAM_FORMAT m_format;
    USHORT m_converterFormat;
    HDAUDIO_STREAM_STATE m_state = ResetState;
    BYTE* m_buffer = nullptr;
    ULONG m_bufferSize = 0;
    LONGLONG m_runStart = 0;          // virtual time of the last run
    ULONGLONG m_bytesAtRun = 0;       // bytes transferred when it started
    ULONGLONG m_bytesMoved = 0;       // bytes handed to the sink or taken from the source
    ULONG m_linkPosition = 0;         // the LPIB register: bytes moved, modulo the buffer size
    std::vector<BYTE> m_staging;      // one pass of frames on their way to or from the buffer
    std::shared_ptr<RenderSink> m_sink;
    std::shared_ptr<CaptureSource> m_source;
};

// The controller's 24 MHz wall clock at a virtual time: it wraps every 2^32 ticks (about 179 s).
constexpr ULONG WallClockAt(LONGLONG now)
{
    return ULONG((ULONGLONG(now) * 12) / 5);   // 24 MHz in 100-ns units: 2.4 ticks each
}

}  // namespace sim
