#include "mfc/format_arg.h"

#include <cstdio>

namespace {

struct Conversion {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    int width = -1;
    int precision = -1;
    int size = 0;                                // -2 hh, -1 h, 0 int, 1 long, 2 long long / I64
    bool wideString = true;
};

void Pad(std::u16string& out, std::u16string_view body, const Conversion& s)
{
    const size_t width = s.width > 0 ? size_t(s.width) : 0;
    if (body.size() >= width) {
        out += body;
    } else if (s.left) {
        out += body;
        out.append(width - body.size(), u' ');
    } else {
        out.append(width - body.size(), u' ');
        out += body;
    }
}

std::u16string Widen(const char* s, size_t n)
{
    std::u16string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(char16_t(static_cast<unsigned char>(s[i])));
    }
    return out;
}

std::string NarrowPattern(const Conversion& s, const char* length, char conversion)
{
    std::string spec = "%";
    if (s.left) spec += '-';
    if (s.plus) spec += '+';
    if (s.space) spec += ' ';
    if (s.alt) spec += '#';
    if (s.zero) spec += '0';
    if (s.width >= 0) spec += std::to_string(s.width);
    if (s.precision >= 0) spec += "." + std::to_string(s.precision);
    spec += length;
    spec += conversion;
    return spec;
}

template <class T>
std::u16string Printf(const std::string& spec, T value)
{
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, spec.c_str(), value);
    return n > 0 ? Widen(buffer, std::min<size_t>(size_t(n), sizeof buffer - 1)) : std::u16string();
}

uint64_t Truncated(uint64_t v, int size)
{
    switch (size) {
    case -2: return uint8_t(v);
    case -1: return uint16_t(v);
    case 0:
    case 1: return uint32_t(v);                  // long is 32 bits on Windows
    default: return v;
    }
}

int64_t TruncatedSigned(uint64_t v, int size)
{
    switch (size) {
    case -2: return int8_t(v);
    case -1: return int16_t(v);
    case 0:
    case 1: return int32_t(v);
    default: return int64_t(v);
    }
}

}  // namespace

std::u16string FormatString(std::u16string_view pattern, std::span<const FormatArg> args)
{
    std::u16string out;
    size_t next = 0;
    auto take = [&]() -> const FormatArg* { return next < args.size() ? &args[next++] : nullptr; };
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char16_t c = pattern[i];
        if (c != u'%') {
            out.push_back(c);
            continue;
        }
        if (++i >= pattern.size()) {
            break;
        }
        Conversion s;
        for (;; ++i) {
            if (i >= pattern.size()) return out;
            const char16_t f = pattern[i];
            if (f == u'-') s.left = true;
            else if (f == u'+') s.plus = true;
            else if (f == u' ') s.space = true;
            else if (f == u'#') s.alt = true;
            else if (f == u'0') s.zero = true;
            else break;
        }
        auto number = [&](int& into) {
            if (i < pattern.size() && pattern[i] == u'*') {
                const FormatArg* a = take();
                into = a ? int(a->kind == FormatArg::Kind::Signed ? a->i : int64_t(a->u)) : 0;
                if (into < 0 && &into == &s.width) {
                    s.left = true;
                    into = -into;
                }
                ++i;
                return;
            }
            while (i < pattern.size() && pattern[i] >= u'0' && pattern[i] <= u'9') {
                into = (into < 0 ? 0 : into) * 10 + (pattern[i] - u'0');
                into = std::min(into, 1000);
                ++i;
            }
        };
        number(s.width);
        if (i < pattern.size() && pattern[i] == u'.') {
            ++i;
            s.precision = 0;
            number(s.precision);
            if (s.precision < 0) s.precision = -1;
        }
        // Size prefixes.
        bool sizeGiven = false;
        for (; i < pattern.size(); ++i) {
            const std::u16string_view rest = pattern.substr(i);
            if (rest.starts_with(u"I64")) { s.size = 2; i += 2; }
            else if (rest.starts_with(u"I32")) { s.size = 0; i += 2; }
            else if (rest[0] == u'I' || rest[0] == u'z' || rest[0] == u'j' || rest[0] == u't') { s.size = 2; }
            else if (rest.starts_with(u"ll")) { s.size = 2; ++i; }
            else if (rest.starts_with(u"hh")) { s.size = -2; ++i; }
            else if (rest[0] == u'h') { s.size = -1; s.wideString = false; }
            else if (rest[0] == u'l' || rest[0] == u'w') { s.size = 1; s.wideString = true; }
            else if (rest[0] == u'L') { }
            else break;
            sizeGiven = true;
        }
        if (i >= pattern.size()) {
            break;
        }
        const char16_t conv = pattern[i];
        if (conv == u'%') {
            out.push_back(u'%');
            continue;
        }
        const FormatArg* a = nullptr;
        switch (conv) {
        case u'd':
        case u'i': {
            a = take();
            const uint64_t raw = !a ? 0 : a->kind == FormatArg::Kind::Signed ? uint64_t(a->i) : a->u;
            const long long v = a && (a->kind == FormatArg::Kind::Signed || a->kind == FormatArg::Kind::Unsigned)
                                    ? TruncatedSigned(raw, s.size) : 0;
            out += Printf(NarrowPattern(s, "ll", 'd'), v);
            break;
        }
        case u'u':
        case u'o':
        case u'x':
        case u'X': {
            a = take();
            const uint64_t raw = !a ? 0 : a->kind == FormatArg::Kind::Signed ? uint64_t(a->i)
                                      : a->kind == FormatArg::Kind::Unsigned ? a->u : 0;
            out += Printf(NarrowPattern(s, "ll", char(conv)), static_cast<unsigned long long>(Truncated(raw, s.size)));
            break;
        }
        case u'c':
        case u'C': {
            a = take();
            const uint64_t raw = !a ? 0 : a->kind == FormatArg::Kind::Signed ? uint64_t(a->i) : a->u;
            const char16_t ch = (conv == u'C' || s.size == -1) ? char16_t(uint8_t(raw)) : char16_t(raw);
            Pad(out, std::u16string_view(&ch, 1), s);
            break;
        }
        case u's':
        case u'S': {
            a = take();
            const bool wide = conv == u's' ? (sizeGiven ? s.wideString : true) : (sizeGiven ? s.wideString : false);
            std::u16string body;
            if (a && a->kind == FormatArg::Kind::Wide && a->ws) {
                body = a->ws;
            } else if (a && a->kind == FormatArg::Kind::Narrow && a->ns) {
                body = Widen(a->ns, std::char_traits<char>::length(a->ns));
            } else {
                body = u"(null)";
            }
            (void)wide;                          // the argument's own type decides; the prefix only documents it
            if (s.precision >= 0 && body.size() > size_t(s.precision)) {
                body.resize(size_t(s.precision));
            }
            Pad(out, body, s);
            break;
        }
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
        case u'a':
        case u'A': {
            a = take();
            const double v = !a ? 0.0 : a->kind == FormatArg::Kind::Real ? a->d
                           : a->kind == FormatArg::Kind::Signed ? double(a->i)
                           : a->kind == FormatArg::Kind::Unsigned ? double(a->u) : 0.0;
            out += Printf(NarrowPattern(s, "", char(conv)), v);
            break;
        }
        case u'p': {
            a = take();
            const uint64_t v = !a ? 0 : a->kind == FormatArg::Kind::Pointer ? uint64_t(reinterpret_cast<uintptr_t>(a->p)) : a->u;
            Conversion p = s;
            p.width = s.width;
            p.precision = 16;
            out += Printf(NarrowPattern(p, "ll", 'X'), static_cast<unsigned long long>(v));
            break;
        }
        default:
            // Unknown conversion (and %n, which would write through an argument): shown as written.
            out.push_back(u'%');
            out.push_back(conv);
            break;
        }
    }
    return out;
}
