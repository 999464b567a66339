// Stand-in for the jack policy and the input ranges of kinds 4 and 5 until they arrive: no jack is
// followed, every answer is 0, false or success, and SelectOutput only records what it was given. The
// widget power policy (ApplyWidgetPower) is empty meanwhile.
#include "models/codec_model_kind45.h"

namespace qhda {

NTSTATUS CodecModelKind45::HandleJackEvent(ULONG, ULONG, ULONG, ULONG) { return STATUS_SUCCESS; }
ULONG CodecModelKind45::GetRouteState(ULONG, ULONG) { return 0; }
void CodecModelKind45::SelectOutput(ULONG input, ULONG) { m_selectedInput = input; }
BOOLEAN CodecModelKind45::IsPinJackEnabled(ULONG) { return FALSE; }
BOOLEAN CodecModelKind45::GetJackBitPosition(ULONG, ULONG*) { return FALSE; }
NTSTATUS CodecModelKind45::GetMicInputRange(KSPROPERTY_STEPPING_LONG*) { return STATUS_SUCCESS; }
NTSTATUS CodecModelKind45::GetLineInputRange(KSPROPERTY_STEPPING_LONG*) { return STATUS_SUCCESS; }
NTSTATUS CodecModelKind45::GetWaveInputRange(KSPROPERTY_STEPPING_LONG*) { return STATUS_SUCCESS; }

}  // namespace qhda
