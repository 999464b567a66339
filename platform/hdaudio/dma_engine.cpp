#include "hdaudio/dma_engine.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "hdaudio/stream_format.h"

namespace sim {
namespace {

constexpr SIZE_T kPage = 4096;
constexpr ULONGLONG kTicksPerSecond = 10'000'000;
constexpr SIZE_T kMaxBuffer = 16u << 20;   // 16 MB, well beyond what a cyclic audio buffer needs

}  // namespace

DmaEngine::DmaEngine(DmaDirection direction, UCHAR streamTag, const HDAUDIO_STREAM_FORMAT& format, USHORT converterFormat)
    : m_direction(direction), m_streamTag(streamTag), m_format(format), m_converterFormat(converterFormat)
{
}

DmaEngine::~DmaEngine()
{
    std::free(m_buffer);
}

NTSTATUS DmaEngine::ChangeFormat(const HDAUDIO_STREAM_FORMAT& format, USHORT converterFormat)
{
    if (m_state != ResetState || HasBuffer()) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    m_format = format;
    m_converterFormat = converterFormat;
    return STATUS_SUCCESS;
}

NTSTATUS DmaEngine::AllocateBuffer(SIZE_T size)
{
    if (m_state != ResetState || HasBuffer()) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (size == 0 || size > kMaxBuffer) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Whole pages, page aligned, as DMA memory is; the engine cycles over the size asked for.
    const SIZE_T rounded = (size + kPage - 1) / kPage * kPage;
    m_buffer = static_cast<BYTE*>(std::aligned_alloc(kPage, rounded));
    if (m_buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(m_buffer, 0, rounded);
    m_bufferSize = ULONG(size);
    return STATUS_SUCCESS;
}

NTSTATUS DmaEngine::FreeBuffer()
{
    if (m_state != ResetState) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    std::free(m_buffer);
    m_buffer = nullptr;
    m_bufferSize = 0;
    return STATUS_SUCCESS;
}

ULONGLONG DmaEngine::BytesAt(LONGLONG now) const
{
    if (m_state != RunState || now <= m_runStart) {
        return m_bytesAtRun;
    }
    // Frames are counted from the start of the run, so no rounding accumulates across updates.
    const ULONGLONG frames = ULONGLONG(now - m_runStart) * m_format.SampleRate / kTicksPerSecond;
    return m_bytesAtRun + frames * FrameBytes(m_format);
}

NTSTATUS DmaEngine::SetState(HDAUDIO_STREAM_STATE state, LONGLONG now)
{
    if (!HasBuffer()) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (state == ResetState && m_state == RunState) {
        return STATUS_INVALID_DEVICE_REQUEST;   // a running stream must stop before it resets
    }
    Advance(now);
    switch (state) {
    case RunState:
        if (m_state != RunState) {
            m_runStart = now;
            m_bytesAtRun = m_bytesMoved;
        }
        break;
    case StopState:
        m_bytesAtRun = m_bytesMoved;
        break;
    case ResetState:
        m_bytesAtRun = 0;
        m_bytesMoved = 0;
        PublishLinkPosition(0);
        break;
    }
    m_state = state;
    return STATUS_SUCCESS;
}

void DmaEngine::Advance(LONGLONG now)
{
    if (m_state != RunState || !HasBuffer()) {
        return;
    }
    const ULONGLONG target = BytesAt(now);
    if (target > m_bytesMoved) {
        Move(m_bytesMoved, target);
        m_bytesMoved = target;
    }
    PublishLinkPosition(ULONG(m_bytesMoved % m_bufferSize));
}

void DmaEngine::PublishLinkPosition(ULONG position)
{
    // Release: a reader that sees the new position also sees the bytes moved before it.
    std::atomic_ref<ULONG>(m_linkPosition).store(position, std::memory_order_release);
}

void DmaEngine::Move(ULONGLONG from, ULONGLONG to)
{
    // At most one buffer's worth per pass; a longer jump plays (or fills) the buffer again.
    const ULONG frameBytes = FrameBytes(m_format);
    const ULONGLONG chunk = std::max<ULONGLONG>(frameBytes, ULONGLONG(m_bufferSize) / frameBytes * frameBytes);
    for (ULONGLONG at = from; at < to;) {
        const size_t length = size_t(std::min(to - at, chunk));
        m_staging.resize(std::max(m_staging.size(), length));
        const ULONG start = ULONG(at % m_bufferSize);
        const size_t first = std::min<size_t>(length, m_bufferSize - start);
        if (m_direction == DmaDirection::Render) {
            std::memcpy(m_staging.data(), m_buffer + start, first);
            std::memcpy(m_staging.data() + first, m_buffer, length - first);
            if (m_sink) {
                m_sink->Play({ m_staging.data(), length }, m_format);
            }
        } else {
            if (m_source) {
                m_source->Record({ m_staging.data(), length }, m_format);
            } else {
                std::memset(m_staging.data(), 0, length);
            }
            std::memcpy(m_buffer + start, m_staging.data(), first);
            std::memcpy(m_buffer, m_staging.data() + first, length - first);
        }
        at += length;
    }
}

}  // namespace sim
