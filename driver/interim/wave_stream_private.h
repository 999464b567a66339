#pragma once
// The wave stream's private interface now comes with the wave stream.
#include "stream/wave_stream_private.h"
