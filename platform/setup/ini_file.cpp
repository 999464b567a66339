#include "setup/ini_file.h"

#include "base/wide_string.h"

namespace sim {

namespace {

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t' || c == u'\r'; }

std::u16string Trim(std::u16string_view text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return std::u16string(text.substr(begin, end - begin));
}

} // namespace

std::optional<IniFile> IniFile::Parse(std::span<const BYTE> bytes, IniParseError* error)
{
    IniFile file;
    std::u16string text;
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        file.m_unicode = true;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text.push_back(WCHAR(bytes[i] | (bytes[i + 1] << 8)));
        }
    } else {
        for (BYTE b : bytes) {
            text.push_back(WCHAR(b));
        }
    }
    UINT number = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(u'\n', pos);
        if (end == std::u16string::npos) {
            end = text.size();
        }
        std::u16string_view raw(text.data() + pos, end - pos);
        pos = end + 1;
        ++number;
        if (!raw.empty() && raw.back() == u'\r') {
            raw.remove_suffix(1);
        }
        Line line { Line::Kind::Other, std::u16string(raw), {}, {} };
        const std::u16string trimmed = Trim(raw);
        if (!trimmed.empty() && trimmed[0] == u'[') {
            const size_t close = trimmed.find(u']');
            if (close == std::u16string::npos) {
                *error = { number, "line " + std::to_string(number) + ": a section name has no closing ']'" };
                return std::nullopt;
            }
            line.kind = Line::Kind::Section;
            line.name = Trim(std::u16string_view(trimmed).substr(1, close - 1));
        } else if (!trimmed.empty() && trimmed[0] != u';') {
            const size_t equals = trimmed.find(u'=');
            if (equals != std::u16string::npos) {
                line.kind = Line::Kind::Entry;
                line.name = Trim(std::u16string_view(trimmed).substr(0, equals));
                line.value = Trim(std::u16string_view(trimmed).substr(equals + 1));
            }
        }
        file.m_lines.push_back(std::move(line));
    }
    return file;
}

std::vector<BYTE> IniFile::Serialize() const
{
    std::u16string text;
    for (const Line& line : m_lines) {
        text += line.text;
        text += u"\r\n";
    }
    std::vector<BYTE> bytes;
    if (m_unicode) {
        bytes = { 0xFF, 0xFE };
        for (WCHAR c : text) {
            bytes.push_back(BYTE(c & 0xFF));
            bytes.push_back(BYTE(c >> 8));
        }
    } else {
        for (WCHAR c : text) {
            bytes.push_back(c <= 0xFF ? BYTE(c) : BYTE('?'));
        }
    }
    return bytes;
}

long IniFile::FindSection(std::u16string_view section) const
{
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].kind == Line::Kind::Section && WideEqualNoCase(m_lines[i].name, section)) {
            return long(i);
        }
    }
    return -1;
}

size_t IniFile::SectionEnd(size_t header) const
{
    size_t i = header + 1;
    while (i < m_lines.size() && m_lines[i].kind != Line::Kind::Section) {
        ++i;
    }
    return i;
}

std::vector<std::u16string> IniFile::SectionNames() const
{
    std::vector<std::u16string> names;
    for (const Line& line : m_lines) {
        if (line.kind == Line::Kind::Section) {
            names.push_back(line.name);
        }
    }
    return names;
}

std::optional<std::vector<std::u16string>> IniFile::Keys(std::u16string_view section) const
{
    const long header = FindSection(section);
    if (header < 0) {
        return std::nullopt;
    }
    std::vector<std::u16string> keys;
    for (size_t i = size_t(header) + 1; i < SectionEnd(size_t(header)); ++i) {
        if (m_lines[i].kind == Line::Kind::Entry) {
            keys.push_back(m_lines[i].name);
        }
    }
    return keys;
}

std::optional<std::vector<std::u16string>> IniFile::SectionLines(std::u16string_view section) const
{
    const long header = FindSection(section);
    if (header < 0) {
        return std::nullopt;
    }
    std::vector<std::u16string> lines;
    for (size_t i = size_t(header) + 1; i < SectionEnd(size_t(header)); ++i) {
        std::u16string trimmed = Trim(m_lines[i].text);
        if (!trimmed.empty()) {
            lines.push_back(std::move(trimmed));
        }
    }
    return lines;
}

std::optional<std::u16string> IniFile::Value(std::u16string_view section, std::u16string_view key) const
{
    const long header = FindSection(section);
    if (header < 0) {
        return std::nullopt;
    }
    for (size_t i = size_t(header) + 1; i < SectionEnd(size_t(header)); ++i) {
        const Line& line = m_lines[i];
        if (line.kind == Line::Kind::Entry && WideEqualNoCase(line.name, key)) {
            std::u16string value = line.value;
            if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return std::nullopt;
}

void IniFile::Set(std::u16string_view section, std::u16string_view key, std::u16string_view value)
{
    const std::u16string text = std::u16string(key) + u"=" + std::u16string(value);
    long header = FindSection(section);
    if (header < 0) {
        m_lines.push_back({ Line::Kind::Section, u"[" + std::u16string(section) + u"]", std::u16string(section), {} });
        m_lines.push_back({ Line::Kind::Entry, text, std::u16string(key), std::u16string(value) });
        return;
    }
    const size_t end = SectionEnd(size_t(header));
    size_t insertAt = size_t(header) + 1;
    for (size_t i = size_t(header) + 1; i < end; ++i) {
        Line& line = m_lines[i];
        if (line.kind == Line::Kind::Entry && WideEqualNoCase(line.name, key)) {
            line.text = std::u16string(line.name) + u"=" + std::u16string(value);
            line.value = std::u16string(value);
            return;
        }
        if (!Trim(line.text).empty()) {
            insertAt = i + 1;       // after the section's last non-blank line
        }
    }
    m_lines.insert(m_lines.begin() + std::ptrdiff_t(insertAt),
                   { Line::Kind::Entry, text, std::u16string(key), std::u16string(value) });
}

void IniFile::DeleteKey(std::u16string_view section, std::u16string_view key)
{
    const long header = FindSection(section);
    if (header < 0) {
        return;
    }
    const size_t end = SectionEnd(size_t(header));
    for (size_t i = size_t(header) + 1; i < end; ++i) {
        if (m_lines[i].kind == Line::Kind::Entry && WideEqualNoCase(m_lines[i].name, key)) {
            m_lines.erase(m_lines.begin() + std::ptrdiff_t(i));
            return;
        }
    }
}

void IniFile::DeleteSection(std::u16string_view section)
{
    const long header = FindSection(section);
    if (header < 0) {
        return;
    }
    m_lines.erase(m_lines.begin() + header, m_lines.begin() + std::ptrdiff_t(SectionEnd(size_t(header))));
}

} // namespace sim
