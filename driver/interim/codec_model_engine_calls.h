#pragma once
// Stand-in for the codec-model operations the engine's capture path calls, until the codec-model
// interface brings them: every model allows capture processing and has no automatic boost.
#include "base/types.h"

namespace qhda {

class CodecModel;

inline BOOLEAN AllowsCaptureProcessing(CodecModel*) { return TRUE; }
inline void SetAutoBoostMode(CodecModel*, ULONG) {}

}  // namespace qhda
