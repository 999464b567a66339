#pragma once
// Stand-in for the codec-model operations the endpoint code calls before the model interface offers
// them. Each answers as the common base does.
#include "adapter/audio_adapter.h"
#include "adapter/codec_model.h"

namespace qhda::interim_model {

// 2 x the number of the bits 0x04, 0x08, 0x10 set in PortsCap's bytes 1 to 3 together (at least one pair).
inline ULONG GetOutputChannelCount(CodecModel&, const AudioAdapter* adapter)
{
    SettingsSnapshot settings {};
    const ULONG portsCap = adapter != nullptr && NT_SUCCESS(adapter->GetSettings(&settings)) ? settings.PortsCap : 0;
    const ULONG bits = ((portsCap >> 8) | (portsCap >> 16) | (portsCap >> 24)) & 0x1C;
    const ULONG count = ((bits >> 2) & 1) + ((bits >> 3) & 1) + ((bits >> 4) & 1);
    return 2 * (count > 0 ? count : 1);
}

}  // namespace qhda::interim_model
