/*
 * Loads and frees the language library and switches the resource module around each string lookup.
 */
#include "app/resource_manager.h"

#include "user/process/win_modules.h"

CResourceManager::~CResourceManager() { Release(); }

void CResourceManager::Release()
{
    if (m_library != nullptr) {
        FreeLibrary(m_library);
        // Cleared so that the destructor does not free the library again after an earlier Release.
        m_library = nullptr;
    }
}

bool CResourceManager::Load(LPCWSTR path)
{
    // Saved before the switch below, because GetString restores this handle.
    m_programResources = AfxGetResourceHandle();
    m_library = LoadLibraryW(path);
    if (m_library == nullptr) {
        return false;
    }
    AfxSetResourceHandle(m_library);
    return true;
}

CString CResourceManager::GetString(UINT id)
{
    CString text;
    if (m_library == nullptr) {
        text.LoadString(AfxFindStringResourceHandle(id), id);
        return text;
    }
    AfxSetResourceHandle(m_library);
    text.LoadString(AfxFindStringResourceHandle(id), id);
    if (AfxGetResourceHandle() == m_library) {
        AfxSetResourceHandle(m_programResources);
    }
    return text;
}
