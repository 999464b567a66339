#include "portcls/property_dispatcher.h"

#include <algorithm>
#include <cstring>

#include "kernel/ke_irql.h"
#include "kernel/pool.h"
#include "portcls/ks_guids.h"

namespace sim {

namespace {

constexpr ULONG kVerbs = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;

PropertyResult DefaultBasicSupport(const PCPROPERTY_ITEM& item, std::span<BYTE> value)
{
    const ULONG access = (item.Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET)) | KSPROPERTY_TYPE_BASICSUPPORT;
    if (value.empty()) {
        return { STATUS_BUFFER_OVERFLOW, sizeof(KSPROPERTY_DESCRIPTION) };
    }
    if (value.size() >= sizeof(KSPROPERTY_DESCRIPTION)) {
        KSPROPERTY_DESCRIPTION description {};
        description.AccessFlags = access;
        description.DescriptionSize = sizeof(KSPROPERTY_DESCRIPTION);
        description.PropTypeSet.Set = KSPROPTYPESETID_General;
        std::memcpy(value.data(), &description, sizeof description);
        return { STATUS_SUCCESS, sizeof(KSPROPERTY_DESCRIPTION) };
    }
    if (value.size() >= sizeof(ULONG)) {
        std::memcpy(value.data(), &access, sizeof access);
        return { STATUS_SUCCESS, sizeof(ULONG) };
    }
    return { STATUS_BUFFER_TOO_SMALL, sizeof(ULONG) };
}

}  // namespace

const PCAUTOMATION_TABLE* PropertyDispatcher::TableFor(ULONG node, NTSTATUS* status) const
{
    *status = STATUS_SUCCESS;
    if (node == ULONG(-1)) {
        return m_filter.AutomationTable;
    }
    const PCNODE_DESCRIPTOR* descriptor = NodeAt(m_filter, node);
    if (descriptor == nullptr) {
        *status = STATUS_INVALID_PARAMETER;
        return nullptr;
    }
    return descriptor->AutomationTable;
}

PropertyResult PropertyDispatcher::Dispatch(const PropertyCall& call) const
{
    PAGED_CODE();
    NTSTATUS status = STATUS_SUCCESS;
    const PCAUTOMATION_TABLE* table = TableFor(call.node, &status);
    if (!NT_SUCCESS(status)) {
        return { status, 0 };
    }
    if ((call.verb & kVerbs) == 0 || (call.verb & ~(kVerbs | KSPROPERTY_TYPE_TOPOLOGY)) != 0) {
        return { STATUS_INVALID_DEVICE_REQUEST, 0 };
    }
    const PCPROPERTY_ITEM* item = nullptr;
    if (table != nullptr && table->Properties != nullptr) {
        const ULONG stride = table->PropertyItemSize != 0 ? table->PropertyItemSize : ULONG(sizeof(PCPROPERTY_ITEM));
        for (ULONG i = 0; i < table->PropertyCount; ++i) {
            const auto* candidate = reinterpret_cast<const PCPROPERTY_ITEM*>(
                reinterpret_cast<const BYTE*>(table->Properties) + size_t(stride) * i);
            if (candidate->Set != nullptr && *candidate->Set == call.set && candidate->Id == call.id) {
                item = candidate;
                break;
            }
        }
    }
    if (item == nullptr) {
        return { STATUS_NOT_FOUND, 0 };
    }
    const ULONG verb = call.verb & kVerbs;
    if ((item->Flags & verb) == 0 || item->Handler == nullptr) {
        if (verb == KSPROPERTY_TYPE_BASICSUPPORT) {
            return DefaultBasicSupport(*item, call.value);
        }
        return { STATUS_INVALID_DEVICE_REQUEST, 0 };
    }
    PCPROPERTY_REQUEST request {};
    request.MajorTarget = m_miniport;
    request.MinorTarget = call.minorTarget;
    request.Node = call.node;
    request.PropertyItem = item;
    request.Verb = verb;
    request.InstanceSize = ULONG(call.instance.size());
    request.Instance = call.instance.empty() ? nullptr : call.instance.data();
    // Like kernel streaming, the handler works on a system buffer of its own: a SET finds the caller's
    // value in it, a GET or basic support the pool's pattern; only the bytes it reports come back, so a
    // handler that reports bytes it never wrote hands the caller the pattern, not its earlier bytes.
    std::vector<BYTE> buffer(call.value.size(), Pool::kFillPattern);
    if (verb == KSPROPERTY_TYPE_SET) {
        std::copy(call.value.begin(), call.value.end(), buffer.begin());
    }
    request.ValueSize = ULONG(buffer.size());
    request.Value = buffer.empty() ? nullptr : buffer.data();
    request.Irp = nullptr;
    status = item->Handler(&request);
    if (!NT_ERROR(status)) {
        const size_t returned = std::min<size_t>(request.ValueSize, buffer.size());
        std::copy_n(buffer.begin(), returned, call.value.begin());
    }
    return { status, request.ValueSize };
}

PropertyResult PropertyDispatcher::DispatchKs(std::span<BYTE> request, std::span<BYTE> value, PUNKNOWN minorTarget) const
{
    if (request.size() < sizeof(KSPROPERTY)) {
        return { STATUS_BUFFER_TOO_SMALL, 0 };
    }
    KSPROPERTY property;
    std::memcpy(&property, request.data(), sizeof property);
    PropertyCall call { .set = property.Set, .id = property.Id, .verb = property.Flags, .value = value,
                        .minorTarget = minorTarget };
    size_t header = sizeof(KSPROPERTY);
    if ((property.Flags & KSPROPERTY_TYPE_TOPOLOGY) != 0) {
        if (request.size() < sizeof(KSNODEPROPERTY)) {
            return { STATUS_BUFFER_TOO_SMALL, 0 };
        }
        KSNODEPROPERTY node;
        std::memcpy(&node, request.data(), sizeof node);
        call.node = node.NodeId;
        header = sizeof(KSNODEPROPERTY);
    }
    call.instance = request.subspan(header);
    return Dispatch(call);
}

PropertyResult PropertyDispatcher::NodeChannel(ULONG node, const GUID& set, ULONG id, ULONG verb, LONG channel,
                                               std::span<BYTE> value) const
{
    KSNODEPROPERTY_AUDIO_CHANNEL request {};
    request.NodeProperty.Property.Set = set;
    request.NodeProperty.Property.Id = id;
    request.NodeProperty.Property.Flags = verb | KSPROPERTY_TYPE_TOPOLOGY;
    request.NodeProperty.NodeId = node;
    request.Channel = channel;
    return DispatchKs({ reinterpret_cast<BYTE*>(&request), sizeof request }, value);
}

}  // namespace sim
