#pragma once
// Row-pointer tables of the converter's coefficient sets, built on first use and only read afterwards.
#include "effects/dsp/src_filter_designs.h"

// The row pointers of one set: phases of them, each taps floats, 16-byte aligned. The first call builds
// every set's table; concurrent first calls wait for that one build (the converters of several players
// may start at once).
const float* const* SrcCoefficientRows(SrcSet set);
