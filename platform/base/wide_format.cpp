#include "base/wide_format.h"

#include <cstring>
#include <string_view>

#include "base/wide_string.h"

namespace sim {
namespace {

// Writes into a fixed span and counts what did not fit, so one pass serves both forms.
class SpanSink {
public:
    explicit SpanSink(std::span<WCHAR> dest) : m_dest(dest) {}
    void Put(WCHAR c)
    {
        if (m_length + 1 < m_dest.size()) {
            m_dest[m_length++] = c;
        } else {
            m_truncated = true;
        }
    }
    FormatResult Finish()
    {
        if (!m_dest.empty()) {
            m_dest[m_length] = 0;
        } else {
            m_truncated = true;
        }
        return { .length = m_length, .truncated = m_truncated };
    }

private:
    std::span<WCHAR> m_dest;
    size_t m_length = 0;
    bool m_truncated = false;
};

class StringSink {
public:
    void Put(WCHAR c) { m_text += c; }
    std::u16string Take() { return std::move(m_text); }

private:
    std::u16string m_text;
};

enum class Length { Default, Short, Long, LongLong };

struct Spec {
    bool leftAlign = false;
    bool zeroPad = false;
    int width = 0;
    int precision = -1;
    Length length = Length::Default;
};

template <typename Sink>
void PutPadded(Sink& sink, const Spec& spec, std::u16string_view body, std::u16string_view prefix = {})
{
    const size_t total = prefix.size() + body.size();
    const size_t pad = spec.width > 0 && size_t(spec.width) > total ? size_t(spec.width) - total : 0;
    if (!spec.leftAlign && !spec.zeroPad) {
        for (size_t i = 0; i < pad; ++i) sink.Put(u' ');
    }
    for (WCHAR c : prefix) sink.Put(c);
    if (!spec.leftAlign && spec.zeroPad) {
        for (size_t i = 0; i < pad; ++i) sink.Put(u'0');
    }
    for (WCHAR c : body) sink.Put(c);
    if (spec.leftAlign) {
        for (size_t i = 0; i < pad; ++i) sink.Put(u' ');
    }
}

template <typename Sink>
void PutNumber(Sink& sink, Spec spec, ULONGLONG magnitude, bool negative, unsigned base, bool upper)
{
    WCHAR digits[24];
    size_t count = 0;
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        digits[count++] = WCHAR(alphabet[magnitude % base]);
        magnitude /= base;
    } while (magnitude != 0);
    std::u16string body;
    if (spec.precision >= 0) {
        spec.zeroPad = false;       // a precision sets the minimum digit count; '0' is ignored with it
        for (size_t i = count; i < size_t(spec.precision); ++i) body += u'0';
        if (spec.precision == 0 && count == 1 && digits[0] == u'0') count = 0;
    }
    while (count > 0) body += digits[--count];
    PutPadded(sink, spec, body, negative ? std::u16string_view(u"-") : std::u16string_view());
}

LONGLONG SignedArg(va_list& args, Length length)
{
    switch (length) {
    case Length::LongLong: return va_arg(args, long long);
    case Length::Short: return SHORT(va_arg(args, int));
    default: return va_arg(args, int);      // 'l' is LONG, 32 bits, as the caller's ABI passes it
    }
}

ULONGLONG UnsignedArg(va_list& args, Length length)
{
    switch (length) {
    case Length::LongLong: return va_arg(args, unsigned long long);
    case Length::Short: return USHORT(va_arg(args, unsigned int));
    default: return va_arg(args, unsigned int);
    }
}

template <typename Sink>
void FormatInto(Sink& sink, const WCHAR* format, va_list& args)
{
    if (format == nullptr) {
        return;
    }
    for (const WCHAR* p = format; *p != 0; ++p) {
        if (*p != u'%') {
            sink.Put(*p);
            continue;
        }
        const WCHAR* start = p++;
        Spec spec;
        for (;; ++p) {
            if (*p == u'-') spec.leftAlign = true;
            else if (*p == u'0') spec.zeroPad = true;
            else if (*p == u'+' || *p == u' ' || *p == u'#') continue;
            else break;
        }
        if (*p == u'*') {
            const int width = va_arg(args, int);
            spec.leftAlign = spec.leftAlign || width < 0;
            spec.width = width < 0 ? -width : width;
            ++p;
        } else {
            while (*p >= u'0' && *p <= u'9' && spec.width < 100000) spec.width = spec.width * 10 + (*p++ - u'0');
        }
        if (*p == u'.') {
            ++p;
            spec.precision = 0;
            if (*p == u'*') {
                spec.precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9' && spec.precision < 100000) {
                    spec.precision = spec.precision * 10 + (*p++ - u'0');
                }
            }
        }
        if (*p == u'h') {
            spec.length = Length::Short;
            ++p;
        } else if (*p == u'l' && p[1] == u'l') {
            spec.length = Length::LongLong;
            p += 2;
        } else if (*p == u'l' || *p == u'w') {
            spec.length = Length::Long;
            ++p;
        } else if (*p == u'I' && p[1] == u'6' && p[2] == u'4') {
            spec.length = Length::LongLong;
            p += 3;
        }
        switch (*p) {
        case u'%':
            sink.Put(u'%');
            break;
        case u'd':
        case u'i': {
            const LONGLONG value = SignedArg(args, spec.length);
            const ULONGLONG magnitude = value < 0 ? ULONGLONG(0) - ULONGLONG(value) : ULONGLONG(value);
            PutNumber(sink, spec, magnitude, value < 0, 10, false);
            break;
        }
        case u'u':
            PutNumber(sink, spec, UnsignedArg(args, spec.length), false, 10, false);
            break;
        case u'x':
        case u'X':
            PutNumber(sink, spec, UnsignedArg(args, spec.length), false, 16, *p == u'X');
            break;
        case u'p': {
            Spec pointer { .zeroPad = true, .width = 16 };
            PutNumber(sink, pointer, ULONGLONG(reinterpret_cast<uintptr_t>(va_arg(args, void*))), false, 16, true);
            break;
        }
        case u'c': {
            const WCHAR c = spec.length == Length::Short ? WCHAR(static_cast<unsigned char>(va_arg(args, int)))
                                                         : WCHAR(va_arg(args, int));
            PutPadded(sink, spec, std::u16string_view(&c, 1));
            break;
        }
        case u'C': {
            const WCHAR c = WCHAR(static_cast<unsigned char>(va_arg(args, int)));
            PutPadded(sink, spec, std::u16string_view(&c, 1));
            break;
        }
        case u's':
        case u'S': {
            // 's' is wide unless 'h' says narrow; 'S' is narrow unless 'l' says wide.
            const bool narrow = (*p == u's') ? spec.length == Length::Short : spec.length != Length::Long;
            spec.zeroPad = false;
            if (narrow) {
                const char* text = va_arg(args, const char*);
                std::string_view view = text != nullptr ? std::string_view(text) : std::string_view("(null)");
                std::u16string wide = FromUtf8(view);
                if (spec.precision >= 0 && wide.size() > size_t(spec.precision)) wide.resize(size_t(spec.precision));
                PutPadded(sink, spec, wide);
            } else {
                const WCHAR* text = va_arg(args, const WCHAR*);
                std::u16string_view view = text != nullptr ? std::u16string_view(text) : std::u16string_view(u"(null)");
                if (spec.precision >= 0 && view.size() > size_t(spec.precision)) view = view.substr(0, size_t(spec.precision));
                PutPadded(sink, spec, view);
            }
            break;
        }
        default:
            // Not a conversion we know: keep the text so the mistake is visible in the output.
            for (const WCHAR* q = start; q <= p && *q != 0; ++q) sink.Put(*q);
            if (*p == 0) return;
            break;
        }
    }
}

// va_list is an array type on this ABI: the helpers take a reference to a local copy.
template <typename Sink>
void Format(Sink& sink, const WCHAR* format, va_list args)
{
    va_list local;
    va_copy(local, args);
    FormatInto(sink, format, local);
    va_end(local);
}

} // namespace

FormatResult FormatWideV(std::span<WCHAR> dest, const WCHAR* format, va_list args)
{
    SpanSink sink(dest);
    Format(sink, format, args);
    return sink.Finish();
}

FormatResult FormatWide(std::span<WCHAR> dest, const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    const FormatResult result = FormatWideV(dest, format, args);
    va_end(args);
    return result;
}

std::u16string FormatWideStringV(const WCHAR* format, va_list args)
{
    StringSink sink;
    Format(sink, format, args);
    return sink.Take();
}

std::u16string FormatWideString(const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string text = FormatWideStringV(format, args);
    va_end(args);
    return text;
}

} // namespace sim

NTSTATUS RtlStringCchPrintfW(PWSTR dest, size_t cchDest, PCWSTR format, ...)
{
    if (dest == nullptr || cchDest == 0 || cchDest > sim::kStringSafeMaxChars) {
        return STATUS_INVALID_PARAMETER;
    }
    if (format == nullptr) {
        dest[0] = 0;
        return STATUS_INVALID_PARAMETER;
    }
    va_list args;
    va_start(args, format);
    const sim::FormatResult result = sim::FormatWideV(std::span<WCHAR>(dest, cchDest), format, args);
    va_end(args);
    return result.truncated ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}
