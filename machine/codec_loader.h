#pragma once
// The machine's standard codec loader: reads a codec file, attaches the codec to the machine's HD Audio
// controller, names the function after the codec's ids as the bus driver does
// (HDAUDIO\FUNC_01&VEN_vvvv&DEV_dddd&SUBSYS_ssssssss&REV_rrrr\...) and answers IRP_MN_QUERY_INTERFACE on the
// function's bus device with the controller's bus interface.
#include "machine/machine.h"

namespace sim {

CodecLoader StandardCodecLoader();

// The function's instance id for a codec of these ids.
std::u16string FunctionInstanceId(USHORT vendorId, USHORT deviceId, ULONG subsystemId, ULONG revisionId);

}  // namespace sim
