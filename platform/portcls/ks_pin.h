#pragma once
// An open pin as a program's sound sees it: the audio stack's handle on a WavePci pin instance. It
// moves the pin to a target state one KS step at a time, feeds it client buffers (a test buffer, or a WAV
// file's frames cut into buffers of a given duration), reads the position, and closes.
#include <span>
#include <vector>

#include "hdaudio/wav_file.h"
#include "portcls/port_wave_pci_stream.h"

namespace sim {

class KsPin {
public:
    explicit KsPin(PortWavePciStream* stream) : m_stream(stream) {}   // takes the caller's reference
    ~KsPin();
    KsPin(const KsPin&) = delete;
    KsPin& operator=(const KsPin&) = delete;

    // Walks stop, acquire, pause, run (or back) until `target`; the first refused step ends the walk.
    NTSTATUS Transition(KSSTATE target);
    KSSTATE State() const { return m_stream->State(); }

    NTSTATUS Write(std::span<const BYTE> buffer) { return m_stream->QueueBuffer(buffer); }
    // Queues the WAV data's frames in buffers of `bufferMilliseconds`; STATUS_INVALID_PARAMETER when
    // the file's format is not the pin's.
    NTSTATUS WriteWav(const WavData& wav, ULONG bufferMilliseconds = 10);
    void SetMappingSizes(std::vector<ULONG> sizes) { m_stream->SetMappingSizes(std::move(sizes)); }
    NTSTATUS Position(ULONGLONG* bytes) { return m_stream->GetPosition(bytes); }
    void Close();

    PortWavePciStream& Stream() { return *m_stream; }
    const WAVEFORMATEX* Format() const;

private:
    PortWavePciStream* m_stream;   // referenced
    bool m_closed = false;
};

}  // namespace sim
