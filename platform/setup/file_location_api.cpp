#include "setup/file_location_api.h"

#include <optional>
#include <string>

#include "base/wide_string.h"
#include "setup/ansi_text.h"
#include "setup/directory_ids.h"
#include "setup/inf_file.h"
#include "setup/setup_errors.h"
#include "user/core/win_process.h"

namespace {

using sim::InfFile;
using sim::InfLine;

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

BOOL CopyOut(const std::string& text, PSTR buffer, DWORD size, DWORD* required)
{
    const DWORD needed = DWORD(text.size() + 1);
    if (required) {
        *required = needed;
    }
    if (buffer == nullptr) {
        SetLastError(ERROR_SUCCESS);
        return size == 0 ? TRUE : Fail(ERROR_INVALID_PARAMETER);
    }
    if (size < needed) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The line an INF context names, or null.
const InfLine* LineOf(const InfFile& inf, const INFCONTEXT& context)
{
    if (context.Section >= inf.Sections().size() || context.Line >= inf.SectionAt(context.Section).lines.size()) {
        return nullptr;
    }
    return &inf.SectionAt(context.Section).lines[context.Line];
}

const InfLine* FindFirst(const InfFile& inf, std::u16string_view key, std::u16string_view plain)
{
    const std::u16string decorated = std::u16string(plain) + u".amd64";
    const InfLine* line = inf.FindLine(decorated, key);
    return line ? line : inf.FindLine(plain, key);
}

// "a\b\" and "\c" joined as "a\b\c", with no backslash at either end.
void AppendFolder(std::u16string& path, std::u16string_view part)
{
    while (!part.empty() && (part.front() == u'\\' || part.front() == u'/')) {
        part.remove_prefix(1);
    }
    while (!part.empty() && (part.back() == u'\\' || part.back() == u'/')) {
        part.remove_suffix(1);
    }
    if (part.empty()) {
        return;
    }
    if (!path.empty()) {
        path += u'\\';
    }
    path += part;
}

std::u16string FolderOf(const std::u16string& path)
{
    const size_t slash = path.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

}  // namespace

BOOL SetupGetSourceFileLocationA(HINF InfHandle, PINFCONTEXT InfContext, PCSTR FileName, UINT* SourceId,
                                 PSTR ReturnBuffer, DWORD ReturnBufferSize, DWORD* RequiredSize)
{
    const InfFile* inf = sim::InfFromHandle(InfContext ? InfContext->Inf : InfHandle);
    if (inf == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    std::u16string file;
    if (InfContext) {
        const InfLine* line = LineOf(*inf, *InfContext);
        if (line == nullptr) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        const std::u16string* source = line->Field(2);
        file = source && !source->empty() ? *source : line->Field(1) ? *line->Field(1) : std::u16string();
    } else if (FileName) {
        file = sim::AnsiToWide(FileName);
    }
    if (file.empty()) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const InfLine* entry = FindFirst(*inf, file, u"SourceDisksFiles");
    if (entry == nullptr || entry->fields.empty()) {
        return Fail(ERROR_LINE_NOT_FOUND);
    }
    const std::u16string& disk = entry->fields[0];
    std::u16string folder;
    if (const InfLine* name = FindFirst(*inf, disk, u"SourceDisksNames"); name && name->fields.size() > 3) {
        AppendFolder(folder, name->fields[3]);
    }
    if (entry->fields.size() > 1) {
        AppendFolder(folder, entry->fields[1]);
    }
    if (SourceId) {
        *SourceId = 0;
        for (char16_t c : disk) {
            if (c < u'0' || c > u'9') {
                break;
            }
            *SourceId = *SourceId * 10 + UINT(c - u'0');
        }
    }
    return CopyOut(sim::WideToAnsi(folder), ReturnBuffer, ReturnBufferSize, RequiredSize);
}

BOOL SetupGetTargetPathA(HINF InfHandle, PINFCONTEXT InfContext, PCSTR Section, PSTR ReturnBuffer,
                         DWORD ReturnBufferSize, DWORD* RequiredSize)
{
    const InfFile* inf = sim::InfFromHandle(InfContext ? InfContext->Inf : InfHandle);
    if (inf == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    std::u16string section;
    if (InfContext) {
        if (LineOf(*inf, *InfContext) == nullptr) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        section = inf->SectionAt(InfContext->Section).name;
    } else if (Section) {
        section = sim::AnsiToWide(Section);
    }
    const InfLine* dest = section.empty() ? nullptr : inf->FindLine(u"DestinationDirs", section);
    if (dest == nullptr) {
        dest = inf->FindLine(u"DestinationDirs", u"DefaultDestDir");
    }
    const std::u16string sourceRoot = FolderOf(inf->Path());
    int id = sim::DIRID_DEFAULT;
    std::u16string sub;
    if (dest && !dest->fields.empty()) {
        const std::u16string& text = dest->fields[0];
        if (text.empty()) {
            return Fail(ERROR_INVALID_DATA);
        }
        size_t at = text[0] == u'-' ? 1 : 0;
        long value = 0;
        for (; at < text.size(); ++at) {
            if (text[at] < u'0' || text[at] > u'9') {
                return Fail(ERROR_INVALID_DATA);
            }
            value = value * 10 + (text[at] - u'0');
        }
        id = text[0] == u'-' ? -int(value) : int(value);
        if (dest->fields.size() > 1) {
            sub = sim::ExpandDirectoryIds(dest->fields[1], sourceRoot);
        }
    }
    std::optional<std::u16string> base = sim::DirectoryOf(id, sourceRoot);
    if (!base) {
        return Fail(ERROR_INVALID_DATA);
    }
    std::u16string folder = *base;
    while (!folder.empty() && folder.back() == u'\\') {
        folder.pop_back();
    }
    AppendFolder(folder, sub);
    return CopyOut(sim::WideToAnsi(folder), ReturnBuffer, ReturnBufferSize, RequiredSize);
}
