#pragma once
// The security of a key: its owner and its discretionary access list of allow entries, by SID text
// ("S-1-5-32-544"). A key without an access list of its own (the store's keys, and every key below them
// until someone sets one) lets everyone in. A new key takes its parent's security when it is created.
//
// An access token is what a caller brings: its user and its groups. Only opens that ask for WRITE_DAC or
// the whole of KEY_ALL_ACCESS are checked against it; the owner may always read and change the list.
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
// Whether an open with `access` is one the store checks against the caller's token.
bool IsCheckedAccess(ACCESS_MASK access);

}  // namespace sim
