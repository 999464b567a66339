#pragma once
// The stream engine's operations that effects call. Kinds are BufferRole values; positions are 64-bit
// counts of 32-bit words since the ring started.
#include "base/ntstatus.h"
#include "base/types.h"
#include "effects/effect_format.h"

class EngineServices {
public:
    // Reads the DMA positions into the engine's device positions (and the taps' play positions).
    virtual void UpdateDevicePositions() = 0;
    // The device position of a ring in words; STATUS_INVALID_PARAMETER (and 0) for a kind without one.
    virtual NTSTATUS GetDeviceFrames(BufferRole kind, ULONGLONG* position) = 0;
    // How far an effect on this ring may go in this pass; STATUS_INVALID_PARAMETER above kind 9.
    virtual NTSTATUS GetCounter(BufferRole kind, ULONGLONG* counter) = 0;
    // Render and second render write limits, the capture write position, the taps' cleared positions.
    virtual NTSTATUS GetPositionFrames(BufferRole kind, ULONGLONG* position) = 0;
    // Both the capture and the render device run.
    virtual bool IsDuplexActive() = 0;

protected:
    ~EngineServices() = default;
};
