#include "interim/kind1_model.h"

#include "adapter/pool_object.h"
#include "adapter/pool_tags.h"

namespace qhda {

CodecModel* Kind1ModelStandIn::Create(AudioAdapter*) { return NewPoolObject<Kind1ModelStandIn>(NonPagedPool, kTagModel); }

NTSTATUS Kind1ModelStandIn::Init(AudioAdapter* adapter, CodecFunctionGroup* group)
{
    BindTables(adapter, group, nullptr, 0, 0, nullptr, 0, nullptr, 0);
    return STATUS_SUCCESS;
}

NTSTATUS Kind1ModelStandIn::CreateCaptureEndpoint(AudioEndpoint** endpoint, ULONG* index, PDEVICE_OBJECT)
{
    *endpoint = nullptr;
    *index = 5;
    return STATUS_SUCCESS;
}

NTSTATUS Kind1ModelStandIn::CreateRenderEndpoint(AudioEndpoint** endpoint, ULONG* index)
{
    *endpoint = nullptr;
    *index = 0;
    return STATUS_SUCCESS;
}

}  // namespace qhda
