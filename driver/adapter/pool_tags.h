#pragma once
// One pool tag per kind of object the driver allocates.
#include "kernel/ex_pool.h"

namespace qhda {

constexpr ULONG kTagAdapter = PoolTag("AzCm");       // the adapter and its tables, registry buffers
constexpr ULONG kTagDeviceName = PoolTag("AzMn");    // the physical device name
constexpr ULONG kTagAmpSwitch = PoolTag("Filt");     // value buffers of the external amplifier switch
constexpr ULONG kTagPower = PoolTag("AzPx");
constexpr ULONG kTagFunctionGroup = PoolTag("AzFg");
constexpr ULONG kTagModel = PoolTag("AzVe");
constexpr ULONG kTagModelKind0 = PoolTag("AzaW");    // the model of kind 0 and its temporary widget lists
constexpr ULONG kTagModelKind3 = PoolTag("AzHe");    // the model of kind 3 and its temporary widget lists
constexpr ULONG kTagModelKind45 = PoolTag("AzPe");   // the model of kinds 4 and 5
constexpr ULONG kTagEndpoint = PoolTag("AzAd");
constexpr ULONG kTagEngine = PoolTag("AzAe");
constexpr ULONG kTagQueue = PoolTag("AzQu");        // slot queue headers, slot blocks, queued blocks
constexpr ULONG kTagWidget = PoolTag("AzWd");
constexpr ULONG kTagJack = PoolTag("AzjW");          // jack records and jack event entries
constexpr ULONG kTagTopologyMiniport = PoolTag("AzMx");
constexpr ULONG kTagEventChain = PoolTag("AzLl");     // the codec event chain, its listeners and handler records

}  // namespace qhda
