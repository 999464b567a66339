#include "access_list.h"

namespace dvprep {

CAccessList::CAccessList(DWORD firstRid, DWORD firstAccess, DWORD adminAccess)
{
    m_ok = AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 1, firstRid, 0, 0, 0, 0, 0, 0, 0, &m_first) &&
           AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                    0, 0, 0, 0, 0, &m_admins);
    if (!m_ok) {
        return;
    }
    const DWORD aceBase = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
    m_acl.resize(sizeof(ACL) + 2 * aceBase + GetLengthSid(m_first) + GetLengthSid(m_admins));
    auto* acl = reinterpret_cast<PACL>(m_acl.data());
    m_ok = InitializeAcl(acl, DWORD(m_acl.size()), ACL_REVISION) &&
           AddAccessAllowedAce(acl, ACL_REVISION, firstAccess, m_first) &&
           AddAccessAllowedAce(acl, ACL_REVISION, adminAccess, m_admins) &&
           InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&m_descriptor, TRUE, acl, FALSE);
}

CAccessList::~CAccessList()
{
    FreeSid(m_first);
    FreeSid(m_admins);
}

}  // namespace dvprep
