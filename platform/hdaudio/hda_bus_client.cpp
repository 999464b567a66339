// The bus interface's routines: each takes the interface's context, a HdaBusClient, and hands the call
// to the controller.
#include "hdaudio/hda_bus_client.h"

#include "hdaudio/hda_controller.h"

namespace sim {
namespace {

HdaBusClient& Client(PVOID context)
{
    return *static_cast<HdaBusClient*>(context);
}

VOID InterfaceReference(PVOID context)
{
    Client(context).Reference();
}

VOID InterfaceDereference(PVOID context)
{
    Client(context).Dereference();
}

NTSTATUS TransferCodecVerbs(PVOID context, ULONG count, PHDAUDIO_CODEC_TRANSFER transfers,
                            PHDAUDIO_TRANSFER_COMPLETE_CALLBACK callback, PVOID callbackContext)
{
    return Client(context).Controller().TransferCodecVerbs(Client(context), count, transfers, callback, callbackContext);
}

NTSTATUS AllocateCaptureDmaEngine(PVOID context, UCHAR codecAddress, PHDAUDIO_STREAM_FORMAT format, PHANDLE handle,
                                  PHDAUDIO_CONVERTER_FORMAT converterFormat)
{
    if (codecAddress != Client(context).CodecAddress()) {
        return STATUS_INVALID_PARAMETER;
    }
    return Client(context).Controller().AllocateDmaEngine(Client(context), DmaDirection::Capture, format, handle,
                                                          converterFormat);
}

NTSTATUS AllocateRenderDmaEngine(PVOID context, PHDAUDIO_STREAM_FORMAT format, BOOLEAN stripe, PHANDLE handle,
                                 PHDAUDIO_CONVERTER_FORMAT converterFormat)
{
    if (stripe) {
        return STATUS_NOT_SUPPORTED;   // one SDO line: no striping
    }
    return Client(context).Controller().AllocateDmaEngine(Client(context), DmaDirection::Render, format, handle,
                                                          converterFormat);
}

NTSTATUS ChangeBandwidthAllocation(PVOID context, HANDLE handle, PHDAUDIO_STREAM_FORMAT format,
                                   PHDAUDIO_CONVERTER_FORMAT converterFormat)
{
    return Client(context).Controller().ChangeBandwidthAllocation(Client(context), handle, format, converterFormat);
}

NTSTATUS AllocateDmaBuffer(PVOID context, HANDLE handle, SIZE_T size, _MDL** mdl, PSIZE_T allocated, PUCHAR streamId,
                           PULONG fifoSize)
{
    return Client(context).Controller().AllocateDmaBuffer(Client(context), handle, size, mdl, allocated, streamId, fifoSize);
}

NTSTATUS FreeDmaBuffer(PVOID context, HANDLE handle)
{
    return Client(context).Controller().FreeDmaBuffer(Client(context), handle);
}

NTSTATUS FreeDmaEngine(PVOID context, HANDLE handle)
{
    return Client(context).Controller().FreeDmaEngine(Client(context), handle);
}

NTSTATUS SetDmaEngineState(PVOID context, HDAUDIO_STREAM_STATE state, ULONG count, PHANDLE handles)
{
    return Client(context).Controller().SetDmaEngineState(Client(context), state, count, handles);
}

VOID GetWallClockRegister(PVOID context, PULONG* wallClock)
{
    Client(context).Controller().GetWallClockRegister(wallClock);
}

NTSTATUS GetLinkPositionRegister(PVOID context, HANDLE handle, PULONG* position)
{
    return Client(context).Controller().GetLinkPositionRegister(Client(context), handle, position);
}

NTSTATUS RegisterEventCallback(PVOID context, PHDAUDIO_UNSOLICITED_RESPONSE_CALLBACK routine, PVOID callbackContext,
                               PUCHAR tag)
{
    return Client(context).Controller().RegisterEventCallback(Client(context), routine, callbackContext, tag);
}

NTSTATUS UnregisterEventCallback(PVOID context, UCHAR tag)
{
    return Client(context).Controller().UnregisterEventCallback(Client(context), tag);
}

NTSTATUS GetDeviceInformation(PVOID context, PHDAUDIO_DEVICE_INFORMATION information)
{
    return Client(context).Controller().GetDeviceInformation(Client(context), information);
}

VOID GetResourceInformation(PVOID context, PUCHAR codecAddress, PUCHAR functionGroupStartNode)
{
    if (codecAddress != nullptr) {
        *codecAddress = Client(context).CodecAddress();
    }
    if (functionGroupStartNode != nullptr) {
        *functionGroupStartNode = Client(context).FunctionGroupNode();
    }
}

}  // namespace

void HdaBusClient::Fill(HDAUDIO_BUS_INTERFACE* interface)
{
    *interface = {
        .Size = sizeof(HDAUDIO_BUS_INTERFACE),
        .Version = HDAUDIO_BUS_INTERFACE_VERSION,
        .Context = this,
        .InterfaceReference = InterfaceReference,
        .InterfaceDereference = InterfaceDereference,
        .TransferCodecVerbs = TransferCodecVerbs,
        .AllocateCaptureDmaEngine = AllocateCaptureDmaEngine,
        .AllocateRenderDmaEngine = AllocateRenderDmaEngine,
        .ChangeBandwidthAllocation = ChangeBandwidthAllocation,
        .AllocateDmaBuffer = AllocateDmaBuffer,
        .FreeDmaBuffer = FreeDmaBuffer,
        .FreeDmaEngine = FreeDmaEngine,
        .SetDmaEngineState = SetDmaEngineState,
        .GetWallClockRegister = GetWallClockRegister,
        .GetLinkPositionRegister = GetLinkPositionRegister,
        .RegisterEventCallback = RegisterEventCallback,
        .UnregisterEventCallback = UnregisterEventCallback,
        .GetDeviceInformation = GetDeviceInformation,
        .GetResourceInformation = GetResourceInformation,
    };
}

}  // namespace sim
