#pragma once
// The create operation of every effect class, by EffectClass. A null entry, like a creator that fails,
// leaves that module missing. The driver uses kEffectCreators unless DriverState names another table.
#include "base/ntstatus.h"
#include "effects/effect_classes.h"
#include "effects/effect_host.h"

class EffectModule;

namespace qhda {

// On success *slot holds a new module of the class, built from the host's pool.
using EffectCreator = NTSTATUS (*)(EffectHost& host, EffectModule** slot);

struct EffectCreatorTable {
    EffectCreator create[size_t(EffectClass::Count)];
};

extern const EffectCreatorTable kEffectCreators;
// Creates nothing: the engine runs without effects.
extern const EffectCreatorTable kNoEffectCreators;

}  // namespace qhda
