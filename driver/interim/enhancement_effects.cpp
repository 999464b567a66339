#include "interim/enhancement_effects.h"

NTSTATUS CreateSpeakerEnhanceEffect(EffectHost&, EffectModule**) { return STATUS_NOT_IMPLEMENTED; }

NTSTATUS CreateMicEnhanceEffect(EffectHost&, EffectModule**) { return STATUS_NOT_IMPLEMENTED; }
