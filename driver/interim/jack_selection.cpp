#include "interim/jack_selection.h"

#include "kernel/dbg_print.h"

namespace qhda {

NTSTATUS SetJackSelection(CodecFunctionGroup* group, ULONG word)
{
    if (group == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    DbgPrint("SetJackSelection 0x%08x\n", unsigned(word));
    return STATUS_SUCCESS;
}

}  // namespace qhda
