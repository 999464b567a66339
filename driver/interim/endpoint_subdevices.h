#pragma once
// Stand-in: subdevice installation that only marks the endpoint installed.
#include "base/ntstatus.h"
#include "base/types.h"

namespace qhda {

class AudioAdapter;
struct AudioEndpoint;

NTSTATUS InstallEndpointSubdevices(AudioEndpoint* endpoint, ULONG flags, AudioAdapter* adapter);
NTSTATUS RemoveEndpointSubdevices(AudioEndpoint* endpoint, AudioAdapter* adapter);

}  // namespace qhda
