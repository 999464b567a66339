#pragma once
// A file the co-installer writes into the shared Windows TEMP folder and then installs with its own
// rights (temporary INFs, rewritten INI copies). Any user can create files there, so an earlier file of
// that name, planted or left over, is never reused: it is deleted first, and when it cannot be the file
// is not written. The new file is created exclusively, for SYSTEM and Administrators only.
#include <cstdint>

#include "user/core/win_types.h"

namespace dvprep {

// A folder made for SYSTEM and Administrators only; true when it is new or an existing one is still
// private (IsPrivatePath).
bool CreatePrivateFolder(const char* path);
// True when the file or folder belongs to SYSTEM or Administrators and nobody else may change, replace
// or delete it: whatever it holds was written with this program's rights.
bool IsPrivatePath(const char* path);

class CPrivateFile {
public:
    CPrivateFile() = default;
    ~CPrivateFile() { Close(); }
    CPrivateFile(const CPrivateFile&) = delete;
    CPrivateFile& operator=(const CPrivateFile&) = delete;

    bool Create(const char* path);
    bool Write(const char* text);
    bool Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Close();
    bool IsOpen() const { return m_file != nullptr; }

private:
    HANDLE m_file = nullptr;
};

}  // namespace dvprep
