/*
 * Answers an EndpointPin's range and format questions with fixed values: ComputeDataRanges
 * succeeds without computing anything, the channel maximum is 0, and each pick or check returns
 * STATUS_NOT_SUPPORTED, leaving the PULONG results unwritten.
 */
#include "stream/endpoint_pin.h"

namespace qhda {

NTSTATUS EndpointPin::ComputeDataRanges() { return STATUS_SUCCESS; }
ULONG EndpointPin::GetMaxChannels() const { return 0; }
NTSTATUS EndpointPin::PickSampleRate(ULONG, ULONG, ULONG, PULONG) const { return STATUS_NOT_SUPPORTED; }
NTSTATUS EndpointPin::PickBitDepth(ULONG, ULONG, PULONG) const { return STATUS_NOT_SUPPORTED; }
NTSTATUS EndpointPin::CheckSampleRate(ULONG, ULONG) const { return STATUS_NOT_SUPPORTED; }
NTSTATUS EndpointPin::CheckBitDepth(ULONG) const { return STATUS_NOT_SUPPORTED; }
NTSTATUS EndpointPin::CheckChannels(ULONG) const { return STATUS_NOT_SUPPORTED; }

}  // namespace qhda
