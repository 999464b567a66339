#pragma once
// The holder of the language library every text comes from. Load makes the library the program's current
// resource module; GetString takes a string from it and then gives the program's own module back, so after
// the first string dialogs and pictures come from the program and only strings from the library. Without a
// library the program's own (English) table serves; a missing id gives an empty string.
#include "mfc/afxwin.h"

class CResourceManager {
public:
    CResourceManager() = default;
    virtual ~CResourceManager();
    CResourceManager(const CResourceManager&) = delete;
    CResourceManager& operator=(const CResourceManager&) = delete;

    // On failure no library is used any more; one loaded before is not freed.
    bool Load(LPCWSTR path);
    CString GetString(UINT id);
    // Frees the library while the process still runs; the application calls it at its exit.
    void Release();
    HMODULE Library() const { return m_library; }

private:
    HMODULE m_library = nullptr;
    HINSTANCE m_programResources = nullptr;
};
