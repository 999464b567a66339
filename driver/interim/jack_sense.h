#pragma once
// Stand-in: starting jack sense only counts the start on the function group; the jack routing forward
// does nothing.
#include "base/ntstatus.h"
#include "base/types.h"
#include "kernel/io_types.h"

namespace qhda {

class AudioAdapter;
class CodecFunctionGroup;

NTSTATUS StartJackSense(AudioAdapter* adapter, CodecFunctionGroup* group, PDEVICE_OBJECT deviceContext);
NTSTATUS ForwardJackRouting(AudioAdapter* adapter, ULONG code);

}  // namespace qhda
