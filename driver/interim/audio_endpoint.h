#pragma once
// Stand-in: the endpoint fields the adapter reads, and subdevice installation that only marks the
// endpoint installed.
#include "base/ntstatus.h"
#include "base/types.h"

namespace qhda {

class AudioAdapter;
struct EndpointNode;

struct AudioEndpoint {
    ULONG kind;                     // 0-3 rear line out, 4 headphone, 5 line in, ...
    BOOLEAN installed;
    BOOLEAN enabled;
    ULONG forcedHeadphone;
    ULONG speakerOffSwitch;         // the AGC switch
    ULONG pinCount;
    const void* pins[4];
    ULONG installs;                 // how often its subdevices were installed
    ULONG topologyNodeCount;
    EndpointNode* topologyNodes;    // not owned: the test that places the rows keeps them

    static AudioEndpoint* Create(ULONG kind);
    // Removes nothing of the platform: frees the record.
    void Unregister();
};

NTSTATUS InstallEndpointSubdevices(AudioEndpoint* endpoint, ULONG flags, AudioAdapter* adapter);
NTSTATUS RemoveEndpointSubdevices(AudioEndpoint* endpoint, AudioAdapter* adapter);

}  // namespace qhda
