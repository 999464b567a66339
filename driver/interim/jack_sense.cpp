#include "interim/jack_sense.h"

#include "adapter/codec_function_group.h"
#include "kernel/ke_irql.h"

namespace qhda {

NTSTATUS StartJackSense(AudioAdapter*, CodecFunctionGroup* group, PDEVICE_OBJECT deviceContext)
{
    PAGED_CODE();
    if (deviceContext == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    group->NoteJackSenseStart();
    return STATUS_SUCCESS;
}

NTSTATUS ForwardJackRouting(AudioAdapter*, ULONG) { return STATUS_SUCCESS; }

}  // namespace qhda
