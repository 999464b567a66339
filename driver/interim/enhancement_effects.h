#pragma once
// Stand-ins for the speaker and microphone enhancement effects until they arrive: creating one fails with
// STATUS_NOT_IMPLEMENTED, so the chain builder leaves the module missing and its requests fail softly.
#include "base/ntstatus.h"
#include "effects/effect_host.h"

class EffectModule;

NTSTATUS CreateSpeakerEnhanceEffect(EffectHost& host, EffectModule** slot);
NTSTATUS CreateMicEnhanceEffect(EffectHost& host, EffectModule** slot);
