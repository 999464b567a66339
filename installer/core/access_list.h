#pragma once
// A security descriptor whose access list allows two well-known groups of the NT authority: one with
// `firstAccess`, Administrators with `adminAccess`. Built once; Descriptor() is null when building failed.
#include <vector>

#include "user/core/win_security.h"

namespace dvprep {

class CAccessList {
public:
    CAccessList(DWORD firstRid, DWORD firstAccess, DWORD adminAccess);
    ~CAccessList();
    CAccessList(const CAccessList&) = delete;
    CAccessList& operator=(const CAccessList&) = delete;

    SECURITY_DESCRIPTOR* Descriptor() { return m_ok ? &m_descriptor : nullptr; }

private:
    PSID m_first = nullptr;
    PSID m_admins = nullptr;
    std::vector<BYTE> m_acl;
    SECURITY_DESCRIPTOR m_descriptor {};
    bool m_ok = false;
};

}  // namespace dvprep
