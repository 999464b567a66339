#pragma once
// What the driver keeps for all its devices, in a record attached to the driver object: the port-class
// unload routine it replaced, the interface and file names, the link names the interface registration
// filled in, and the codec-model factory rows (the production rows unless a test installs its own).
#include "adapter/pool_tags.h"
#include "base/unicode_string.h"
#include "kernel/io_types.h"
#include "kernel/ke_types.h"

namespace qhda {

class AudioAdapter;
class CodecModel;
class ExternalAudioBridge;
struct EffectCreatorTable;
struct InterimPlan;

// Interfaces in registration order; MicMuteInterface (no class) follows in the name table.
enum class PrivateName : ULONG { IntAzAud, Pelorin, Orvenza, MicMute, Count, None = Count };
constexpr ULONG kRegisteredInterfaces = 3;

struct ModelFactoryRow {
    LONG kind;
    // Allocates and constructs the kind's model; null when out of memory.
    CodecModel* (*create)(AudioAdapter* adapter);
    // The pool tag the model was allocated with; teardown frees it with the same.
    ULONG tag = kTagModel;
};

// One of the microphone-array processing's driver-wide tables (the set list, the read list, the
// results). The requests write and read it whole under its lock; the capture path reads the lists and
// fills the results.
constexpr ULONG kMicArrayTableSize = 400;
struct MicArrayTable {
    KSPIN_LOCK lock;
    BYTE bytes[kMicArrayTableSize];
};

struct DriverState {
    PDRIVER_UNLOAD portClsUnload;
    UNICODE_STRING references[kRegisteredInterfaces];
    UNICODE_STRING fileNames[ULONG(PrivateName::Count)];
    UNICODE_STRING globalLink;
    UNICODE_STRING links[kRegisteredInterfaces];     // pool strings from IoRegisterDeviceInterface
    const ModelFactoryRow* modelRows;                // null: the production rows
    ULONG modelRowCount;
    const InterimPlan* plan;                         // null: the stand-ins' defaults
    const EffectCreatorTable* effectCreators;        // null: the production creators
    NTSTATUS (*createBridge)(ExternalAudioBridge** bridge);   // null: the production bridge
    volatile LONG bridgeCaptureRestart;              // a render bridge pin's overrun restarts the capture pin
    MicArrayTable micArraySetList;
    MicArrayTable micArrayReadList;
    MicArrayTable micArrayResults;
};

DriverState* GetDriverState(PDRIVER_OBJECT driver);

// Replaces the factory rows (and the stand-ins' plan) of a loaded driver; the tables must outlive it.
void SetModelFactoryOverride(PDRIVER_OBJECT driver, const ModelFactoryRow* rows, ULONG count, const InterimPlan* plan);
// Replaces the effect creators that the next stream engines of a loaded driver build their chains with
// (recording doubles, failing creators, none at all); the table must outlive the driver.
void SetEffectCreatorOverride(PDRIVER_OBJECT driver, const EffectCreatorTable* creators);
// Replaces the external audio bridge the next stream engines of a loaded driver create (a recording double).
void SetBridgeFactoryOverride(PDRIVER_OBJECT driver, NTSTATUS (*create)(ExternalAudioBridge** bridge));

}  // namespace qhda
