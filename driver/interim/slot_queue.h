#pragma once
// Stand-in: slot queues are not built yet; every creation gives none, which leaves the queue's feature
// out of service.
#include "base/types.h"

namespace qhda {

class SlotQueue {
public:
    static SlotQueue* Create(ULONG, ULONG) { return nullptr; }
    static void Destroy(SlotQueue*) {}
    void Drain() {}
    bool Empty() const { return true; }
};

}  // namespace qhda
