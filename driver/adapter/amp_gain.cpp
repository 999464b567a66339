// Amplifier writes the driver asks for: the request is recorded in the widget's cache and written at once.
#include "adapter/audio_adapter.h"
#include "adapter/codec_function_group.h"
#include "adapter/codec_widget.h"

namespace qhda {

NTSTATUS AudioAdapter::SetAmpGain(const AmpGainRequest& request, ULONG)
{
    if (m_functionGroup == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    CodecWidget* widget = nullptr;
    const NTSTATUS status = m_functionGroup->GetWidget(request.Node, &widget);
    if (!NT_SUCCESS(status) || widget == nullptr) {
        return status;
    }
    (void)widget->CacheAmpGain(request.DirectionMask, request.SideMask, request.Index, request.Gain, request.Mute);
    (void)widget->SetAmpGain(request.DirectionMask, request.SideMask, request.Index, request.Gain, request.Mute);
    return status;
}

NTSTATUS AudioAdapter::GetRenderNodeLevel(CodecWidget*, ULONG, PULONG, PULONG) { return STATUS_UNSUCCESSFUL; }

}  // namespace qhda
