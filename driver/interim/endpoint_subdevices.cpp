#include "interim/endpoint_subdevices.h"

#include "stream/audio_endpoint.h"

namespace qhda {

NTSTATUS InstallEndpointSubdevices(AudioEndpoint* endpoint, ULONG, AudioAdapter*)
{
    endpoint->installed = 1;
    endpoint->installs++;
    return STATUS_SUCCESS;
}

NTSTATUS RemoveEndpointSubdevices(AudioEndpoint* endpoint, AudioAdapter*)
{
    endpoint->installed = 0;
    return STATUS_SUCCESS;
}

}  // namespace qhda
