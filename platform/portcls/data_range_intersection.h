#pragma once
// Data-range intersection as the port does it when a client opens a pin with a range: for each of the
// pin's ranges whose major format, subformat and specifier match the client's (GUID_NULL matches
// anything), the miniport's DataRangeIntersection is asked first, with a size query and then a buffer;
// a miniport that answers STATUS_NOT_IMPLEMENTED gets the port's own audio intersection (the highest
// channel count, depth and rate both ranges allow). The first range that gives a format wins.
#include <vector>

#include "portcls/pc_interfaces.h"

namespace sim {

bool GuidsMatch(const GUID& a, const GUID& b);   // equal, or either is the wildcard
bool RangesMatch(const KSDATARANGE& a, const KSDATARANGE& b);

// The port's own intersection of two audio ranges into KSDATAFORMAT_WAVEFORMATEX (82 bytes).
// STATUS_NO_MATCH when they do not overlap; the size-query and short-buffer rules of the miniport's.
NTSTATUS DefaultAudioIntersection(const KSDATARANGE& client, const KSDATARANGE& own, ULONG bufferLength,
                                  PVOID result, PULONG resultLength);

// Intersects the client's range with the pin's ranges; `format` receives the resulting format.
// STATUS_INVALID_PARAMETER for a pin the filter does not have, STATUS_NO_MATCH when no range gives a
// format (or the first error other than STATUS_NO_MATCH a miniport answered).
NTSTATUS IntersectPinRange(PMINIPORT miniport, const PCFILTER_DESCRIPTOR& filter, ULONG pin,
                           const KSDATARANGE& client, std::vector<BYTE>* format);

// Whether a proposed format fits one of the pin's ranges, as the port checks a pin-create request
// before the miniport sees it: the format's major format, subformat and specifier match a range's
// (GUID_NULL matches anything). The numbers inside a wave format are not compared with the range's
// bounds; the miniport's NewStream accepts or refuses them.
bool FormatFitsPin(const PCFILTER_DESCRIPTOR& filter, ULONG pin, const KSDATAFORMAT& format, ULONG formatSize);

// The wave format inside a KSDATAFORMAT with the WAVEFORMATEX specifier, or null.
const WAVEFORMATEX* WaveFormatOf(const KSDATAFORMAT& format, ULONG formatSize);

}  // namespace sim
