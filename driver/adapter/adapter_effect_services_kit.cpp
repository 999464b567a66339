// The adapter's side of the microphone-array library path: the library's entry points, bound here and
// nowhere else, and the driver-wide debug tables the requests fill and the capture path reads.
#include <iterator>

#include "adapter/adapter_effect_services.h"
#include "adapter/audio_adapter.h"
#include "adapter/driver_state.h"
#include "effects/mic_array_kit.h"
#include "micarray/mic_array_library.h"
#include "protocol_records.h"

namespace qhda {
namespace {

constexpr MicArrayKitOps kMicArrayKit {
    .open = sim::MicArrayOpen,
    .close = sim::MicArrayClose,
    .stop = sim::MicArrayStop,
    .waveInInit = sim::MicArrayStart,
    .setParam = sim::MicArraySetParam,
    .getParam = sim::MicArrayGetParam,
    .loadParameterFile = sim::MicArrayLoadParameterFile,
    .processWithReference = sim::MicArrayProcessWithReference,
    .processCapture = sim::MicArrayProcessCapture,
};

static_assert(MicArrayDebugTable::kBytes == kMicArrayTableSize, "the effects read the tables the requests fill");
static_assert(MicArrayDebugTable::kCountOffset == kMicArrayCountOffset);

}  // namespace

void* AdapterEffectServices::GetDeviceObject() { return m_adapter->DeviceObject(); }

const MicArrayKitOps* AdapterEffectServices::GetMicArrayKit() { return &kMicArrayKit; }

NTSTATUS AdapterEffectServices::GetMicArrayTable(MicArrayTableKind kind, MicArrayDebugTable* table)
{
    DriverState* state = m_adapter->Driver();
    if (table == nullptr || state == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    MicArrayTable* tables[] = { &state->micArraySetList, &state->micArrayReadList, &state->micArrayResults };
    if (ULONG(kind) >= std::size(tables)) {
        return STATUS_INVALID_PARAMETER;
    }
    MicArrayTable& t = *tables[ULONG(kind)];
    *table = { .lock = &t.lock, .bytes = t.bytes };
    return STATUS_SUCCESS;
}

}  // namespace qhda
