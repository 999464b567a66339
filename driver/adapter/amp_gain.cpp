// The stored master level of a render channel, as an amplifier step of its widget.
#include "adapter/audio_adapter.h"
#include "codec/codec_function_group.h"
#include "models/codec_model.h"
#include "codec/codec_widget.h"
#include "endpoint/audio_endpoint.h"

namespace qhda {

// Reads the channel's stored volume, scales it to the widget's capabilities and converts the
// result to a step. The mute output is written only when a mute row exists and can be read, so the
// caller must give it a starting value.
NTSTATUS AudioAdapter::GetRenderNodeLevel(CodecWidget* widget, ULONG channel, PULONG step, PULONG mute)
{
    const ULONG channels = GetModelOutputChannels();
    // Channel counts 2, 4 and 6 select slots 0, 1 and 2.
    const AudioEndpoint* endpoint = (channels == 2 || channels == 4 || channels == 6) ? Endpoint(channels / 2 - 1) : nullptr;
    if (endpoint == nullptr || m_model == nullptr || widget == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    auto row = [&](ULONG role) -> const EndpointNode* {
        return endpoint->TopologyNode(m_model->MapPin(kMapRenderRow, role));
    };
    const EndpointNode* volume = row(kRoleMasterVolume);
    if (volume == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    LONG value = 0;
    NTSTATUS status = volume->GetChannelValue(channel, &value);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG caps = 0;
    status = widget->GetCachedParameter(9, &caps);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Bit 31 is removed before both conversions, so they work from the same capabilities.
    caps &= ~(1u << 31);
    LONG scaled = 0;
    status = volume->ScaleChannelValue(caps, channel, value, &scaled);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    LONG reached = 0;
    status = volume->VolumeToStep(caps, scaled, &reached, step);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (const EndpointNode* muteRow = row(kRoleMasterMute); muteRow != nullptr) {
        LONG stored = 0;
        // The step is already stored at this point; a failed mute read still makes the whole call
        // report failure.
        status = muteRow->GetChannelValue(channel, &stored);
        if (NT_SUCCESS(status)) {
            *mute = ULONG(stored);
        }
    }
    return status;
}

}  // namespace qhda
