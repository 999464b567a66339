#pragma once
// The version resource of one file: loaded whole, its first translation and its fixed file information
// read back, freed with the object.
#include <string>
#include <vector>

#include "user/resources/resource_api.h"
#include "user/resources/resource_types.h"

namespace orv {

class FileVersionInfo {
public:
    // False when the file has no version resource.
    bool Load(const std::u16string& path);
    // The language in the high half, the code page in the low one; 0 without a translation entry.
    DWORD Translation() const { return m_translation; }
    bool FixedInfo(VS_FIXEDFILEINFO& info) const;
    // The file version as "a.b.c.d"; empty without fixed file information.
    std::u16string FileVersionText() const;
    void Free();

private:
    std::vector<BYTE> m_block;
    DWORD m_translation = 0;
};

}  // namespace orv
