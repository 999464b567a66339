#pragma once
// Stand-in for the microphone enhancement effect until it arrives: creating it fails with
// STATUS_NOT_IMPLEMENTED, so the chain builder leaves the module missing and its requests fail softly.
#include "base/ntstatus.h"
#include "effects/effect_host.h"

class EffectModule;

NTSTATUS CreateMicEnhanceEffect(EffectHost& host, EffectModule** slot);
