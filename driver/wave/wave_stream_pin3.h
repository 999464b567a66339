#pragma once
// The stream of pin 3, the second PCM render pin of some render endpoints. Its slot sits in the second
// render bank, where the engine gives it no DMA channel but that bank's tap buffer, which the engine's
// own tap effect mixes in. It is a WaveStream in every other respect, with two differences: it takes
// only PCM (plain or extensible), never a pass-through format, and it serves render only.
#include "wave/wave_stream.h"

namespace qhda {

class WaveStreamPin3 final : public WaveStream {
public:
    using WaveStream::WaveStream;

    NTSTATUS Init(ULONG pin, AudioAdapter* adapter, PPORTWAVEPCISTREAM portStream, BOOLEAN capture,
                  PKSDATAFORMAT dataFormat, PSERVICEGROUP* serviceGroup, IMiniportWavePciPrivate* miniport,
                  PPORTWAVEPCI port) override;
    NTSTATUS SetFormat(PKSDATAFORMAT DataFormat) override;
};

// A pin-3 stream with one reference, for the miniport's NewStream.
NTSTATUS CreateWaveStreamPin3(PUNKNOWN outer, WaveStream** stream, AudioEndpoint* endpoint);

}  // namespace qhda
