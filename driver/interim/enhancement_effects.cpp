#include "interim/enhancement_effects.h"

NTSTATUS CreateMicEnhanceEffect(EffectHost&, EffectModule**) { return STATUS_NOT_IMPLEMENTED; }
