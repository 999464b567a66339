#include "interim/audio_endpoint.h"

#include "adapter/pool_object.h"
#include "adapter/pool_tags.h"

namespace qhda {

AudioEndpoint* AudioEndpoint::Create(ULONG kind)
{
    auto* endpoint = NewPoolArray<AudioEndpoint>(NonPagedPool, 1, kTagEndpoint);
    if (endpoint != nullptr) {
        endpoint->kind = kind;
        endpoint->enabled = TRUE;
    }
    return endpoint;
}

void AudioEndpoint::Unregister() { ExFreePoolWithTag(this, kTagEndpoint); }

NTSTATUS InstallEndpointSubdevices(AudioEndpoint* endpoint, ULONG, AudioAdapter*)
{
    endpoint->installed = TRUE;
    endpoint->installs++;
    return STATUS_SUCCESS;
}

NTSTATUS RemoveEndpointSubdevices(AudioEndpoint* endpoint, AudioAdapter*)
{
    endpoint->installed = FALSE;
    return STATUS_SUCCESS;
}

}  // namespace qhda
