#include "models/beep_gain_steps.h"

#include <algorithm>

#include "adapter/audio_adapter.h"

namespace qhda {

NTSTATUS LoadBeepGainSteps(AudioAdapter* adapter, PCWSTR name, std::span<LONG> steps, std::span<const LONG> fallback)
{
    LONG read[16] {};
    ULONG length = ULONG(steps.size_bytes());
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (adapter != nullptr && steps.size() <= std::size(read)) {
        status = adapter->ReadRegistryValue(u"Settings\\OEM", name, &length, read);
    }
    if (NT_SUCCESS(status) && length == steps.size_bytes()) {
        std::copy_n(read, steps.size(), steps.begin());
    } else {
        std::copy_n(fallback.begin(), std::min(fallback.size(), steps.size()), steps.begin());
    }
    return status;
}

}  // namespace qhda
