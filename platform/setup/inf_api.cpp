#include "setup/inf_api.h"

#include <algorithm>
#include <cstdlib>

#include "base/wide_string.h"
#include "setup/ansi_text.h"
#include "setup/inf_handle_table.h"
#include "setup/inf_parser.h"
#include "setup/setup_errors.h"
#include "sim/context.h"
#include "user/files/file_handle.h"
#include "user/files/file_system.h"
#include "user/core/win_process.h"

namespace sim {

const InfFile* InfFromHandle(HINF handle)
{
    return RequireContext("InfFromHandle").Service<InfHandleTable>().Find(handle).get();
}

} // namespace sim

namespace {

using sim::InfFile;
using sim::InfLine;

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

std::shared_ptr<const InfFile> Inf(const void* handle, const char* call)
{
    return sim::RequireContext(call).Service<sim::InfHandleTable>().Find(handle);
}

// The line a context names, or null with the last error set.
const InfLine* LineOf(const INFCONTEXT* context, std::shared_ptr<const InfFile>* keep, const char* call)
{
    if (!context) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    *keep = Inf(context->Inf, call);
    if (!*keep) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (context->Section >= (*keep)->Sections().size() ||
        context->Line >= (*keep)->SectionAt(context->Section).lines.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &(*keep)->SectionAt(context->Section).lines[context->Line];
}

template <class Char>
BOOL CopyOut(std::basic_string_view<Char> text, Char* buffer, DWORD size, DWORD* required)
{
    const DWORD needed = DWORD(text.size() + 1);
    if (required) {
        *required = needed;
    }
    if (!buffer) {
        if (size != 0) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    if (size < needed) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

HINF Open(std::u16string_view fileName, const WCHAR* infClass, DWORD style, UINT* errorLine)
{
    sim::Context& context = sim::RequireContext("SetupOpenInfFile");
    if (errorLine) {
        *errorLine = 0;
    }
    if (fileName.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HINF;
    }
    std::u16string path(fileName);
    if (path.find_first_of(u"\\/:") == std::u16string::npos) {
        path = context.Service<sim::FileSystem>().WindowsDirectory() + u"\\INF\\" + path;
    }
    sim::InfParseError error;
    std::shared_ptr<InfFile> inf = sim::InfParser::Load(context.Service<sim::FileSystem>(), path, &error, sim::CurrentCaller());
    if (!inf) {
        if (errorLine) {
            *errorLine = error.line;
        }
        SetLastError(error.code);
        return INVALID_HINF;
    }
    if ((style & INF_STYLE_WIN4) && !inf->HasWin4Signature()) {
        // Without a signature an INF is of the old style, which the caller did not ask for.
        if (!(style & INF_STYLE_OLDNT)) {
            SetLastError(ERROR_WRONG_INF_STYLE);
            return INVALID_HINF;
        }
    }
    if (infClass && *infClass) {
        std::optional<std::u16string> cls = inf->Value(u"Version", u"Class");
        if (!cls || !sim::WideEqualNoCase(*cls, infClass)) {
            SetLastError(ERROR_CLASS_MISMATCH);
            return INVALID_HINF;
        }
    }
    SetLastError(ERROR_SUCCESS);
    return context.Service<sim::InfHandleTable>().Insert(std::move(inf));
}

BOOL FindFirst(HINF handle, std::u16string_view section, const std::u16string* key, PINFCONTEXT out)
{
    std::shared_ptr<const InfFile> inf = Inf(handle, "SetupFindFirstLine");
    if (!inf) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (!out) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const int index = inf->SectionIndex(section);
    if (index < 0) {
        return Fail(ERROR_LINE_NOT_FOUND);
    }
    const auto& lines = inf->SectionAt(UINT(index)).lines;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!key || lines[i].KeyMatches(*key)) {
            *out = { handle, handle, UINT(index), UINT(i) };
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
    }
    return Fail(ERROR_LINE_NOT_FOUND);
}

BOOL FindNextMatch(const INFCONTEXT* in, const std::u16string* key, PINFCONTEXT out)
{
    std::shared_ptr<const InfFile> keep;
    if (!LineOf(in, &keep, "SetupFindNextMatchLine") || !out) {
        return out ? FALSE : Fail(ERROR_INVALID_PARAMETER);
    }
    const auto& lines = keep->SectionAt(in->Section).lines;
    for (size_t i = in->Line + 1; i < lines.size(); ++i) {
        if (!key || lines[i].KeyMatches(*key)) {
            *out = { in->Inf, in->CurrentInf, in->Section, UINT(i) };
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
    }
    return Fail(ERROR_LINE_NOT_FOUND);
}

LONG LineCount(HINF handle, std::u16string_view section)
{
    std::shared_ptr<const InfFile> inf = Inf(handle, "SetupGetLineCount");
    if (!inf) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    const sim::InfSection* found = inf->FindSection(section);
    if (!found) {
        SetLastError(ERROR_SECTION_NOT_FOUND);
        return -1;
    }
    SetLastError(ERROR_SUCCESS);
    return LONG(found->lines.size());
}

BOOL LineByIndex(HINF handle, std::u16string_view section, DWORD index, PINFCONTEXT out)
{
    std::shared_ptr<const InfFile> inf = Inf(handle, "SetupGetLineByIndex");
    if (!inf) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    const int s = inf->SectionIndex(section);
    if (s < 0 || index >= inf->SectionAt(UINT(s)).lines.size() || !out) {
        return Fail(s < 0 || out ? ERROR_LINE_NOT_FOUND : ERROR_INVALID_PARAMETER);
    }
    *out = { handle, handle, UINT(s), index };
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

const std::u16string* FieldOf(const INFCONTEXT* context, DWORD index, std::shared_ptr<const InfFile>* keep)
{
    const InfLine* line = LineOf(context, keep, "SetupGetStringField");
    if (!line) {
        return nullptr;
    }
    const std::u16string* field = line->Field(index);
    if (!field) {
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    return field;
}

std::u16string MultiSz(const InfLine& line, DWORD first)
{
    std::u16string out;
    for (DWORD i = first; i <= line.FieldCount(); ++i) {
        out += *line.Field(i);
        out.push_back(0);
    }
    return out;         // the closing terminator is CopyOut's
}

std::u16string Section(PCSTR text) { return sim::AnsiToWide(text); }
std::u16string Section(PCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

} // namespace

HINF SetupOpenInfFileW(PCWSTR FileName, PCWSTR InfClass, DWORD InfStyle, UINT* ErrorLine)
{
    return Open(FileName ? std::u16string_view(FileName) : std::u16string_view(), InfClass, InfStyle, ErrorLine);
}

HINF SetupOpenInfFileA(PCSTR FileName, PCSTR InfClass, DWORD InfStyle, UINT* ErrorLine)
{
    std::u16string cls = sim::AnsiToWide(InfClass);
    return Open(sim::AnsiToWide(FileName), InfClass ? cls.c_str() : nullptr, InfStyle, ErrorLine);
}

void SetupCloseInfFile(HINF InfHandle)
{
    sim::RequireContext("SetupCloseInfFile").Service<sim::InfHandleTable>().Close(InfHandle);
}

BOOL SetupFindFirstLineW(HINF InfHandle, PCWSTR Section, PCWSTR Key, PINFCONTEXT Context)
{
    if (!Section) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::u16string key = Key ? std::u16string(Key) : std::u16string();
    return FindFirst(InfHandle, Section, Key ? &key : nullptr, Context);
}

BOOL SetupFindFirstLineA(HINF InfHandle, PCSTR Section, PCSTR Key, PINFCONTEXT Context)
{
    if (!Section) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::u16string key = sim::AnsiToWide(Key);
    return FindFirst(InfHandle, sim::AnsiToWide(Section), Key ? &key : nullptr, Context);
}

BOOL SetupFindNextLine(const INFCONTEXT* ContextIn, PINFCONTEXT ContextOut)
{
    return FindNextMatch(ContextIn, nullptr, ContextOut);
}

BOOL SetupFindNextMatchLineW(const INFCONTEXT* ContextIn, PCWSTR Key, PINFCONTEXT ContextOut)
{
    std::u16string key = Key ? std::u16string(Key) : std::u16string();
    return FindNextMatch(ContextIn, Key ? &key : nullptr, ContextOut);
}

BOOL SetupFindNextMatchLineA(const INFCONTEXT* ContextIn, PCSTR Key, PINFCONTEXT ContextOut)
{
    std::u16string key = sim::AnsiToWide(Key);
    return FindNextMatch(ContextIn, Key ? &key : nullptr, ContextOut);
}

LONG SetupGetLineCountW(HINF InfHandle, PCWSTR Section) { return LineCount(InfHandle, ::Section(Section)); }
LONG SetupGetLineCountA(HINF InfHandle, PCSTR Section) { return LineCount(InfHandle, ::Section(Section)); }

BOOL SetupGetLineByIndexW(HINF InfHandle, PCWSTR Section, DWORD Index, PINFCONTEXT Context)
{
    return LineByIndex(InfHandle, ::Section(Section), Index, Context);
}

BOOL SetupGetLineByIndexA(HINF InfHandle, PCSTR Section, DWORD Index, PINFCONTEXT Context)
{
    return LineByIndex(InfHandle, ::Section(Section), Index, Context);
}

BOOL SetupGetStringFieldW(const INFCONTEXT* Context, DWORD FieldIndex, PWSTR ReturnBuffer, DWORD ReturnBufferSize,
                          DWORD* RequiredSize)
{
    std::shared_ptr<const InfFile> keep;
    const std::u16string* field = FieldOf(Context, FieldIndex, &keep);
    if (!field) {
        return FALSE;
    }
    return CopyOut<WCHAR>(*field, ReturnBuffer, ReturnBufferSize, RequiredSize);
}

BOOL SetupGetStringFieldA(const INFCONTEXT* Context, DWORD FieldIndex, PSTR ReturnBuffer, DWORD ReturnBufferSize,
                          DWORD* RequiredSize)
{
    std::shared_ptr<const InfFile> keep;
    const std::u16string* field = FieldOf(Context, FieldIndex, &keep);
    if (!field) {
        return FALSE;
    }
    const std::string ansi = sim::WideToAnsi(*field);
    return CopyOut<char>(ansi, ReturnBuffer, ReturnBufferSize, RequiredSize);
}

BOOL SetupGetIntField(const INFCONTEXT* Context, DWORD FieldIndex, INT* IntegerValue)
{
    std::shared_ptr<const InfFile> keep;
    const std::u16string* field = FieldOf(Context, FieldIndex, &keep);
    if (!field) {
        return FALSE;
    }
    const std::string text = sim::WideToAnsi(*field);
    if (text.empty() || !IntegerValue) {
        return Fail(text.empty() ? ERROR_INVALID_DATA : ERROR_INVALID_PARAMETER);
    }
    char* end = nullptr;
    const bool negative = text[0] == '-';
    const char* digits = text.c_str() + (negative ? 1 : 0);
    const bool hex = digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    const unsigned long long value = std::strtoull(hex ? digits + 2 : digits, &end, hex ? 16 : 10);
    if (end == (hex ? digits + 2 : digits) || *end != '\0' || value > 0xFFFFFFFFull) {
        return Fail(ERROR_INVALID_DATA);
    }
    const uint32_t bits = uint32_t(value);
    *IntegerValue = negative ? INT(0u - bits) : INT(bits);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SetupGetMultiSzFieldW(const INFCONTEXT* Context, DWORD FieldIndex, PWSTR ReturnBuffer, DWORD ReturnBufferSize,
                           DWORD* RequiredSize)
{
    std::shared_ptr<const InfFile> keep;
    const InfLine* line = LineOf(Context, &keep, "SetupGetMultiSzField");
    if (!line) {
        return FALSE;
    }
    if (FieldIndex == 0 || FieldIndex > line->FieldCount()) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return CopyOut<WCHAR>(MultiSz(*line, FieldIndex), ReturnBuffer, ReturnBufferSize, RequiredSize);
}

BOOL SetupGetMultiSzFieldA(const INFCONTEXT* Context, DWORD FieldIndex, PSTR ReturnBuffer, DWORD ReturnBufferSize,
                           DWORD* RequiredSize)
{
    std::shared_ptr<const InfFile> keep;
    const InfLine* line = LineOf(Context, &keep, "SetupGetMultiSzField");
    if (!line) {
        return FALSE;
    }
    if (FieldIndex == 0 || FieldIndex > line->FieldCount()) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const std::string ansi = sim::WideToAnsi(MultiSz(*line, FieldIndex));
    return CopyOut<char>(ansi, ReturnBuffer, ReturnBufferSize, RequiredSize);
}

DWORD SetupGetFieldCount(const INFCONTEXT* Context)
{
    std::shared_ptr<const InfFile> keep;
    const InfLine* line = LineOf(Context, &keep, "SetupGetFieldCount");
    if (!line) {
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return line->FieldCount();
}

namespace {

template <class Char>
BOOL ActualSection(HINF handle, std::u16string_view base, Char* out, DWORD size, DWORD* required, Char** extension)
{
    std::shared_ptr<const InfFile> inf = Inf(handle, "SetupDiGetActualSectionToInstall");
    if (!inf) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    std::u16string decoration;
    const std::u16string actual = inf->ActualSection(base, &decoration);
    std::basic_string<Char> text;
    for (WCHAR c : actual) {
        text.push_back(sizeof(Char) == 1 && c > 0xFF ? Char('?') : Char(c));
    }
    if (!CopyOut<Char>(text, out, size, required)) {
        return FALSE;
    }
    if (extension) {
        // The extension points into the caller's buffer, at the decoration's dot.
        *extension = out && !decoration.empty() ? out + (text.size() - decoration.size()) : nullptr;
    }
    return TRUE;
}

} // namespace

BOOL SetupDiGetActualSectionToInstallW(HINF InfHandle, PCWSTR InfSectionName, PWSTR InfSectionWithExt,
                                       DWORD InfSectionWithExtSize, DWORD* RequiredSize, PWSTR* Extension)
{
    if (!InfSectionName) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return ActualSection<WCHAR>(InfHandle, InfSectionName, InfSectionWithExt, InfSectionWithExtSize, RequiredSize,
                                Extension);
}

BOOL SetupDiGetActualSectionToInstallA(HINF InfHandle, PCSTR InfSectionName, PSTR InfSectionWithExt,
                                       DWORD InfSectionWithExtSize, DWORD* RequiredSize, PSTR* Extension)
{
    if (!InfSectionName) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return ActualSection<char>(InfHandle, sim::AnsiToWide(InfSectionName), InfSectionWithExt, InfSectionWithExtSize,
                               RequiredSize, Extension);
}
