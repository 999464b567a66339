#include "user/core/win_security.h"

#include <cstring>
#include <vector>

#include "user/core/process_table.h"
#include "user/core/win_process.h"

namespace {

constexpr size_t kSidHeader = 8;
constexpr BYTE kMaxSubAuthorities = 15;

const SID* AsSid(const void* p) { return static_cast<const SID*>(p); }

bool SidValid(const void* p)
{
    const SID* sid = AsSid(p);
    return sid && sid->Revision == 1 && sid->SubAuthorityCount <= kMaxSubAuthorities;
}

size_t SidLength(const void* p) { return kSidHeader + 4 * size_t(AsSid(p)->SubAuthorityCount); }

// The SID of a text "S-1-<authority>-<sub>..."; empty for a text that is none.
std::vector<BYTE> SidFromText(std::u16string_view text)
{
    if (text.size() < 4 || text.substr(0, 4) != u"S-1-") {
        return {};
    }
    std::vector<uint64_t> parts;
    uint64_t value = 0;
    bool digits = false;
    for (char16_t c : text.substr(4)) {
        if (c == u'-') {
            if (!digits) {
                return {};
            }
            parts.push_back(value);
            value = 0;
            digits = false;
        } else if (c >= u'0' && c <= u'9') {
            value = value * 10 + uint64_t(c - u'0');
            digits = true;
        } else {
            return {};
        }
    }
    if (!digits) {
        return {};
    }
    parts.push_back(value);
    if (parts.size() - 1 > kMaxSubAuthorities) {
        return {};
    }
    std::vector<BYTE> sid(kSidHeader + 4 * (parts.size() - 1), 0);
    sid[0] = 1;
    sid[1] = BYTE(parts.size() - 1);
    for (int i = 0; i < 6; ++i) {
        sid[2 + i] = BYTE(parts[0] >> (8 * (5 - i)));
    }
    for (size_t i = 1; i < parts.size(); ++i) {
        const DWORD sub = DWORD(parts[i]);
        std::memcpy(sid.data() + kSidHeader + 4 * (i - 1), &sub, 4);
    }
    return sid;
}

struct DescriptorView {
    WORD control = 0;
    const void* owner = nullptr;
    const ACL* dacl = nullptr;
};

bool View(const void* descriptor, DescriptorView* view)
{
    if (descriptor == nullptr) {
        return false;
    }
    const auto* header = static_cast<const BYTE*>(descriptor);
    if (header[0] != SECURITY_DESCRIPTOR_REVISION) {
        return false;
    }
    WORD control;
    std::memcpy(&control, header + 2, 2);
    view->control = control;
    if (control & SE_SELF_RELATIVE) {
        SECURITY_DESCRIPTOR_RELATIVE relative;
        std::memcpy(&relative, descriptor, sizeof relative);
        view->owner = relative.Owner ? header + relative.Owner : nullptr;
        view->dacl = relative.Dacl ? reinterpret_cast<const ACL*>(header + relative.Dacl) : nullptr;
    } else {
        SECURITY_DESCRIPTOR absolute;
        std::memcpy(&absolute, descriptor, sizeof absolute);
        view->owner = absolute.Owner;
        view->dacl = absolute.Dacl;
    }
    return true;
}

BYTE* AceAt(PACL acl, DWORD index)
{
    BYTE* p = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
    BYTE* end = reinterpret_cast<BYTE*>(acl) + acl->AclSize;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        ACE_HEADER header;
        if (p + sizeof header > end) {
            return nullptr;
        }
        std::memcpy(&header, p, sizeof header);
        if (header.AceSize < sizeof header || p + header.AceSize > end) {
            return nullptr;
        }
        if (i == index) {
            return p;
        }
        p += header.AceSize;
    }
    return nullptr;
}

// The end of the entries in use; null when the list is damaged.
BYTE* AclUsedEnd(PACL acl)
{
    if (acl->AceCount == 0) {
        return reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
    }
    BYTE* last = AceAt(acl, acl->AceCount - 1);
    if (last == nullptr) {
        return nullptr;
    }
    ACE_HEADER header;
    std::memcpy(&header, last, sizeof header);
    return last + header.AceSize;
}

}  // namespace

BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* pIdentifierAuthority, BYTE nSubAuthorityCount,
                              DWORD s0, DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* pSid)
{
    sim::RequireProcess("AllocateAndInitializeSid");
    if (!pIdentifierAuthority || !pSid || nSubAuthorityCount > 8) {
        return sim::FailWithError(ERROR_INVALID_PARAMETER);
    }
    const DWORD subs[8] = { s0, s1, s2, s3, s4, s5, s6, s7 };
    const size_t length = kSidHeader + 4 * size_t(nSubAuthorityCount);
    auto* sid = static_cast<BYTE*>(LocalAlloc(LMEM_ZEROINIT, length));
    if (!sid) {
        return sim::FailWithError(ERROR_NOT_ENOUGH_MEMORY);
    }
    sid[0] = 1;
    sid[1] = nSubAuthorityCount;
    std::memcpy(sid + 2, pIdentifierAuthority->Value, 6);
    std::memcpy(sid + kSidHeader, subs, 4 * size_t(nSubAuthorityCount));
    *pSid = sid;
    return TRUE;
}

PVOID FreeSid(PSID pSid)
{
    return pSid ? LocalFree(pSid) : nullptr;
}

BOOL IsValidSid(PSID pSid) { return SidValid(pSid); }

DWORD GetLengthSid(PSID pSid) { return SidValid(pSid) ? DWORD(SidLength(pSid)) : 0; }

BOOL EqualSid(PSID pSid1, PSID pSid2)
{
    if (!SidValid(pSid1) || !SidValid(pSid2)) {
        return sim::FailWithError(ERROR_INVALID_SID);
    }
    const size_t length = SidLength(pSid1);
    return length == SidLength(pSid2) && std::memcmp(pSid1, pSid2, length) == 0;
}

BOOL InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision)
{
    if (!pAcl || nAclLength < sizeof(ACL) || nAclLength > 0xFFFC) {
        return sim::FailWithError(nAclLength < sizeof(ACL) ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
    }
    if (dwAclRevision != ACL_REVISION && dwAclRevision != 4) {
        return sim::FailWithError(ERROR_INVALID_PARAMETER);
    }
    *pAcl = ACL { .AclRevision = BYTE(dwAclRevision), .Sbz1 = 0, .AclSize = WORD(nAclLength & ~3u), .AceCount = 0,
                  .Sbz2 = 0 };
    return TRUE;
}

BOOL AddAccessAllowedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid)
{
    if (!pAcl || !SidValid(pSid) || dwAceRevision > pAcl->AclRevision + 0u) {
        return sim::FailWithError(pSid && !SidValid(pSid) ? ERROR_INVALID_SID : ERROR_INVALID_PARAMETER);
    }
    BYTE* end = AclUsedEnd(pAcl);
    if (end == nullptr) {
        return sim::FailWithError(ERROR_INVALID_ACL);
    }
    const size_t aceSize = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + SidLength(pSid);
    if (end + aceSize > reinterpret_cast<BYTE*>(pAcl) + pAcl->AclSize) {
        return sim::FailWithError(ERROR_ALLOTTED_SPACE_EXCEEDED);
    }
    const ACE_HEADER header { .AceType = ACCESS_ALLOWED_ACE_TYPE, .AceFlags = 0, .AceSize = WORD(aceSize) };
    std::memcpy(end, &header, sizeof header);
    std::memcpy(end + sizeof header, &AccessMask, sizeof AccessMask);
    std::memcpy(end + sizeof header + sizeof AccessMask, pSid, SidLength(pSid));
    ++pAcl->AceCount;
    return TRUE;
}

BOOL GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID* pAce)
{
    BYTE* ace = pAcl && pAce ? AceAt(pAcl, dwAceIndex) : nullptr;
    if (ace == nullptr) {
        return sim::FailWithError(ERROR_INVALID_PARAMETER);
    }
    *pAce = ace;
    return TRUE;
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision)
{
    if (!pSecurityDescriptor) {
        return sim::FailWithError(ERROR_INVALID_PARAMETER);
    }
    if (dwRevision != SECURITY_DESCRIPTOR_REVISION) {
        return sim::FailWithError(ERROR_UNKNOWN_REVISION);
    }
    const SECURITY_DESCRIPTOR empty { .Revision = BYTE(dwRevision) };
    std::memcpy(pSecurityDescriptor, &empty, sizeof empty);
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                               BOOL bDaclDefaulted)
{
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION || (sd->Control & SE_SELF_RELATIVE)) {
        return sim::FailWithError(ERROR_INVALID_SECURITY_DESCR);
    }
    sd->Control &= WORD(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
    sd->Dacl = nullptr;
    if (bDaclPresent) {
        sd->Control |= SE_DACL_PRESENT;
        sd->Dacl = pDacl;
        if (bDaclDefaulted) {
            sd->Control |= SE_DACL_DEFAULTED;
        }
    }
    return TRUE;
}

BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pOwner, BOOL bOwnerDefaulted)
{
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION || (sd->Control & SE_SELF_RELATIVE)) {
        return sim::FailWithError(ERROR_INVALID_SECURITY_DESCR);
    }
    sd->Owner = pOwner;
    sd->Control = WORD(bOwnerDefaulted ? sd->Control | SE_OWNER_DEFAULTED : sd->Control & ~SE_OWNER_DEFAULTED);
    return TRUE;
}

BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent, PACL* pDacl,
                               LPBOOL lpbDaclDefaulted)
{
    DescriptorView view;
    if (!lpbDaclPresent || !pDacl || !lpbDaclDefaulted || !View(pSecurityDescriptor, &view)) {
        return sim::FailWithError(ERROR_INVALID_SECURITY_DESCR);
    }
    *lpbDaclPresent = (view.control & SE_DACL_PRESENT) != 0;
    *pDacl = const_cast<PACL>(view.dacl);
    *lpbDaclDefaulted = (view.control & SE_DACL_DEFAULTED) != 0;
    return TRUE;
}

BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID* pOwner, LPBOOL lpbOwnerDefaulted)
{
    DescriptorView view;
    if (!pOwner || !lpbOwnerDefaulted || !View(pSecurityDescriptor, &view)) {
        return sim::FailWithError(ERROR_INVALID_SECURITY_DESCR);
    }
    *pOwner = const_cast<void*>(view.owner);
    *lpbOwnerDefaulted = (view.control & SE_OWNER_DEFAULTED) != 0;
    return TRUE;
}

BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor)
{
    DescriptorView view;
    return View(pSecurityDescriptor, &view) && (!view.owner || SidValid(view.owner));
}

namespace sim {

std::u16string SidText(const void* sid)
{
    if (!SidValid(sid)) {
        return {};
    }
    const auto* bytes = static_cast<const BYTE*>(sid);
    uint64_t authority = 0;
    for (int i = 0; i < 6; ++i) {
        authority = authority << 8 | bytes[2 + i];
    }
    std::string text = "S-1-" + std::to_string(authority);
    for (BYTE i = 0; i < bytes[1]; ++i) {
        DWORD sub;
        std::memcpy(&sub, bytes + kSidHeader + 4 * i, 4);
        text += "-" + std::to_string(sub);
    }
    return std::u16string(text.begin(), text.end());
}

DWORD KeySecurityFromDescriptor(const void* descriptor, SECURITY_INFORMATION information, KeySecurity* out,
                                bool* hasOwner)
{
    DescriptorView view;
    if (!View(descriptor, &view)) {
        return ERROR_INVALID_SECURITY_DESCR;
    }
    *hasOwner = false;
    if (information & OWNER_SECURITY_INFORMATION) {
        if (!view.owner || !SidValid(view.owner)) {
            return ERROR_INVALID_OWNER;
        }
        out->owner = SidText(view.owner);
        *hasOwner = true;
    }
    if (information & DACL_SECURITY_INFORMATION) {
        out->dacl.clear();
        out->hasDacl = (view.control & SE_DACL_PRESENT) != 0 && view.dacl != nullptr;
        if (out->hasDacl) {
            auto* acl = const_cast<PACL>(view.dacl);
            for (DWORD i = 0; i < acl->AceCount; ++i) {
                const BYTE* ace = AceAt(acl, i);
                ACE_HEADER header;
                if (ace == nullptr) {
                    return ERROR_INVALID_ACL;
                }
                std::memcpy(&header, ace, sizeof header);
                const size_t sidOffset = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);
                if (header.AceType != ACCESS_ALLOWED_ACE_TYPE || header.AceSize < sidOffset + kSidHeader ||
                    !SidValid(ace + sidOffset) || sidOffset + SidLength(ace + sidOffset) > header.AceSize) {
                    return ERROR_INVALID_ACL;
                }
                ACCESS_MASK mask;
                std::memcpy(&mask, ace + sizeof(ACE_HEADER), sizeof mask);
                out->dacl.push_back({ .sid = SidText(ace + sidOffset), .mask = mask, .flags = header.AceFlags });
            }
        }
    }
    return ERROR_SUCCESS;
}

std::vector<BYTE> SelfRelativeDescriptor(const KeySecurity& security, SECURITY_INFORMATION information)
{
    SECURITY_DESCRIPTOR_RELATIVE header { .Revision = SECURITY_DESCRIPTOR_REVISION, .Control = SE_SELF_RELATIVE };
    std::vector<BYTE> body;
    const size_t base = sizeof header;
    if (information & OWNER_SECURITY_INFORMATION) {
        const std::vector<BYTE> owner = SidFromText(security.owner);
        if (!owner.empty()) {
            header.Owner = DWORD(base + body.size());
            body.insert(body.end(), owner.begin(), owner.end());
        }
    }
    if ((information & DACL_SECURITY_INFORMATION) && security.hasDacl) {
        header.Control |= SE_DACL_PRESENT;
        header.Dacl = DWORD(base + body.size());
        std::vector<BYTE> aces;
        WORD count = 0;
        for (const KeyAccessEntry& entry : security.dacl) {
            const std::vector<BYTE> sid = SidFromText(entry.sid);
            if (sid.empty()) {
                continue;
            }
            const ACE_HEADER ace { .AceType = ACCESS_ALLOWED_ACE_TYPE, .AceFlags = entry.flags,
                                   .AceSize = WORD(sizeof(ACE_HEADER) + sizeof(ACCESS_MASK) + sid.size()) };
            const BYTE* a = reinterpret_cast<const BYTE*>(&ace);
            aces.insert(aces.end(), a, a + sizeof ace);
            const BYTE* m = reinterpret_cast<const BYTE*>(&entry.mask);
            aces.insert(aces.end(), m, m + sizeof entry.mask);
            aces.insert(aces.end(), sid.begin(), sid.end());
            ++count;
        }
        const ACL acl { .AclRevision = BYTE(ACL_REVISION), .Sbz1 = 0, .AclSize = WORD(sizeof(ACL) + aces.size()),
                        .AceCount = count, .Sbz2 = 0 };
        const BYTE* a = reinterpret_cast<const BYTE*>(&acl);
        body.insert(body.end(), a, a + sizeof acl);
        body.insert(body.end(), aces.begin(), aces.end());
    }
    std::vector<BYTE> descriptor(base + body.size());
    std::memcpy(descriptor.data(), &header, sizeof header);
    std::memcpy(descriptor.data() + base, body.data(), body.size());
    return descriptor;
}

}  // namespace sim
