#include "registry/key_security.h"

#include "registry/registry_types.h"

namespace sim {

bool AccessToken::Holds(std::u16string_view sid) const
{
    if (user == sid) {
        return true;
    }
    for (const std::u16string& group : groups) {
        if (group == sid) {
            return true;
        }
    }
    return false;
}

bool GrantsAccess(const KeySecurity& security, const AccessToken& token, ACCESS_MASK access)
{
    if (!security.hasDacl) {
        return true;
    }
    ACCESS_MASK granted = token.Holds(security.owner) ? (READ_CONTROL | WRITE_DAC) : 0;
    for (const KeyAccessEntry& entry : security.dacl) {
        if (token.Holds(entry.sid)) {
            granted |= entry.mask;
        }
    }
    const ACCESS_MASK wanted = access & ~(KEY_WOW64_RES | MAXIMUM_ALLOWED);
    return (granted & wanted) == wanted;
}

}  // namespace sim
