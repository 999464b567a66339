#pragma once
// The security of a key: its owner and its discretionary access list of allow entries, by SID text
// ("S-1-5-32-544"). A key without an access list of its own (the store's keys, and every key below them
// until someone sets one) lets everyone in. A new key takes its parent's security when it is created.
//
// An access token is what a caller brings: its user and its groups. Every open of a key with a list is
// checked against it, as Windows checks the rights asked against the key's list: the allow entries the
// token holds add up, and the owner may always read and change the list. A new key needs
// KEY_CREATE_SUB_KEY on the key it is made under.
#include <string>
#include <vector>

#include "base/types.h"

namespace sim {

struct KeyAccessEntry {
    std::u16string sid;
    ACCESS_MASK mask = 0;
    BYTE flags = 0;                         // the entry's inheritance flags (files and folders use them)
};

struct KeySecurity {
    std::u16string owner = u"S-1-5-32-544";
    bool hasDacl = false;                   // false: no list, everyone is let in
    std::vector<KeyAccessEntry> dacl;       // allow entries, in order
};

struct AccessToken {
    std::u16string user;
    std::vector<std::u16string> groups;
    bool Holds(std::u16string_view sid) const;
};

// Whether `token` may open a key of `security` with `access` (key rights, generic rights mapped).
bool GrantsAccess(const KeySecurity& security, const AccessToken& token, ACCESS_MASK access);

}  // namespace sim
