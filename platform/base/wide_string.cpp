#include "base/wide_string.h"

#include <algorithm>

namespace sim {

size_t WideLength(const WCHAR* text)
{
    if (text == nullptr) {
        return 0;
    }
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

size_t WideLength(const WCHAR* text, size_t maxLength)
{
    if (text == nullptr) {
        return 0;
    }
    size_t length = 0;
    while (length < maxLength && text[length] != 0) {
        ++length;
    }
    return length;
}

bool WideCopy(std::span<WCHAR> dest, std::u16string_view source)
{
    if (dest.empty()) {
        return false;
    }
    const size_t count = std::min(source.size(), dest.size() - 1);
    std::copy_n(source.data(), count, dest.data());
    dest[count] = 0;
    return count == source.size();
}

namespace {

// Latin Extended-A alternates upper/lower in pairs; these ranges give which member of a pair is upper.
struct CasePairRange {
    WCHAR first;
    WCHAR last;
    bool upperIsEven;
};
constexpr CasePairRange kLatinExtendedPairs[] = {
    { .first = 0x0100, .last = 0x0137, .upperIsEven = true },
    { .first = 0x0139, .last = 0x0148, .upperIsEven = false },
    { .first = 0x014A, .last = 0x0177, .upperIsEven = true },
    { .first = 0x0179, .last = 0x017E, .upperIsEven = false },
};

const CasePairRange* FindPairRange(WCHAR c)
{
    for (const CasePairRange& range : kLatinExtendedPairs) {
        if (c >= range.first && c <= range.last) {
            return &range;
        }
    }
    return nullptr;
}

} // namespace

WCHAR UpcaseChar(WCHAR c)
{
    if (c < 0x80) {
        return (c >= u'a' && c <= u'z') ? WCHAR(c - 0x20) : c;
    }
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
        return WCHAR(c - 0x20);
    }
    if (c == 0xFF) {
        return 0x0178;
    }
    if (const CasePairRange* range = FindPairRange(c)) {
        const bool isEven = (c & 1) == 0;
        return isEven == range->upperIsEven ? c : WCHAR(c - 1);
    }
    if ((c >= 0x03B1 && c <= 0x03C1) || (c >= 0x03C3 && c <= 0x03CB)) {
        return WCHAR(c - 0x20);
    }
    if (c >= 0x0430 && c <= 0x044F) {
        return WCHAR(c - 0x20);
    }
    if (c >= 0x0450 && c <= 0x045F) {
        return WCHAR(c - 0x50);
    }
    return c;
}

WCHAR DowncaseChar(WCHAR c)
{
    if (c < 0x80) {
        return (c >= u'A' && c <= u'Z') ? WCHAR(c + 0x20) : c;
    }
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) {
        return WCHAR(c + 0x20);
    }
    if (c == 0x0178) {
        return 0xFF;
    }
    if (const CasePairRange* range = FindPairRange(c)) {
        const bool isEven = (c & 1) == 0;
        // The lower member of a pair directly follows its upper one.
        return isEven == range->upperIsEven ? WCHAR(c + 1) : c;
    }
    if ((c >= 0x0391 && c <= 0x03A1) || (c >= 0x03A3 && c <= 0x03AB)) {
        return WCHAR(c + 0x20);
    }
    if (c >= 0x0410 && c <= 0x042F) {
        return WCHAR(c + 0x20);
    }
    if (c >= 0x0400 && c <= 0x040F) {
        return WCHAR(c + 0x50);
    }
    return c;
}

int WideCompare(std::u16string_view a, std::u16string_view b)
{
    const size_t count = std::min(a.size(), b.size());
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int WideCompareNoCase(std::u16string_view a, std::u16string_view b)
{
    const size_t count = std::min(a.size(), b.size());
    for (size_t i = 0; i < count; ++i) {
        const WCHAR ua = UpcaseChar(a[i]);
        const WCHAR ub = UpcaseChar(b[i]);
        if (ua != ub) {
            return ua < ub ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::u16string WideUpcase(std::u16string_view text)
{
    std::u16string result(text);
    for (WCHAR& c : result) {
        c = UpcaseChar(c);
    }
    return result;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t cp)
{
    if (cp < 0x10000) {
        out += char16_t(cp);
    } else {
        cp -= 0x10000;
        out += char16_t(0xD800 + (cp >> 10));
        out += char16_t(0xDC00 + (cp & 0x3FF));
    }
}

} // namespace

std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::u16string FromUtf8(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        char32_t cp = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1; cp = lead & 0x1F; minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2; cp = lead & 0x0F; minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3; cp = lead & 0x07; minimum = 0x10000;
        } else {
            out += char16_t(kReplacement);
            ++i;
            continue;
        }
        bool valid = i + extra < text.size();
        for (size_t k = 1; valid && k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
            } else {
                cp = (cp << 6) | (next & 0x3F);
            }
        }
        if (!valid || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += char16_t(kReplacement);
            ++i;
            continue;
        }
        AppendUtf16(out, cp);
        i += extra + 1;
    }
    return out;
}

} // namespace sim
