#include "interim/codec_function_group.h"

#include "adapter/audio_adapter.h"
#include "adapter/pool_object.h"
#include "adapter/pool_tags.h"
#include "codec_ids.h"

namespace qhda {

constexpr ULONG kVerbGetSubsystemId = 0xF2000;
constexpr ULONG kVerbGetConfigDefault = 0xF1C00;
constexpr ULONG kVerbSetConfigDefaultByte0 = 0x71C00;

CodecFunctionGroup* CodecFunctionGroup::Create()
{
    return NewPoolObject<CodecFunctionGroup>(NonPagedPool, kTagFunctionGroup);
}

void CodecFunctionGroup::Free(CodecFunctionGroup* group) { DeletePoolObject(group, kTagFunctionGroup); }

NTSTATUS CodecFunctionGroup::SendVerb(ULONG verb, ULONG payload, PULONG response)
{
    HDAUDIO_CODEC_TRANSFER transfer {};
    transfer.Output.Command = ULONG(m_codecAddress) << 28 | ULONG(m_node) << 20 | verb | payload;
    NTSTATUS status = m_adapter->TransferCodecVerbs(1, &transfer, nullptr, nullptr);
    if (NT_SUCCESS(status) && response != nullptr) {
        *response = transfer.Input.Response;
    }
    return status;
}

NTSTATUS CodecFunctionGroup::Init(ULONG vendor, ULONG device, ULONG, UCHAR codecAddress, UCHAR startNode,
                                  AudioAdapter* adapter)
{
    PAGED_CODE();
    m_adapter = adapter;
    m_codecAddress = codecAddress;
    m_node = startNode;
    NTSTATUS status = SendVerb(kVerbGetSubsystemId, 0, &m_subsystemId);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_modelKind = ModelKindForIds(USHORT(vendor), USHORT(device));
    return STATUS_SUCCESS;
}

NTSTATUS CodecFunctionGroup::ReadGroupConfigDefault(PULONG value)
{
    PAGED_CODE();
    return SendVerb(kVerbGetConfigDefault, 0, value);
}

NTSTATUS CodecFunctionGroup::WriteConfigDefaultByte(ULONG byteIndex, UCHAR value)
{
    PAGED_CODE();
    if (byteIndex > 3) {
        return STATUS_INVALID_PARAMETER;
    }
    return SendVerb(kVerbSetConfigDefaultByte0 + (byteIndex << 8), value, nullptr);
}

NTSTATUS CodecFunctionGroup::BuildJackTable()
{
    ++m_jackTableBuilds;
    return STATUS_SUCCESS;
}

}  // namespace qhda
