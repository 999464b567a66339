#include "setup/profile_api.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/wide_string.h"
#include "base/win32_error.h"
#include "setup/ansi_text.h"
#include "setup/ini_file.h"
#include "sim/context.h"
#include "user/files/file_handle.h"
#include "user/files/file_system.h"
#include "user/core/win_process.h"

namespace {

using sim::IniFile;

struct Loaded {
    std::optional<IniFile> file;
    DWORD error = ERROR_SUCCESS;
};

std::u16string ProfilePath(sim::FileSystem& files, std::u16string_view name)
{
    if (name.find_first_of(u"\\/:") == std::u16string_view::npos) {
        return files.WindowsDirectory() + u"\\" + std::u16string(name);
    }
    return std::u16string(name);
}

Loaded Load(sim::FileSystem& files, const std::u16string& path)
{
    Loaded loaded;
    std::vector<BYTE> bytes;
    if ((loaded.error = files.ReadAll(path, &bytes, sim::CurrentCaller())) != ERROR_SUCCESS) {
        return loaded;
    }
    sim::IniParseError error;
    loaded.file = IniFile::Parse(bytes, &error);
    if (!loaded.file) {
        loaded.error = ERROR_INVALID_DATA;
    }
    return loaded;
}

// One request in wide characters; the A forms convert on the way in and out.
struct Request {
    std::optional<std::u16string> app, key, def, value;
    std::u16string file;
};

std::optional<std::u16string> Wide(PCWSTR text) { return text ? std::optional<std::u16string>(text) : std::nullopt; }
std::optional<std::u16string> Wide(PCSTR text)
{
    return text ? std::optional<std::u16string>(sim::AnsiToWide(text)) : std::nullopt;
}

// A list, cut as the profile calls cut it. Returns the characters written without the last terminator.
std::u16string PackList(const std::vector<std::u16string>& items, DWORD size, DWORD* result)
{
    std::u16string packed;
    for (const auto& item : items) {
        packed += item;
        packed.push_back(0);
    }
    if (packed.size() + 1 <= size) {
        *result = DWORD(packed.size());
        packed.push_back(0);
        return packed;
    }
    if (size < 2) {
        *result = 0;
        return std::u16string(size, u'\0');
    }
    packed.resize(size - 2);
    packed.push_back(0);
    packed.push_back(0);
    *result = size - 2;
    return packed;
}

std::u16string PackValue(std::u16string value, DWORD size, DWORD* result)
{
    if (value.size() + 1 > size) {
        value.resize(size - 1);
    }
    *result = DWORD(value.size());
    value.push_back(0);
    return value;
}

// The text the call hands back, packed for a buffer of `size` characters, with the result to return.
std::u16string GetString(const Request& request, DWORD size, DWORD* result)
{
    *result = 0;
    sim::FileSystem& files = sim::RequireContext("GetPrivateProfileString").Service<sim::FileSystem>();
    Loaded loaded = Load(files, ProfilePath(files, request.file));
    if (!request.app || !request.key) {
        std::vector<std::u16string> items;
        if (loaded.file) {
            if (!request.app) {
                items = loaded.file->SectionNames();
            } else if (auto keys = loaded.file->Keys(*request.app)) {
                items = *keys;
            }
        }
        SetLastError(loaded.error);
        return PackList(items, size, result);
    }
    std::optional<std::u16string> value;
    if (loaded.file) {
        value = loaded.file->Value(*request.app, *request.key);
    }
    if (!value) {
        std::u16string def = request.def.value_or(u"");
        while (!def.empty() && (def.back() == u' ' || def.back() == u'\t')) {
            def.pop_back();
        }
        SetLastError(loaded.error != ERROR_SUCCESS ? loaded.error : ERROR_FILE_NOT_FOUND);
        return PackValue(std::move(def), size, result);
    }
    SetLastError(ERROR_SUCCESS);
    return PackValue(std::move(*value), size, result);
}

std::u16string GetSection(const std::optional<std::u16string>& app, const std::u16string& file, DWORD size,
                          DWORD* result)
{
    sim::FileSystem& files = sim::RequireContext("GetPrivateProfileSection").Service<sim::FileSystem>();
    Loaded loaded = Load(files, ProfilePath(files, file));
    std::vector<std::u16string> items;
    if (loaded.file) {
        if (!app) {
            items = loaded.file->SectionNames();
        } else if (auto lines = loaded.file->SectionLines(*app)) {
            items = *lines;
        }
    }
    SetLastError(loaded.error);
    return PackList(items, size, result);
}

UINT GetInt(const Request& request, INT def)
{
    DWORD ignored = 0;
    std::u16string text = GetString(request, 64, &ignored);
    text.resize(ignored);
    if (text.empty()) {
        return UINT(def);
    }
    size_t i = 0;
    bool negative = false;
    if (text[0] == u'-' || text[0] == u'+') {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i >= text.size() || text[i] < u'0' || text[i] > u'9') {
        return 0;       // a value that is not a number reads as 0, not as the default
    }
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + uint32_t(text[i] - u'0');
    }
    return negative ? 0u - value : value;
}

BOOL Write(const Request& request)
{
    if (!request.app) {
        if (!request.key && !request.value) {
            return TRUE;        // the flush request
        }
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    sim::FileSystem& files = sim::RequireContext("WritePrivateProfileString").Service<sim::FileSystem>();
    const std::u16string path = ProfilePath(files, request.file);
    Loaded loaded = Load(files, path);
    if (loaded.error == ERROR_FILE_NOT_FOUND) {
        if (!request.key || !request.value) {
            return TRUE;        // nothing to delete
        }
        loaded.file = IniFile::Parse({}, nullptr);
    } else if (!loaded.file) {
        SetLastError(loaded.error);     // a malformed file is left as it is
        return FALSE;
    }
    if (!request.key) {
        loaded.file->DeleteSection(*request.app);
    } else if (!request.value) {
        loaded.file->DeleteKey(*request.app, *request.key);
    } else {
        loaded.file->Set(*request.app, *request.key, *request.value);
    }
    if (DWORD error = files.WriteAll(path, loaded.file->Serialize(), sim::CurrentCaller()); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

template <class Char>
DWORD CopyBack(const std::u16string& packed, Char* out, DWORD result)
{
    for (size_t i = 0; i < packed.size(); ++i) {
        out[i] = sizeof(Char) == 1 && packed[i] > 0xFF ? Char('?') : Char(packed[i]);
    }
    return result;
}

} // namespace

DWORD GetPrivateProfileStringW(PCWSTR AppName, PCWSTR KeyName, PCWSTR Default, PWSTR ReturnedString, DWORD Size,
                               PCWSTR FileName)
{
    if (!ReturnedString || Size == 0 || !FileName) {
        return 0;
    }
    DWORD result = 0;
    std::u16string packed = GetString({ Wide(AppName), Wide(KeyName), Wide(Default), {}, FileName }, Size, &result);
    return CopyBack(packed, ReturnedString, result);
}

DWORD GetPrivateProfileStringA(PCSTR AppName, PCSTR KeyName, PCSTR Default, PSTR ReturnedString, DWORD Size,
                               PCSTR FileName)
{
    if (!ReturnedString || Size == 0 || !FileName) {
        return 0;
    }
    DWORD result = 0;
    std::u16string packed = GetString({ Wide(AppName), Wide(KeyName), Wide(Default), {}, sim::AnsiToWide(FileName) },
                                      Size, &result);
    return CopyBack(packed, ReturnedString, result);
}

UINT GetPrivateProfileIntW(PCWSTR AppName, PCWSTR KeyName, INT Default, PCWSTR FileName)
{
    if (!AppName || !KeyName || !FileName) {
        return UINT(Default);
    }
    return GetInt({ Wide(AppName), Wide(KeyName), u"", {}, FileName }, Default);
}

UINT GetPrivateProfileIntA(PCSTR AppName, PCSTR KeyName, INT Default, PCSTR FileName)
{
    if (!AppName || !KeyName || !FileName) {
        return UINT(Default);
    }
    return GetInt({ Wide(AppName), Wide(KeyName), u"", {}, sim::AnsiToWide(FileName) }, Default);
}

DWORD GetPrivateProfileSectionW(PCWSTR AppName, PWSTR ReturnedString, DWORD Size, PCWSTR FileName)
{
    if (!AppName || !ReturnedString || Size == 0 || !FileName) {
        return 0;
    }
    DWORD result = 0;
    std::u16string packed = GetSection(Wide(AppName), FileName, Size, &result);
    return CopyBack(packed, ReturnedString, result);
}

DWORD GetPrivateProfileSectionA(PCSTR AppName, PSTR ReturnedString, DWORD Size, PCSTR FileName)
{
    if (!AppName || !ReturnedString || Size == 0 || !FileName) {
        return 0;
    }
    DWORD result = 0;
    std::u16string packed = GetSection(Wide(AppName), sim::AnsiToWide(FileName), Size, &result);
    return CopyBack(packed, ReturnedString, result);
}

DWORD GetPrivateProfileSectionNamesW(PWSTR ReturnBuffer, DWORD Size, PCWSTR FileName)
{
    if (!ReturnBuffer || Size == 0 || !FileName) {
        return 0;
    }
    DWORD result = 0;
    std::u16string packed = GetSection(std::nullopt, FileName, Size, &result);
    return CopyBack(packed, ReturnBuffer, result);
}

DWORD GetPrivateProfileSectionNamesA(PSTR ReturnBuffer, DWORD Size, PCSTR FileName)
{
    if (!ReturnBuffer || Size == 0 || !FileName) {
        return 0;
    }
    DWORD result = 0;
    std::u16string packed = GetSection(std::nullopt, sim::AnsiToWide(FileName), Size, &result);
    return CopyBack(packed, ReturnBuffer, result);
}

BOOL WritePrivateProfileStringW(PCWSTR AppName, PCWSTR KeyName, PCWSTR String, PCWSTR FileName)
{
    if (!FileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Write({ Wide(AppName), Wide(KeyName), {}, Wide(String), FileName });
}

BOOL WritePrivateProfileStringA(PCSTR AppName, PCSTR KeyName, PCSTR String, PCSTR FileName)
{
    if (!FileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Write({ Wide(AppName), Wide(KeyName), {}, Wide(String), sim::AnsiToWide(FileName) });
}
