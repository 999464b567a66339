#include "portcls/ks_pin.h"

#include <algorithm>

#include "portcls/data_range_intersection.h"

namespace sim {

KsPin::~KsPin()
{
    Close();
    m_stream->Release();
}

NTSTATUS KsPin::Transition(KSSTATE target)
{
    for (KSSTATE state = State(); state != target; state = State()) {
        const KSSTATE next = KSSTATE(target > state ? state + 1 : state - 1);
        NTSTATUS status = m_stream->SetState(next);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

const WAVEFORMATEX* KsPin::Format() const
{
    const std::vector<BYTE>& format = m_stream->Format();
    return WaveFormatOf(*reinterpret_cast<const KSDATAFORMAT*>(format.data()), ULONG(format.size()));
}

NTSTATUS KsPin::WriteWav(const WavData& wav, ULONG bufferMilliseconds)
{
    const WAVEFORMATEX* format = Format();
    if (format == nullptr || format->nChannels != wav.format.channels ||
        format->nSamplesPerSec != wav.format.sampleRate || format->wBitsPerSample != wav.format.containerBits ||
        bufferMilliseconds == 0 || format->nBlockAlign == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    const size_t frames = std::max<size_t>(1, size_t(format->nSamplesPerSec) * bufferMilliseconds / 1000);
    const size_t bytes = frames * format->nBlockAlign;
    for (size_t offset = 0; offset < wav.samples.size(); offset += bytes) {
        const size_t size = std::min(bytes, wav.samples.size() - offset);
        NTSTATUS status = Write(std::span<const BYTE>(wav.samples).subspan(offset, size));
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

void KsPin::Close()
{
    if (!m_closed) {
        m_closed = true;
        m_stream->Close();
    }
}

}  // namespace sim
