#include "stream/stream_engine.h"
#include "interim/wave_stream_private.h"
