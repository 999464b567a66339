/*
 * Copies a file's version resource into memory and answers queries from that copy. Load drops the
 * earlier block first, so after a failed load the object is empty: Translation gives 0 and
 * FileVersionText an empty string.
 */
#include "pages/file_version_info.h"

#include <cstdio>
#include <cstring>

namespace orv {

bool FileVersionInfo::Load(const std::u16string& path)
{
    Free();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) {
        return false;
    }
    m_block.resize(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, m_block.data())) {
        Free();
        return false;
    }
    LPVOID value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(m_block.data(), u"\\VarFileInfo\\Translation", &value, &length) && length >= sizeof(DWORD)) {
        DWORD entry = 0;
        std::memcpy(&entry, value, sizeof(entry));
        // For US English in Unicode the DWORD reads 0x04B00409 on a little-endian machine;
        // swapping the halves gives 0x040904B0. A file without this entry still loads.
        m_translation = (entry << 16) | (entry >> 16);   // stored code page high, language low
    }
    return true;
}

bool FileVersionInfo::FixedInfo(VS_FIXEDFILEINFO& info) const
{
    if (m_block.empty()) {
        return false;
    }
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(m_block.data(), u"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
        return false;
    }
    std::memcpy(&info, value, sizeof(info));
    return true;
}

std::u16string FileVersionInfo::FileVersionText() const
{
    VS_FIXEDFILEINFO info {};
    if (!FixedInfo(info)) {
        return {};
    }
    char text[48] {};
    const int length = std::snprintf(text, sizeof(text), "%u.%u.%u.%u", unsigned(info.dwFileVersionMS >> 16),
                                     unsigned(info.dwFileVersionMS & 0xFFFF), unsigned(info.dwFileVersionLS >> 16),
                                     unsigned(info.dwFileVersionLS & 0xFFFF));
    return std::u16string(text, text + (length > 0 ? length : 0));
}

void FileVersionInfo::Free()
{
    m_block.clear();
    m_translation = 0;
}

}  // namespace orv
