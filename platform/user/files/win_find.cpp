#include "user/files/win_find.h"

#include <algorithm>
#include <vector>

#include "base/wide_string.h"
#include "sim/context.h"
#include "user/core/process_table.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/files/file_system.h"

namespace sim {

class FindObject final : public Object {
public:
    FindObject() : Object(ObjectType::Other) {}
    void* Body() override { return m_body; }        // no dispatcher header: not waitable
    std::vector<FindEntry> entries;
    size_t next = 0;

private:
    alignas(16) unsigned char m_body[64] {};
};

} // namespace sim

namespace {

template <class Char>
void Fill(const sim::FindEntry& entry, WIN32_FIND_DATA_T<Char>* out)
{
    *out = {};
    out->dwFileAttributes = entry.attributes;
    out->nFileSizeHigh = DWORD(entry.size >> 32);
    out->nFileSizeLow = DWORD(entry.size);
    const size_t count = std::min<size_t>(entry.name.size(), 259);
    for (size_t i = 0; i < count; ++i) {
        const WCHAR c = entry.name[i];
        out->cFileName[i] = sizeof(Char) == 1 && c > 0xFF ? Char('?') : Char(c);
    }
}

std::u16string Absolute(sim::Process& process, std::u16string path)
{
    const bool absolute = (path.size() >= 2 && path[1] == u':') || (!path.empty() && (path[0] == u'\\' || path[0] == u'/'));
    if (absolute) {
        return path;
    }
    std::u16string folder = process.CurrentDirectory();
    if (!folder.empty() && folder.back() != u'\\') {
        folder += u'\\';
    }
    return folder + path;
}

template <class Char>
HANDLE First(std::u16string pattern, WIN32_FIND_DATA_T<Char>* data)
{
    sim::Process& process = sim::RequireProcess("FindFirstFile");
    if (!data) {
        sim::FailWithError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<sim::FindEntry> entries;
    if (DWORD error = process.Machine().Service<sim::FileSystem>().Find(Absolute(process, pattern), &entries,
                                                                            &process.Token());
        error != ERROR_SUCCESS) {
        sim::FailWithError(error);
        return INVALID_HANDLE_VALUE;
    }
    auto* object = new sim::FindObject();
    object->entries = std::move(entries);
    Fill(object->entries[0], data);
    object->next = 1;
    sim::HandleTable& directory = process.Machine().Handles();
    directory.Register(object);
    HANDLE handle = process.Handles().Insert(object);
    directory.Release(object);
    SetLastError(ERROR_SUCCESS);
    return handle;
}

template <class Char>
BOOL Next(HANDLE handle, WIN32_FIND_DATA_T<Char>* data)
{
    sim::Process& process = sim::RequireProcess("FindNextFile");
    NTSTATUS status = STATUS_SUCCESS;
    sim::Object* object = process.Handles().Reference(handle, sim::ObjectType::Other, &status);
    auto* find = dynamic_cast<sim::FindObject*>(object);
    BOOL result = FALSE;
    if (!find) {
        sim::FailWithError(ERROR_INVALID_HANDLE);
    } else if (!data) {
        sim::FailWithError(ERROR_INVALID_PARAMETER);
    } else if (find->next >= find->entries.size()) {
        sim::FailWithError(ERROR_NO_MORE_FILES);
    } else {
        Fill(find->entries[find->next++], data);
        result = TRUE;
    }
    if (object) {
        process.Machine().Handles().Release(object);
    }
    return result;
}

} // namespace

HANDLE FindFirstFileW(LPCWSTR lpFileName, WIN32_FIND_DATAW* lpFindFileData)
{
    return First(lpFileName ? std::u16string(lpFileName) : std::u16string(), lpFindFileData);
}

HANDLE FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATAA* lpFindFileData)
{
    std::u16string pattern;
    for (const char* p = lpFileName; p && *p; ++p) {
        pattern.push_back(WCHAR(static_cast<unsigned char>(*p)));
    }
    return First(pattern, lpFindFileData);
}

BOOL FindNextFileW(HANDLE hFindFile, WIN32_FIND_DATAW* lpFindFileData) { return Next(hFindFile, lpFindFileData); }
BOOL FindNextFileA(HANDLE hFindFile, WIN32_FIND_DATAA* lpFindFileData) { return Next(hFindFile, lpFindFileData); }

BOOL FindClose(HANDLE hFindFile)
{
    sim::Process& process = sim::RequireProcess("FindClose");
    NTSTATUS status = STATUS_SUCCESS;
    sim::Object* object = process.Handles().Reference(hFindFile, sim::ObjectType::Other, &status);
    const bool isFind = dynamic_cast<sim::FindObject*>(object) != nullptr;
    if (object) {
        process.Machine().Handles().Release(object);
    }
    if (!isFind) {
        return sim::FailWithError(ERROR_INVALID_HANDLE);
    }
    return CloseHandle(hFindFile);
}
