#pragma once
// Stand-in: the codec event chain is not built yet; creation gives none and a listener without a chain
// is refused, as the adapter tolerates.
#include "base/ntstatus.h"
#include "base/types.h"

namespace qhda {

class CodecEventChain {
public:
    static CodecEventChain* Create() { return nullptr; }
    static void Destroy(CodecEventChain*) {}
};

}  // namespace qhda
