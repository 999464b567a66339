#pragma once
// What the topology property handlers read of a request and of the settings.
#include <cstring>

#include "base/ntstatus.h"
#include "base/types.h"
#include "portcls/pc_descriptors.h"

namespace qhda {

struct EndpointNode;

// Settings bits of the node property rules.
constexpr ULONG kFlags2MicWholeNode = 1u << 14;             // a capture microphone volume moves all channels
constexpr ULONG kFlags4HeadphoneMirror = (1u << 15) | (1u << 29);   // channel 1 follows channel 0 with a headphone
constexpr ULONG kFlags5MicMonitorByJack = 1u << 11;         // the microphone monitor follows the microphone jack

// Node roles the rules name, besides the master volume and mute: render roles (map 0), then capture
// roles (map 1).
enum : ULONG {
    kRoleMicVolume = 2,
    kRoleMicMute = 3,
    kRoleLineInVolume = 4,
    kRoleLineInMute = 5,
    kRoleBeepVolume = 15,
};
enum : ULONG {
    kCaptureRoleMicVolume = 4,
    kCaptureRoleLoudnessBoost = 7,
    kCaptureRoleLoudnessJack = 8,
};

// The pin whose microphone jack also feeds the line-in monitor (port C).
constexpr ULONG kPortCPin = 0x18;

// The channel of a channel request. False (nothing may be read) when the instance is shorter than the
// four bytes of the channel, or absent.
bool ReadRequestChannel(const PCPROPERTY_REQUEST& request, LONG* channel);

// Every widget of the node has an input or an output amplifier.
bool NodeWidgetsHaveAmps(const EndpointNode& node);

inline bool IsGet(const PCPROPERTY_REQUEST& request) { return (request.Verb & KSPROPERTY_TYPE_GET) != 0; }
inline bool IsSet(const PCPROPERTY_REQUEST& request) { return (request.Verb & KSPROPERTY_TYPE_SET) != 0; }

// The request's 32-bit value; the caller checked its size.
inline LONG ValueOf(const PCPROPERTY_REQUEST& request)
{
    LONG value = 0;
    std::memcpy(&value, request.Value, sizeof value);
    return value;
}

inline void Answer(PCPROPERTY_REQUEST* request, LONG value)
{
    std::memcpy(request->Value, &value, sizeof value);
    request->ValueSize = sizeof value;
}

// A failure that reports no value.
inline NTSTATUS Refuse(PCPROPERTY_REQUEST* request, NTSTATUS status)
{
    request->ValueSize = 0;
    return status;
}

// The front of a one-channel switch's request: channel 0 only (STATUS_NOT_IMPLEMENTED for another), a GET
// answers the node's stored value. True for a SET, its value in *value, for the caller to carry out; false
// with the request's answer in *status.
bool TakeSwitchSet(PCPROPERTY_REQUEST* request, const EndpointNode& node, LONG* value, NTSTATUS* status);

}  // namespace qhda
