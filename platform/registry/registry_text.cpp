#include "registry/registry_text.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/wide_string.h"
#include "registry/registry_path.h"

namespace sim {
namespace {

constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";

struct StagedValue {
    std::u16string name;
    ULONG type;
    std::vector<BYTE> data;
};
struct StagedKey {
    std::u16string ntPath;
    std::vector<StagedValue> values;
};

class ParseError {
public:
    ParseError(ULONG line, std::string what) : line(line), message(std::move(what)) {}
    ULONG line;
    std::string message;
};

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool EqualNoCaseAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
    }
    return true;
}

int Hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A quoted string starting at text[pos] == '"'; pos ends after the closing quote.
std::u16string ParseQuoted(std::string_view text, size_t& pos, ULONG line)
{
    std::string raw;
    ++pos;
    while (true) {
        if (pos >= text.size()) {
            throw ParseError(line, "unterminated string");
        }
        const char c = text[pos++];
        if (c == '"') {
            break;
        }
        if (c != '\\') {
            raw += c;
            continue;
        }
        if (pos >= text.size()) {
            throw ParseError(line, "unterminated string");
        }
        switch (text[pos++]) {
        case '\\': raw += '\\'; break;
        case '"': raw += '"'; break;
        case 'n': raw += '\n'; break;
        case 'r': raw += '\r'; break;
        case 't': raw += '\t'; break;
        default: throw ParseError(line, std::string("unknown escape \\") + text[pos - 1] + " in string");
        }
    }
    return FromUtf8(raw);
}

std::vector<BYTE> ParseHexList(std::string_view text, ULONG line)
{
    std::vector<BYTE> bytes;
    text = Trim(text);
    if (text.empty()) {
        return bytes;
    }
    size_t pos = 0;
    while (true) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        if (pos >= text.size()) {
            throw ParseError(line, "hex data ends with a comma");
        }
        const int high = pos < text.size() ? Hex(text[pos]) : -1;
        const int low = pos + 1 < text.size() ? Hex(text[pos + 1]) : -1;
        if (high < 0 || low < 0) {
            throw ParseError(line, "expected two hex digits in hex data at \"" + std::string(text.substr(pos, 8)) + "\"");
        }
        bytes.push_back(BYTE(high * 16 + low));
        pos += 2;
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        if (pos == text.size()) {
            return bytes;
        }
        if (text[pos] != ',') {
            throw ParseError(line, "expected ',' between hex bytes");
        }
        ++pos;
    }
}

std::vector<BYTE> Utf16Bytes(std::u16string_view text, bool terminate)
{
    std::vector<BYTE> bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        bytes.push_back(BYTE(c & 0xFF));
        bytes.push_back(BYTE(c >> 8));
    }
    if (terminate) {
        bytes.push_back(0);
        bytes.push_back(0);
    }
    return bytes;
}

StagedValue ParseValueLine(std::string_view text, ULONG line)
{
    StagedValue value;
    size_t pos = 0;
    if (text[0] == '@') {
        pos = 1;
    } else if (text[0] == '"') {
        value.name = ParseQuoted(text, pos, line);
    } else {
        throw ParseError(line, "expected a section [ROOT\\path], a value \"name\"=... or @=...");
    }
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    if (pos >= text.size() || text[pos] != '=') {
        throw ParseError(line, "expected '=' after the value name");
    }
    const std::string_view data = Trim(text.substr(pos + 1));
    if (!data.empty() && data[0] == '"') {
        size_t end = 0;
        const std::u16string s = ParseQuoted(data, end, line);
        if (!Trim(data.substr(end)).empty()) {
            throw ParseError(line, "unexpected text after the string");
        }
        value.type = REG_SZ;
        value.data = Utf16Bytes(s, true);
        return value;
    }
    if (data.size() >= 6 && EqualNoCaseAscii(data.substr(0, 6), "dword:")) {
        const std::string_view digits = data.substr(6);
        if (digits.empty() || digits.size() > 8) {
            throw ParseError(line, "dword needs 1 to 8 hex digits");
        }
        ULONG number = 0;
        for (char c : digits) {
            if (Hex(c) < 0) throw ParseError(line, "dword needs 1 to 8 hex digits");
            number = number * 16 + ULONG(Hex(c));
        }
        value.type = REG_DWORD;
        value.data = { BYTE(number), BYTE(number >> 8), BYTE(number >> 16), BYTE(number >> 24) };
        return value;
    }
    if (data.size() >= 4 && EqualNoCaseAscii(data.substr(0, 4), "hex:")) {
        value.type = REG_BINARY;
        value.data = ParseHexList(data.substr(4), line);
        return value;
    }
    if (data.size() >= 4 && EqualNoCaseAscii(data.substr(0, 4), "hex(")) {
        const size_t close = data.find("):");
        if (close == std::string_view::npos || close == 4 || close > 12) {
            throw ParseError(line, "expected hex(type):bytes with the type in 1 to 8 hex digits");
        }
        ULONG type = 0;
        for (char c : data.substr(4, close - 4)) {
            if (Hex(c) < 0) throw ParseError(line, "expected hex(type):bytes with the type in 1 to 8 hex digits");
            type = type * 16 + ULONG(Hex(c));
        }
        value.type = type;
        value.data = ParseHexList(data.substr(close + 2), line);
        return value;
    }
    if (data == "-") {
        throw ParseError(line, "deleting a value (=-) is not supported here");
    }
    throw ParseError(line, "expected value data: \"string\", dword:, hex: or hex(type):");
}

std::u16string ParseSection(std::string_view text, ULONG line, const RegistryStore& store)
{
    if (text.back() != ']') {
        throw ParseError(line, "section has no closing ']'");
    }
    std::string_view path = text.substr(1, text.size() - 2);
    if (!path.empty() && path[0] == '-') {
        throw ParseError(line, "deleting a key ([-...]) is not supported here");
    }
    const std::u16string widePath = FromUtf8(path);
    RegistryComponents components;
    if (!path.empty() && path[0] == '\\') {
        if (!NT_SUCCESS(SplitNtPath(widePath, &components))) {
            throw ParseError(line, "bad NT path \"" + std::string(path) + "\"");
        }
        return JoinNtPath(components);
    }
    RegistryRoot root;
    std::u16string_view rest;
    if (SplitWin32Path(widePath, &root, &rest)) {
        if (!NT_SUCCESS(SplitRelativePath(rest, &components))) {
            throw ParseError(line, "bad key path \"" + std::string(path) + "\" (empty key name)");
        }
        return store.NtPathOf(root, rest);
    }
    const std::string_view rootName = path.substr(0, path.find('\\'));
    throw ParseError(line, "unknown root \"" + std::string(rootName) + "\"");
}

std::vector<StagedKey> Parse(std::string_view text, const RegistryStore& store)
{
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    std::vector<StagedKey> keys;
    bool sawHeader = false;
    ULONG lineNumber = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        // One logical line: a trailing backslash continues it on the next physical line.
        const ULONG startLine = ++lineNumber;
        std::string logical;
        while (true) {
            const size_t end = text.find('\n', pos);
            std::string_view physical = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
            pos = end == std::string_view::npos ? text.size() : end + 1;
            const std::string_view trimmed = Trim(physical);
            const bool opensLine = logical.empty() && !trimmed.empty() && (trimmed.front() == '[' || trimmed.front() == ';');
            const bool continues = !trimmed.empty() && trimmed.back() == '\\' && !opensLine && pos < text.size();
            if (continues) {
                logical.append(trimmed.substr(0, trimmed.size() - 1));
                ++lineNumber;
                continue;
            }
            logical.append(trimmed);
            break;
        }
        const std::string_view line = Trim(logical);
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (!sawHeader) {
            if (line != kHeader5 && line != kHeader4) {
                throw ParseError(startLine, "expected the header \"" + std::string(kHeader5) + "\" or \"REGEDIT4\"");
            }
            sawHeader = true;
            continue;
        }
        if (line[0] == '[') {
            keys.push_back({ .ntPath = ParseSection(line, startLine, store), .values = {} });
            continue;
        }
        if (keys.empty()) {
            throw ParseError(startLine, "value before the first [section]");
        }
        keys.back().values.push_back(ParseValueLine(line, startLine));
    }
    if (!sawHeader) {
        throw ParseError(1, "empty file: expected the header \"" + std::string(kHeader5) + "\"");
    }
    return keys;
}

// A REG_SZ written as "..." must read back as the same bytes.
bool IsPlainString(const RegistryValue& value, std::u16string* text)
{
    const auto& data = value.data;
    if (value.type != REG_SZ || data.size() < 2 || data.size() % 2 != 0) {
        return false;
    }
    std::u16string s;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        s += char16_t(data[i] | (data[i + 1] << 8));
    }
    if (s.back() != 0) {
        return false;
    }
    s.pop_back();
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if ((c < 0x20 && c != u'\n' && c != u'\r' && c != u'\t') || c == 0x7F) {
            return false;
        }
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    *text = std::move(s);
    return true;
}

std::string Quote(std::u16string_view text)
{
    std::string out = "\"";
    for (char c : ToUtf8(text)) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c; break;
        }
    }
    return out + "\"";
}

void WriteHex(std::ostringstream& out, size_t lineStart, const std::vector<BYTE>& data)
{
    constexpr char kDigits[] = "0123456789abcdef";
    size_t column = lineStart;
    for (size_t i = 0; i < data.size(); ++i) {
        out << kDigits[data[i] >> 4] << kDigits[data[i] & 0xF];
        column += 2;
        if (i + 1 < data.size()) {
            out << ',';
            ++column;
            if (column > 76) {
                out << "\\\n  ";
                column = 2;
            }
        }
    }
}

std::string Win32Section(const std::u16string& ntPath)
{
    constexpr std::u16string_view kMachine = u"\\REGISTRY\\MACHINE";
    constexpr std::u16string_view kUser = u"\\REGISTRY\\USER";
    const std::u16string_view path(ntPath);
    auto under = [&](std::u16string_view root) {
        return path.size() >= root.size() && WideEqualNoCase(path.substr(0, root.size()), root) &&
               (path.size() == root.size() || path[root.size()] == u'\\');
    };
    if (under(kMachine)) return "HKEY_LOCAL_MACHINE" + ToUtf8(path.substr(kMachine.size()));
    if (under(kUser)) return "HKEY_USERS" + ToUtf8(path.substr(kUser.size()));
    return ToUtf8(path);
}

} // namespace

RegistryLoadResult LoadRegistryText(RegistryStore& store, std::string_view text)
{
    std::vector<StagedKey> keys;
    try {
        keys = Parse(text, store);
    } catch (const ParseError& error) {
        return { .ok = false, .line = error.line, .message = "line " + std::to_string(error.line) + ": " + error.message };
    }
    for (const StagedKey& key : keys) {
        NTSTATUS status = store.PutKey(key.ntPath);
        for (const StagedValue& value : key.values) {
            if (NT_SUCCESS(status)) {
                status = store.PutValue(key.ntPath, value.name, value.type, value.data);
            }
        }
        if (!NT_SUCCESS(status)) {
            return { .ok = false, .line = 0, .message = "cannot create key " + ToUtf8(key.ntPath) };
        }
    }
    return {};
}

RegistryLoadResult LoadRegistryFile(RegistryStore& store, const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return { .ok = false, .line = 0, .message = path + ": cannot open the registry file" };
    }
    std::ostringstream content;
    content << file.rdbuf();
    RegistryLoadResult result = LoadRegistryText(store, content.str());
    if (!result.ok) {
        result.message = path + ": " + result.message;
    }
    return result;
}

std::string SaveRegistryText(const RegistryStore& store)
{
    std::ostringstream out;
    out << kHeader5 << "\n";
    std::u16string skipBelow;   // a volatile key: it and its subtree are not written
    store.ForEachKey([&](const std::u16string& ntPath, bool isVolatile, const std::vector<RegistryValue>& values) {
        if (!skipBelow.empty() && ntPath.size() > skipBelow.size() && ntPath[skipBelow.size()] == u'\\' &&
            ntPath.compare(0, skipBelow.size(), skipBelow) == 0) {
            return;
        }
        skipBelow.clear();
        if (isVolatile) {
            skipBelow = ntPath;
            return;
        }
        if (ntPath == kRegistryRootName && values.empty()) {
            return;
        }
        out << "\n[" << Win32Section(ntPath) << "]\n";
        for (const RegistryValue& value : values) {
            const std::string name = value.name.empty() ? "@" : Quote(value.name);
            out << name << '=';
            std::u16string text;
            if (IsPlainString(value, &text)) {
                out << Quote(text) << '\n';
            } else if (value.type == REG_DWORD && value.data.size() == 4) {
                char digits[9];
                const ULONG number = ULONG(value.data[0]) | ULONG(value.data[1]) << 8 | ULONG(value.data[2]) << 16 |
                                     ULONG(value.data[3]) << 24;
                snprintf(digits, sizeof(digits), "%08x", number);
                out << "dword:" << digits << '\n';
            } else {
                std::string prefix = "hex:";
                if (value.type != REG_BINARY) {
                    char type[24];
                    snprintf(type, sizeof(type), "hex(%x):", value.type);
                    prefix = type;
                }
                out << prefix;
                WriteHex(out, name.size() + 1 + prefix.size(), value.data);
                out << '\n';
            }
        }
    });
    return out.str();
}

bool SaveRegistryFile(const RegistryStore& store, const std::string& path, std::string* error)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        *error = path + ": cannot write the registry file";
        return false;
    }
    file << SaveRegistryText(store);
    file.close();
    if (!file) {
        *error = path + ": writing the registry file failed";
        return false;
    }
    return true;
}

} // namespace sim
