#include "wave/wave_stream_pin3.h"

#include "kernel/wdm.h"
#include "wave/wave_miniport_private.h"

namespace qhda {
namespace {

bool PcmTag(const WAVEFORMATEX& wave)
{
    return wave.wFormatTag == WAVE_FORMAT_PCM || wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
}

}  // namespace

NTSTATUS CreateWaveStreamPin3(PUNKNOWN outer, WaveStream** stream, AudioEndpoint* endpoint)
{
    if (stream == nullptr || endpoint == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* object = new (NonPagedPool, kTagWaveStream) WaveStreamPin3(outer, endpoint);
    if (object == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    object->NonDelegatingAddRef();
    *stream = object;
    return STATUS_SUCCESS;
}

NTSTATUS WaveStreamPin3::Init(ULONG pin, AudioAdapter* adapter, PPORTWAVEPCISTREAM portStream, BOOLEAN capture,
                              PKSDATAFORMAT dataFormat, PSERVICEGROUP* serviceGroup, IMiniportWavePciPrivate* miniport,
                              PPORTWAVEPCI port)
{
    PAGED_CODE();
    if (miniport == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // A pass-through format has no place in the tap's mix: refused before anything is taken.
    const WAVEFORMATEX* wave = miniport->FindWaveFormat(dataFormat);
    if (wave != nullptr && !PcmTag(*wave)) {
        return STATUS_INVALID_PARAMETER;
    }
    return WaveStream::Init(pin, adapter, portStream, capture, dataFormat, serviceGroup, miniport, port);
}

NTSTATUS WaveStreamPin3::SetFormat(PKSDATAFORMAT DataFormat)
{
    PAGED_CODE();
    const NTSTATUS status = WaveStream::SetFormat(DataFormat);
    if (NT_SUCCESS(status) && IsCapture()) {
        return STATUS_UNSUCCESSFUL;   // pin 3 has no capture side
    }
    return status;
}

}  // namespace qhda
