#include "kernel/io_rtl_string.h"

#include <cstring>
#include <string>

#include "kernel/ex_pool.h"

namespace sim {
NTSTATUS AllocateUnicodeString(std::u16string_view text, PUNICODE_STRING out)
{
    *out = {};
    if (text.size() > kMaxUnicodeStringChars) {
        return STATUS_NAME_TOO_LONG;
    }
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, (text.size() + 1) * sizeof(WCHAR), kStringPoolTag));
    if (!buffer) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
    buffer[text.size()] = 0;
    out->Buffer = buffer;
    out->Length = USHORT(text.size() * sizeof(WCHAR));
    out->MaximumLength = USHORT(out->Length + sizeof(WCHAR));
    return STATUS_SUCCESS;
}
}  // namespace sim

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString, PCANSI_STRING SourceString,
                                      BOOLEAN AllocateDestinationString)
{
    std::string_view source = sim::View(*SourceString);
    std::u16string wide(source.begin(), source.end());
    for (size_t i = 0; i < source.size(); ++i) {
        wide[i] = char16_t(UCHAR(source[i]));
    }
    if (AllocateDestinationString) {
        return sim::AllocateUnicodeString(wide, DestinationString);
    }
    if (wide.size() * sizeof(WCHAR) > DestinationString->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(DestinationString->Buffer, wide.data(), wide.size() * sizeof(WCHAR));
    DestinationString->Length = USHORT(wide.size() * sizeof(WCHAR));
    if (DestinationString->Length + sizeof(WCHAR) <= DestinationString->MaximumLength) {
        DestinationString->Buffer[wide.size()] = 0;
    }
    return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString, PCUNICODE_STRING SourceString,
                                      BOOLEAN AllocateDestinationString)
{
    std::u16string_view source = sim::View(*SourceString);
    std::string narrow(source.size(), '\0');
    for (size_t i = 0; i < source.size(); ++i) {
        narrow[i] = source[i] <= 0xFF ? char(source[i]) : '?';
    }
    if (AllocateDestinationString) {
        *DestinationString = {};
        auto* buffer = static_cast<PSTR>(ExAllocatePoolWithTag(PagedPool, narrow.size() + 1, sim::kStringPoolTag));
        if (!buffer) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::memcpy(buffer, narrow.data(), narrow.size());
        buffer[narrow.size()] = 0;
        DestinationString->Buffer = buffer;
        DestinationString->Length = USHORT(narrow.size());
        DestinationString->MaximumLength = USHORT(narrow.size() + 1);
        return STATUS_SUCCESS;
    }
    if (narrow.size() > DestinationString->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(DestinationString->Buffer, narrow.data(), narrow.size());
    DestinationString->Length = USHORT(narrow.size());
    if (narrow.size() < DestinationString->MaximumLength) {
        DestinationString->Buffer[narrow.size()] = 0;
    }
    return STATUS_SUCCESS;
}

NTSTATUS RtlDuplicateUnicodeString(ULONG, PCUNICODE_STRING StringIn, PUNICODE_STRING StringOut)
{
    if (!StringIn || !StringOut) {
        return STATUS_INVALID_PARAMETER;
    }
    return sim::AllocateUnicodeString(sim::View(*StringIn), StringOut);
}

void RtlFreeUnicodeString(PUNICODE_STRING UnicodeString)
{
    if (UnicodeString && UnicodeString->Buffer) {
        ExFreePoolWithTag(UnicodeString->Buffer, sim::kStringPoolTag);
        *UnicodeString = {};
    }
}

void RtlFreeAnsiString(PANSI_STRING AnsiString)
{
    if (AnsiString && AnsiString->Buffer) {
        ExFreePoolWithTag(AnsiString->Buffer, sim::kStringPoolTag);
        *AnsiString = {};
    }
}
