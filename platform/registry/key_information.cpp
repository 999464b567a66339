#include "registry/key_information.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace sim {
namespace {

constexpr ULONG kNoClass = 0xFFFFFFFF;

struct Piece {
    ULONG offset;
    const void* data;
    ULONG size;
};

// Copies the fixed header and the variable pieces, each cut at the buffer's end, and applies the protocol.
template <typename Header>
NTSTATUS Emit(const Header& header, ULONG headerSize, std::span<const Piece> pieces, ULONG total, PVOID buffer,
              ULONG length, PULONG resultLength)
{
    if (resultLength == nullptr) {
        return STATUS_ACCESS_VIOLATION;
    }
    *resultLength = total;
    if (length < headerSize) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (buffer == nullptr) {
        return STATUS_ACCESS_VIOLATION;
    }
    auto* out = static_cast<BYTE*>(buffer);
    std::memcpy(out, &header, headerSize);
    for (const Piece& piece : pieces) {
        if (piece.offset >= length || piece.size == 0) {
            continue;
        }
        std::memcpy(out + piece.offset, piece.data, std::min(piece.size, length - piece.offset));
    }
    return total > length ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

ULONG Bytes(const std::u16string& text) { return ULONG(text.size() * sizeof(WCHAR)); }

} // namespace

NTSTATUS MarshalValueInformation(KEY_VALUE_INFORMATION_CLASS infoClass, const RegistryValue& value, PVOID buffer,
                                 ULONG length, PULONG resultLength)
{
    const ULONG nameBytes = Bytes(value.name);
    const ULONG dataBytes = ULONG(value.data.size());
    switch (infoClass) {
    case KeyValueBasicInformation: {
        constexpr ULONG kHeader = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
        KEY_VALUE_BASIC_INFORMATION header {};
        header.Type = value.type;
        header.NameLength = nameBytes;
        const Piece pieces[] = { { .offset = kHeader, .data = value.name.data(), .size = nameBytes } };
        return Emit(header, kHeader, pieces, kHeader + nameBytes, buffer, length, resultLength);
    }
    case KeyValuePartialInformation: {
        constexpr ULONG kHeader = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
        KEY_VALUE_PARTIAL_INFORMATION header {};
        header.Type = value.type;
        header.DataLength = dataBytes;
        const Piece pieces[] = { { .offset = kHeader, .data = value.data.data(), .size = dataBytes } };
        return Emit(header, kHeader, pieces, kHeader + dataBytes, buffer, length, resultLength);
    }
    case KeyValueFullInformation: {
        constexpr ULONG kHeader = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
        const ULONG dataOffset = FullInformationDataOffset(nameBytes);
        KEY_VALUE_FULL_INFORMATION header {};
        header.Type = value.type;
        header.DataOffset = dataOffset;
        header.DataLength = dataBytes;
        header.NameLength = nameBytes;
        const Piece pieces[] = {
            { .offset = kHeader, .data = value.name.data(), .size = nameBytes },
            { .offset = dataOffset, .data = value.data.data(), .size = dataBytes },
        };
        return Emit(header, kHeader, pieces, dataOffset + dataBytes, buffer, length, resultLength);
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS MarshalKeyInformation(KEY_INFORMATION_CLASS infoClass, const RegistryKeyInfo& key, PVOID buffer,
                               ULONG length, PULONG resultLength)
{
    const ULONG nameBytes = Bytes(key.name);
    switch (infoClass) {
    case KeyBasicInformation: {
        constexpr ULONG kHeader = offsetof(KEY_BASIC_INFORMATION, Name);
        KEY_BASIC_INFORMATION header {};
        header.LastWriteTime.QuadPart = key.lastWriteTime;
        header.NameLength = nameBytes;
        const Piece pieces[] = { { .offset = kHeader, .data = key.name.data(), .size = nameBytes } };
        return Emit(header, kHeader, pieces, kHeader + nameBytes, buffer, length, resultLength);
    }
    case KeyNodeInformation: {
        constexpr ULONG kHeader = offsetof(KEY_NODE_INFORMATION, Name);
        KEY_NODE_INFORMATION header {};
        header.LastWriteTime.QuadPart = key.lastWriteTime;
        header.ClassOffset = kNoClass;
        header.NameLength = nameBytes;
        const Piece pieces[] = { { .offset = kHeader, .data = key.name.data(), .size = nameBytes } };
        return Emit(header, kHeader, pieces, kHeader + nameBytes, buffer, length, resultLength);
    }
    case KeyFullInformation: {
        constexpr ULONG kHeader = offsetof(KEY_FULL_INFORMATION, Class);
        KEY_FULL_INFORMATION header {};
        header.LastWriteTime.QuadPart = key.lastWriteTime;
        header.ClassOffset = kHeader;
        header.SubKeys = key.subkeys;
        header.MaxNameLen = key.maxSubkeyNameBytes;
        header.Values = key.values;
        header.MaxValueNameLen = key.maxValueNameBytes;
        header.MaxValueDataLen = key.maxValueDataBytes;
        return Emit(header, kHeader, std::span<const Piece>(), kHeader, buffer, length, resultLength);
    }
    case KeyNameInformation: {
        constexpr ULONG kHeader = offsetof(KEY_NAME_INFORMATION, Name);
        const ULONG pathBytes = Bytes(key.path);
        KEY_NAME_INFORMATION header {};
        header.NameLength = pathBytes;
        const Piece pieces[] = { { .offset = kHeader, .data = key.path.data(), .size = pathBytes } };
        return Emit(header, kHeader, pieces, kHeader + pathBytes, buffer, length, resultLength);
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

} // namespace sim
