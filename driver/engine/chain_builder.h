#pragma once
// Builds the engine's effect chains once, from StreamEngine::Init: which modules exist follows the
// settings; each one is created, given the formats of the rings it sits between and the locks guarding
// them, bound to its rings, appended to its chain and enabled or left disabled, and told the current
// settings. A module that cannot be created or initialised is simply missing. PASSIVE_LEVEL, under the
// engine's request mutex, before any stream runs.
#include "base/ntstatus.h"
#include "effects/effect_classes.h"
#include "engine/stream_engine.h"

namespace qhda {

struct EffectCreatorTable;

// One module the settings ask for, in the order of building, and what became of it.
struct ChainModule {
    const char* role;               // "profile equalizer"
    EffectClass id;
    EffectChainKind chain;
    EffectModule* module;           // null: creation or Init failed
};

class ChainBuilder {
public:
    // With the driver's creators (DriverState's override, else the production table).
    static void Build(StreamEngine* engine);
    static void Build(StreamEngine* engine, const EffectCreatorTable& creators);

    // The modules the engine's settings ask for, in the order of building: how many, of which the first
    // `capacity` are written. PASSIVE_LEVEL.
    static ULONG ListModules(StreamEngine* engine, ChainModule* modules, ULONG capacity);

    // Test seam: puts module in the engine's pointer for slot (none for ModuleSlot::Count) and, for chain 0
    // to 2, appends it to that chain's tail; call it while no pass runs. The engine then owns a chained
    // module; an unchained one stays the caller's.
    static void InstallForTest(StreamEngine* engine, StreamEngine::ModuleSlot slot, EffectModule* module, LONG chain);
    // Empties the three chains under the chain lock, so a pass that is still running sees either the
    // whole chain or none; the modules stay the caller's.
    static void RemoveChainsForTest(StreamEngine* engine);
};

}  // namespace qhda
