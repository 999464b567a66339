#include "engine/effect_creators.h"

#include "effects/effect_module.h"
#include "effects/headphone_virtualizer_effect.h"
#include "effects/limiter_eq_effect.h"
#include "effects/mic_enhance_effect.h"
#include "effects/rate_converter_effect.h"
#include "effects/speaker_enhance_effect.h"
#include "effects/spatializer_effect.h"
#include "effects/spectrum_effect.h"
#include "effects/stream_tap_effect.h"
#include "effects/virtualizer_bypass_effect.h"

namespace qhda {

constexpr EffectCreatorTable kEffectCreators = {
    .create = {
        &CreateStreamTapEffectA,
        &CreateStreamTapEffectB,
        &CreateSpeakerEnhanceEffect,
        &CreateSpatializerEffect,
        &CreateLimiterEqEffect,
        &CreateRateConverterEffect,
        &CreateVirtualizerBypassEffect,
        &CreateSpectrumEffect,
        &CreateHeadphoneVirtualizerEffect,
        &CreateMicEnhanceEffect,
        &CreateVolumeEffect,
    },
};
static_assert(std::size(kEffectCreators.create) == size_t(EffectClass::Count));

constexpr EffectCreatorTable kNoEffectCreators = {};

}  // namespace qhda
