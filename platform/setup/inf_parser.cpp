#include "setup/inf_parser.h"

#include <unordered_map>

#include "base/wide_string.h"
#include "setup/setup_errors.h"
#include "user/files/file_system.h"

namespace sim {

namespace {

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t' || c == u'\r' || c == 0x1A; }

struct Field {
    std::u16string text;
    std::vector<bool> quoted;           // per character: came from inside quotes (never trimmed)

    void Add(WCHAR c, bool inQuotes)
    {
        text.push_back(c);
        quoted.push_back(inQuotes);
    }
    std::u16string Trimmed() const
    {
        size_t begin = 0, end = text.size();
        while (begin < end && !quoted[begin] && IsBlank(text[begin])) {
            ++begin;
        }
        while (end > begin && !quoted[end - 1] && IsBlank(text[end - 1])) {
            --end;
        }
        return text.substr(begin, end - begin);
    }
};

struct RawLine {
    std::u16string text;
    UINT number;
};

std::u16string Fail(InfParseError* error, DWORD code, UINT line, const char* what)
{
    error->code = code;
    error->line = line;
    error->message = "line " + std::to_string(line) + ": " + what;
    return {};
}

// Where the line's content ends: at a ';' outside quotes. Sets `openQuote` when a quote is left open.
size_t ContentEnd(std::u16string_view line, bool* openQuote)
{
    bool inQuotes = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == u'"') {
            inQuotes = !inQuotes;
        } else if (line[i] == u';' && !inQuotes) {
            *openQuote = false;
            return i;
        }
    }
    *openQuote = inQuotes;
    return line.size();
}

std::u16string Substitute(std::u16string_view text, const std::unordered_map<std::u16string, std::u16string>& strings)
{
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') {
            out.push_back(text[i]);
            continue;
        }
        size_t close = text.find(u'%', i + 1);
        if (close == std::u16string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        if (close == i + 1) {
            out.push_back(u'%');
        } else {
            std::u16string_view name = text.substr(i + 1, close - i - 1);
            auto it = strings.find(WideUpcase(name));
            if (it != strings.end()) {
                out += it->second;
            } else {
                out.append(text.substr(i, close - i + 1));
            }
        }
        i = close;
    }
    return out;
}

} // namespace

std::u16string InfParser::DecodeText(std::span<const BYTE> bytes)
{
    std::u16string text;
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text.push_back(WCHAR(bytes[i] | (bytes[i + 1] << 8)));
        }
        return text;
    }
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        return FromUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()) + 3, bytes.size() - 3));
    }
    for (BYTE b : bytes) {
        text.push_back(WCHAR(b));
    }
    return text;
}

std::unique_ptr<InfFile> InfParser::ParseBytes(std::span<const BYTE> bytes, InfParseError* error)
{
    return Parse(DecodeText(bytes), error);
}

std::unique_ptr<InfFile> InfParser::Load(FileSystem& files, std::u16string_view path, InfParseError* error,
                                         const AccessToken* caller)
{
    std::vector<BYTE> bytes;
    if (DWORD read = files.ReadAll(path, &bytes, caller); read != ERROR_SUCCESS) {
        *error = { read, 0, "cannot read " + ToUtf8(path) };
        return nullptr;
    }
    std::unique_ptr<InfFile> inf = ParseBytes(bytes, error);
    if (!inf) {
        error->message = ToUtf8(path) + ", " + error->message;
        return nullptr;
    }
    FilePath resolved;
    files.Resolve(path, &resolved);
    inf->SetPath(resolved.ToString());
    return inf;
}

std::unique_ptr<InfFile> InfParser::Parse(std::u16string_view text, InfParseError* error)
{
    *error = {};
    // Physical lines, comments cut, continuations joined.
    std::vector<RawLine> lines;
    {
        std::u16string pending;
        UINT pendingLine = 0;
        UINT number = 0;
        size_t pos = 0;
        while (pos <= text.size()) {
            size_t end = text.find(u'\n', pos);
            if (end == std::u16string_view::npos) {
                end = text.size();
            }
            std::u16string_view physical = text.substr(pos, end - pos);
            ++number;
            pos = end + 1;
            bool openQuote = false;
            std::u16string_view content = physical.substr(0, ContentEnd(physical, &openQuote));
            if (openQuote) {
                Fail(error, ERROR_GENERAL_SYNTAX, number, "a quoted string is not closed");
                return nullptr;
            }
            while (!content.empty() && IsBlank(content.back())) {
                content.remove_suffix(1);
            }
            if (pending.empty()) {
                pendingLine = number;
            }
            if (!content.empty() && content.back() == u'\\') {
                pending.append(content.substr(0, content.size() - 1));
                if (pos > text.size()) {
                    Fail(error, ERROR_GENERAL_SYNTAX, pendingLine, "the file ends inside a continued line");
                    return nullptr;
                }
                continue;
            }
            pending.append(content);
            lines.push_back({ std::move(pending), pendingLine });
            pending.clear();
        }
    }

    auto inf = std::make_unique<InfFile>();
    InfSection* current = nullptr;
    for (RawLine& raw : lines) {
        std::u16string_view line = raw.text;
        size_t first = 0;
        while (first < line.size() && IsBlank(line[first])) {
            ++first;
        }
        if (first == line.size()) {
            continue;
        }
        if (line[first] == u'[') {
            size_t close = line.find(u']', first);
            if (close == std::u16string_view::npos) {
                Fail(error, ERROR_BAD_SECTION_NAME_LINE, raw.number, "a section name has no closing ']'");
                return nullptr;
            }
            for (size_t i = close + 1; i < line.size(); ++i) {
                if (!IsBlank(line[i])) {
                    Fail(error, ERROR_BAD_SECTION_NAME_LINE, raw.number, "text follows a section name");
                    return nullptr;
                }
            }
            std::u16string_view name = line.substr(first + 1, close - first - 1);
            while (!name.empty() && IsBlank(name.front())) {
                name.remove_prefix(1);
            }
            while (!name.empty() && IsBlank(name.back())) {
                name.remove_suffix(1);
            }
            if (name.empty()) {
                Fail(error, ERROR_BAD_SECTION_NAME_LINE, raw.number, "a section name is empty");
                return nullptr;
            }
            if (name.size() > kMaxSectionName) {
                Fail(error, ERROR_SECTION_NAME_TOO_LONG, raw.number, "a section name is too long");
                return nullptr;
            }
            int index = inf->SectionIndex(name);
            if (index < 0) {
                inf->m_sections.push_back({ std::u16string(name), {} });
                index = int(inf->m_sections.size() - 1);
            }
            current = &inf->m_sections[size_t(index)];
            continue;
        }
        if (!current) {
            Fail(error, ERROR_EXPECTED_SECTION_NAME, raw.number, "a line comes before the first section");
            return nullptr;
        }
        InfLine parsed;
        parsed.lineNumber = raw.number;
        std::vector<Field> fields(1);
        bool inQuotes = false, sawComma = false;
        std::optional<Field> key;
        for (size_t i = first; i < line.size(); ++i) {
            const WCHAR c = line[i];
            if (c == u'"') {
                if (inQuotes && i + 1 < line.size() && line[i + 1] == u'"') {
                    fields.back().Add(u'"', true);
                    ++i;
                } else {
                    inQuotes = !inQuotes;
                }
            } else if (inQuotes) {
                fields.back().Add(c, true);
            } else if (c == u',') {
                fields.emplace_back();
                sawComma = true;
            } else if (c == u'=' && !key && !sawComma) {
                key = std::move(fields.back());
                fields.assign(1, Field {});
            } else {
                fields.back().Add(c, false);
            }
        }
        if (key) {
            parsed.key = key->Trimmed();
        }
        for (const Field& field : fields) {
            parsed.fields.push_back(field.Trimmed());
        }
        // "key =" has no fields; a key-less line always has at least its one field.
        if (key && parsed.fields.size() == 1 && parsed.fields[0].empty() && fields[0].text.empty()) {
            parsed.fields.clear();
        }
        current->lines.push_back(std::move(parsed));
    }

    std::unordered_map<std::u16string, std::u16string> strings;
    for (std::u16string_view name : { u"Strings", u"Strings.0409" }) {
        if (const InfSection* section = inf->FindSection(name)) {
            for (const InfLine& line : section->lines) {
                if (line.key) {
                    strings[WideUpcase(*line.key)] = line.fields.empty() ? std::u16string() : line.fields[0];
                }
            }
        }
    }
    for (InfSection& section : inf->m_sections) {
        const bool isStrings = WideEqualNoCase(section.name, u"Strings") ||
                               WideEqualNoCase(section.name, u"Strings.0409");
        if (isStrings) {
            continue;
        }
        for (InfLine& line : section.lines) {
            if (line.key) {
                line.key = Substitute(*line.key, strings);
            }
            for (std::u16string& field : line.fields) {
                field = Substitute(field, strings);
            }
        }
    }
    return inf;
}

} // namespace sim
