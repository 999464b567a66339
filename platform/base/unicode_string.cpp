#include "base/unicode_string.h"

#include <algorithm>
#include <cstring>

#include "base/wide_string.h"

namespace {

constexpr USHORT kMaxUnicodeBytes = sim::kMaxUnicodeStringChars * sizeof(WCHAR);   // 0xFFFE
constexpr USHORT kMaxAnsiBytes = 0xFFFE;

void TerminateIfRoom(UNICODE_STRING& s)
{
    if (s.Buffer != nullptr && s.Length + sizeof(WCHAR) <= s.MaximumLength) {
        s.Buffer[s.Length / sizeof(WCHAR)] = 0;
    }
}

NTSTATUS Append(UNICODE_STRING& dest, std::u16string_view source)
{
    if (source.empty()) {
        return STATUS_SUCCESS;
    }
    const size_t bytes = source.size() * sizeof(WCHAR);
    if (dest.Length + bytes > dest.MaximumLength || dest.Buffer == nullptr) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // memmove: the source may be a part of dest itself.
    std::memmove(reinterpret_cast<BYTE*>(dest.Buffer) + dest.Length, source.data(), bytes);
    dest.Length = USHORT(dest.Length + bytes);
    TerminateIfRoom(dest);
    return STATUS_SUCCESS;
}

} // namespace

VOID RtlInitUnicodeString(PUNICODE_STRING dest, PCWSTR source)
{
    dest->Buffer = const_cast<PWSTR>(source);
    if (source == nullptr) {
        dest->Length = 0;
        dest->MaximumLength = 0;
        return;
    }
    const size_t chars = sim::WideLength(source, sim::kMaxUnicodeStringChars);
    if (chars >= sim::kMaxUnicodeStringChars) {
        dest->Length = kMaxUnicodeBytes - sizeof(WCHAR);
        dest->MaximumLength = kMaxUnicodeBytes;
        return;
    }
    dest->Length = USHORT(chars * sizeof(WCHAR));
    dest->MaximumLength = USHORT(dest->Length + sizeof(WCHAR));
}

VOID RtlInitAnsiString(PANSI_STRING dest, PCSTR source)
{
    dest->Buffer = const_cast<PSTR>(source);
    if (source == nullptr) {
        dest->Length = 0;
        dest->MaximumLength = 0;
        return;
    }
    const size_t chars = strnlen(source, kMaxAnsiBytes);
    if (chars >= kMaxAnsiBytes) {
        dest->Length = kMaxAnsiBytes - 1;
        dest->MaximumLength = kMaxAnsiBytes;
        return;
    }
    dest->Length = USHORT(chars);
    dest->MaximumLength = USHORT(chars + 1);
}

VOID RtlInitEmptyUnicodeString(PUNICODE_STRING dest, PWCHAR buffer, USHORT bufferSizeBytes)
{
    dest->Length = 0;
    dest->MaximumLength = bufferSizeBytes;
    dest->Buffer = buffer;
}

VOID RtlCopyUnicodeString(PUNICODE_STRING dest, PCUNICODE_STRING source)
{
    if (source == nullptr || source->Buffer == nullptr) {
        dest->Length = 0;
        return;
    }
    const USHORT bytes = USHORT(std::min<size_t>(source->Length, dest->MaximumLength) & ~size_t(1));
    std::memmove(dest->Buffer, source->Buffer, bytes);
    dest->Length = bytes;
    TerminateIfRoom(*dest);
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING dest, PCWSTR source)
{
    if (source == nullptr) {
        return STATUS_SUCCESS;
    }
    return Append(*dest, std::u16string_view(source, sim::WideLength(source)));
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING dest, PCUNICODE_STRING source)
{
    return Append(*dest, sim::View(*source));
}

LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive)
{
    const std::u16string_view left = sim::View(*a);
    const std::u16string_view right = sim::View(*b);
    const size_t count = std::min(left.size(), right.size());
    for (size_t i = 0; i < count; ++i) {
        const WCHAR x = caseInsensitive ? sim::UpcaseChar(left[i]) : left[i];
        const WCHAR y = caseInsensitive ? sim::UpcaseChar(right[i]) : right[i];
        if (x != y) {
            return LONG(x) - LONG(y);
        }
    }
    return LONG(left.size()) - LONG(right.size());
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive)
{
    return a->Length == b->Length && RtlCompareUnicodeString(a, b, caseInsensitive) == 0;
}

BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING prefix, PCUNICODE_STRING text, BOOLEAN caseInsensitive)
{
    const std::u16string_view p = sim::View(*prefix);
    const std::u16string_view t = sim::View(*text);
    if (p.size() > t.size()) {
        return FALSE;
    }
    const std::u16string_view head = t.substr(0, p.size());
    return (caseInsensitive ? sim::WideCompareNoCase(p, head) : sim::WideCompare(p, head)) == 0;
}

NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING text)
{
    if (base == 0) {
        base = 10;
    }
    if (base != 2 && base != 8 && base != 10 && base != 16) {
        return STATUS_INVALID_PARAMETER;
    }
    WCHAR digits[33];
    size_t count = 0;
    do {
        digits[count++] = WCHAR(u"0123456789ABCDEF"[value % base]);
        value /= base;
    } while (value != 0);
    if (count * sizeof(WCHAR) > text->MaximumLength || text->Buffer == nullptr) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (size_t i = 0; i < count; ++i) {
        text->Buffer[i] = digits[count - 1 - i];
    }
    text->Length = USHORT(count * sizeof(WCHAR));
    TerminateIfRoom(*text);
    return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING text, ULONG base, PULONG value)
{
    if (base != 0 && base != 2 && base != 8 && base != 10 && base != 16) {
        return STATUS_INVALID_PARAMETER;
    }
    if (value == nullptr) {
        return STATUS_ACCESS_VIOLATION;
    }
    const std::u16string_view s = sim::View(*text);
    size_t i = 0;
    while (i < s.size() && s[i] <= u' ') {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    if (base == 0) {
        base = 10;
        if (i + 1 < s.size() && s[i] == u'0') {
            switch (s[i + 1]) {
            case u'x': base = 16; i += 2; break;
            case u'o': base = 8; i += 2; break;
            case u'b': base = 2; i += 2; break;
            default: break;
            }
        }
    }
    ULONG result = 0;
    for (; i < s.size(); ++i) {
        const WCHAR c = sim::UpcaseChar(s[i]);
        ULONG digit = 0;
        if (c >= u'0' && c <= u'9') {
            digit = ULONG(c - u'0');
        } else if (c >= u'A' && c <= u'F') {
            digit = ULONG(c - u'A' + 10);
        } else {
            break;
        }
        if (digit >= base) {
            break;
        }
        result = result * base + digit;
    }
    *value = negative ? ULONG(0) - result : result;
    return STATUS_SUCCESS;
}

WCHAR RtlUpcaseUnicodeChar(WCHAR c) { return sim::UpcaseChar(c); }
WCHAR RtlDowncaseUnicodeChar(WCHAR c) { return sim::DowncaseChar(c); }
