/*
 * Carries out a converter write left to the worker thread in two separate steps: one records the
 * converter's idle flag, the other sends its stream id to the widget.
 */
#include "models/deferred_converter_write.h"

#include "codec/codec_function_group.h"
#include "codec/codec_widget.h"
#include "codec/deferred_widget_write.h"
#include "kernel/wdm.h"

namespace qhda {
namespace {

constexpr ULONG kFlagStopped = 0x1;
constexpr ULONG kFlagWriteStreamId = 0x2;

}  // namespace

bool SetConverterIdle(std::span<const ULONG> nodes, ULONG* flags, const DeferredWidgetWrite& request)
{
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i] == request.Node) {
            // nodes and flags run in parallel, so flags needs an entry for each node; the first
            // match wins.
            flags[i] = (request.Flags & kFlagStopped) != 0 ? 1 : 0;
            return true;
        }
    }
    return false;
}

NTSTATUS WriteDeferredStreamId(CodecFunctionGroup* group, const DeferredWidgetWrite& request)
{
    if ((request.Flags & kFlagWriteStreamId) == 0) {
        return STATUS_SUCCESS;
    }
    CodecWidget* widget = nullptr;
    if (group == nullptr || !NT_SUCCESS(group->GetWidget(request.Node, &widget)) || widget == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // The id is the top byte: flags 0x05000002 write stream 5, and 0x00000002 writes stream 0.
    const ULONG stream = request.Flags >> 24;
    auto* lock = static_cast<PKSPIN_LOCK>(request.Data);
    if (lock == nullptr) {
        return widget->SetStreamId(stream);
    }
    KIRQL irql;
    KeAcquireSpinLock(lock, &irql);
    const NTSTATUS status = widget->SetStreamId(stream);
    KeReleaseSpinLock(lock, irql);
    return status;
}

}  // namespace qhda
