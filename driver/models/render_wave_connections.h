#pragma once
// The render wave filter's connection runs, the same on every kind because the node rows are: with one
// stream, nodes 0 and 1 are the analogue and the digital DAC and node 2 their sum, streaming pin 0 feeding
// the analogue side and pin 2 the digital one; with the mixer, nodes 0 to 4 (volume, mixer, volume, rate
// conversion, DAC) carry the main stream, node 5 is the digital DAC and node 6 sums both. Which runs a
// layout joins, and by which of its bits, is each kind's ConnectionGroup table.
#include "portcls/pc_descriptors.h"
#include "portcls/portcls.h"

namespace qhda {

inline constexpr PCCONNECTION_DESCRIPTOR kWaveAnalogIn[] = { { PCFILTER_NODE, 0, 0, 1 } };
inline constexpr PCCONNECTION_DESCRIPTOR kWaveDigitalIn[] = { { PCFILTER_NODE, 2, 1, 1 } };
inline constexpr PCCONNECTION_DESCRIPTOR kWaveAnalogToSum[] = { { 0, 0, 2, 1 } };
inline constexpr PCCONNECTION_DESCRIPTOR kWaveDigitalToSum[] = { { 1, 0, 2, 2 } };
inline constexpr PCCONNECTION_DESCRIPTOR kWaveSumOut[] = { { 2, 0, PCFILTER_NODE, 1 } };

inline constexpr PCCONNECTION_DESCRIPTOR kWaveMixerChain[] = {
    { PCFILTER_NODE, 0, 0, 1 }, { 0, 0, 1, 1 }, { 1, 0, 2, 1 }, { 2, 0, 3, 1 }, { 3, 0, 4, 1 }, { 4, 0, 6, 1 },
};
inline constexpr PCCONNECTION_DESCRIPTOR kWaveMixerDigital[] = { { PCFILTER_NODE, 2, 5, 1 }, { 5, 0, 6, 2 } };
inline constexpr PCCONNECTION_DESCRIPTOR kWaveMixerOut[] = { { 6, 0, PCFILTER_NODE, 1 } };

}  // namespace qhda
