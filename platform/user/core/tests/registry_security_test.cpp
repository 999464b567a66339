// Key security as programs set and read it, checked against the caller's token, and the single-byte
// enumeration, information and deletion calls.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "registry/machine_registry.h"
#include "user/core/win_security.h"
#include "user_fixture.h"

namespace {

// The list a setup program puts on a key: Interactive may read, Administrators may do everything.
std::vector<BYTE> InteractiveReadAdminsAll()
{
    PSID interactive = nullptr;
    PSID admins = nullptr;
    EXPECT_TRUE(AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 1, SECURITY_INTERACTIVE_RID, 0, 0, 0, 0, 0, 0, 0,
                                         &interactive));
    EXPECT_TRUE(AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                         DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins));
    const DWORD aclSize = sizeof(ACL) + 2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + GetLengthSid(interactive) +
                          GetLengthSid(admins);
    std::vector<BYTE> storage(SECURITY_DESCRIPTOR_MIN_LENGTH + aclSize);
    auto* acl = reinterpret_cast<PACL>(storage.data() + SECURITY_DESCRIPTOR_MIN_LENGTH);
    EXPECT_TRUE(InitializeAcl(acl, aclSize, ACL_REVISION));
    EXPECT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ, interactive));
    EXPECT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, admins));
    EXPECT_FALSE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ, admins));     // the list is full
    EXPECT_EQ(GetLastError(), ERROR_ALLOTTED_SPACE_EXCEEDED);
    EXPECT_TRUE(InitializeSecurityDescriptor(storage.data(), SECURITY_DESCRIPTOR_REVISION));
    EXPECT_TRUE(SetSecurityDescriptorDacl(storage.data(), TRUE, acl, FALSE));
    FreeSid(interactive);
    FreeSid(admins);
    return storage;
}

TEST(RegistrySecurity, AListSetOnAKeyReadsBackAndRefusesAStandardUser)
{
    utest::UserMachine m;
    sim::Process& admin = m.NewProcess({ .is32Bit = false });
    sim::Process& standard = m.NewProcess({ .is32Bit = false, .token = sim::TokenKind::StandardUser });
    {
        sim::ProcessScope scope(admin);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Locked", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Locked", 0, WRITE_DAC, &key), ERROR_SUCCESS);
        std::vector<BYTE> descriptor = InteractiveReadAdminsAll();
        ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor.data()), ERROR_SUCCESS);
        DWORD size = 0;
        EXPECT_EQ(RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size), LSTATUS(ERROR_ACCESS_DENIED));
        RegCloseKey(key);   // WRITE_DAC alone cannot read the list back
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Locked", 0, KEY_READ, &key), ERROR_SUCCESS);
        EXPECT_EQ(RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size), LSTATUS(ERROR_INSUFFICIENT_BUFFER));
        std::vector<BYTE> back(size);
        ASSERT_EQ(RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, back.data(), &size), ERROR_SUCCESS);
        BOOL present = FALSE;
        BOOL defaulted = TRUE;
        PACL dacl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(back.data(), &present, &dacl, &defaulted));
        ASSERT_TRUE(present);
        ASSERT_EQ(dacl->AceCount, 2);
        const std::pair<std::u16string, ACCESS_MASK> expected[] = { { u"S-1-5-4", KEY_READ },
                                                                    { u"S-1-5-32-544", KEY_ALL_ACCESS } };
        for (DWORD i = 0; i < 2; ++i) {
            void* ace = nullptr;
            ASSERT_TRUE(GetAce(dacl, i, &ace));
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            EXPECT_EQ(allowed->Mask, expected[i].second);
            EXPECT_EQ(sim::SidText(&allowed->SidStart), expected[i].first);
        }
        RegCloseKey(key);
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Locked\\Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);   // an administrator still may; the new key takes the list
        RegCloseKey(key);
    }
    sim::ProcessScope scope(standard);
    HKEY key = nullptr;
    for (const char* path : { "SOFTWARE\\Locked", "SOFTWARE\\Locked\\Child" }) {
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key), LSTATUS(ERROR_ACCESS_DENIED)) << path;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, WRITE_DAC, &key), LSTATUS(ERROR_ACCESS_DENIED)) << path;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key), ERROR_SUCCESS) << path;
        RegCloseKey(key);
    }
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Open", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);       // keys without a list of their own let everyone in
    RegCloseKey(key);
}

// Every open of a key with a list is checked against the rights it asks, a new key against
// KEY_CREATE_SUB_KEY on the key it is made under, a deletion against DELETE; a refused call changes nothing.
TEST(RegistrySecurity, EveryOpenIsCheckedAgainstTheKeysList)
{
    utest::UserMachine m;
    sim::RegistryStore& store = m.ctx.Service<sim::MachineRegistry>().Store();
    const std::u16string guarded = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Guarded";
    ASSERT_EQ(store.PutKey(guarded + u"\\Child"), STATUS_SUCCESS);
    {
        sim::RegistryKeyPtr key;
        ASSERT_EQ(store.OpenKey(nullptr, guarded, { .access = KEY_ALL_ACCESS }, &key), STATUS_SUCCESS);
        ASSERT_EQ(key->SetSecurity({ .owner = std::u16string(sim::kSystemSid),
                                     .hasDacl = true,
                                     .dacl = { { std::u16string(sim::kSystemSid), KEY_ALL_ACCESS },
                                               { std::u16string(sim::kUsersSid), KEY_READ } } },
                                   true, true),
                  STATUS_SUCCESS);
        ASSERT_EQ(store.OpenKey(nullptr, guarded + u"\\Child", { .access = KEY_ALL_ACCESS }, &key), STATUS_SUCCESS);
        ASSERT_EQ(key->SetSecurity({ .owner = std::u16string(sim::kSystemSid),
                                     .hasDacl = true,
                                     .dacl = { { std::u16string(sim::kSystemSid), KEY_ALL_ACCESS } } },
                                   true, true),
                  STATUS_SUCCESS);
    }
    enum class Call { Open, Create, Delete };
    const struct Case {
        const char* what;
        sim::TokenKind token;
        Call call;
        const char* path;
        REGSAM access;
        LSTATUS expected;
    } cases[] = {
        { "a user reads", sim::TokenKind::StandardUser, Call::Open, "SOFTWARE\\Guarded", KEY_READ, ERROR_SUCCESS },
        { "a user sets no value", sim::TokenKind::StandardUser, Call::Open, "SOFTWARE\\Guarded", KEY_SET_VALUE,
          ERROR_ACCESS_DENIED },
        { "nor does an administrator", sim::TokenKind::Administrator, Call::Open, "SOFTWARE\\Guarded", KEY_SET_VALUE,
          ERROR_ACCESS_DENIED },
        { "reads are checked too", sim::TokenKind::Administrator, Call::Open, "SOFTWARE\\Guarded\\Child", KEY_READ,
          ERROR_ACCESS_DENIED },
        { "no list of the owner's own", sim::TokenKind::Administrator, Call::Open, "SOFTWARE\\Guarded", WRITE_DAC,
          ERROR_ACCESS_DENIED },
        { "a new key needs the parent's leave", sim::TokenKind::Administrator, Call::Create,
          "SOFTWARE\\Guarded\\New\\Deeper", KEY_READ, ERROR_ACCESS_DENIED },
        { "a deletion needs DELETE", sim::TokenKind::Administrator, Call::Delete, "SOFTWARE\\Guarded\\Child", 0,
          ERROR_ACCESS_DENIED },
        { "SYSTEM may create", sim::TokenKind::System, Call::Create, "SOFTWARE\\Guarded\\New\\Deeper", KEY_ALL_ACCESS,
          ERROR_SUCCESS },
        { "and delete", sim::TokenKind::System, Call::Delete, "SOFTWARE\\Guarded\\New\\Deeper", 0, ERROR_SUCCESS },
    };
    for (const Case& c : cases) {
        sim::ProcessScope scope(m.NewProcess({ .is32Bit = false, .token = c.token }));
        HKEY key = nullptr;
        LSTATUS result = 0;
        switch (c.call) {
        case Call::Open:
            result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, c.path, 0, c.access, &key);
            break;
        case Call::Create:
            result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, c.path, 0, nullptr, 0, c.access, nullptr, &key, nullptr);
            break;
        case Call::Delete:
            result = RegDeleteKeyA(HKEY_LOCAL_MACHINE, c.path);
            break;
        }
        EXPECT_EQ(result, c.expected) << c.what;
        if (key) {
            RegCloseKey(key);
        }
        const std::vector<std::u16string> names = store.SubkeyNames(guarded);
        const bool hasNew = std::find(names.begin(), names.end(), u"New") != names.end();
        if (c.call == Call::Create) {
            EXPECT_EQ(hasNew, c.expected == ERROR_SUCCESS) << c.what;   // nothing made when refused
        }
        if (c.call == Call::Delete) {
            const bool kept = c.expected == ERROR_SUCCESS ? !store.SubkeyNames(guarded + u"\\New").empty()
                                                          : std::find(names.begin(), names.end(), u"Child") != names.end();
            EXPECT_EQ(kept, c.expected != ERROR_SUCCESS) << c.what;
        }
    }
}

TEST(RegistrySecurity, TokensFollowTheImageUnlessATestChooses)
{
    utest::UserMachine m;
    EXPECT_EQ(m.NewProcess({ .imageName = u"C:\\Windows\\System32\\DrvInst.exe" }).Token().user, u"S-1-5-18");
    const sim::AccessToken& program = m.NewProcess({ .imageName = u"OrvPanel.exe" }).Token();
    EXPECT_EQ(program.user, sim::RegistryStore::kDefaultUserSid);
    EXPECT_TRUE(program.Holds(sim::kAdministratorsSid));
    const sim::AccessToken& user = m.NewProcess({ .token = sim::TokenKind::StandardUser }).Token();
    EXPECT_FALSE(user.Holds(sim::kAdministratorsSid));
    EXPECT_TRUE(user.Holds(sim::kInteractiveSid));
}

TEST(RegistryAnsi, EnumerationInformationAndDeletion)
{
    utest::UserMachine m;
    sim::ProcessScope scope(m.NewProcess({ .is32Bit = false }));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum\\Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    const std::string longText(300, 'L');
    ASSERT_EQ(RegSetValueExA(key, "First", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "Long", 0, REG_SZ, reinterpret_cast<const BYTE*>(longText.c_str()), 301),
              ERROR_SUCCESS);

    char name[260];
    BYTE data[260];
    DWORD nameSize = sizeof name;
    DWORD dataSize = sizeof data;
    DWORD type = 0;
    ASSERT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, &type, data, &dataSize), ERROR_SUCCESS);
    EXPECT_STREQ(name, "First");
    EXPECT_EQ(nameSize, 5u);
    EXPECT_EQ(dataSize, 4u);            // single-byte data: "abc" and its terminator
    EXPECT_STREQ(reinterpret_cast<char*>(data), "abc");
    nameSize = sizeof name;
    dataSize = sizeof data;
    EXPECT_EQ(RegEnumValueA(key, 1, name, &nameSize, nullptr, &type, data, &dataSize), LSTATUS(ERROR_MORE_DATA));
    EXPECT_EQ(dataSize, 301u);
    nameSize = 5;                        // "First" needs 6 with its terminator
    dataSize = sizeof data;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, &type, data, &dataSize), LSTATUS(ERROR_MORE_DATA));
    nameSize = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 2, name, &nameSize, nullptr, &type, data, &dataSize), LSTATUS(ERROR_NO_MORE_ITEMS));

    nameSize = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Sub");
    nameSize = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(key, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr), LSTATUS(ERROR_NO_MORE_ITEMS));

    DWORD subkeys = 0, values = 0, maxSubkey = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, &maxSubkey, nullptr, &values, &maxName,
                               &maxData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 1u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxSubkey, 3u);
    EXPECT_EQ(maxName, 5u);
    EXPECT_GE(maxData, 301u);

    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum"), LSTATUS(ERROR_ACCESS_DENIED));   // has a subkey
    EXPECT_EQ(RegDeleteKeyA(key, "Sub"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "Long"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "Long"), LSTATUS(ERROR_FILE_NOT_FOUND));
    RegCloseKey(key);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum", 0, KEY_READ, &key), LSTATUS(ERROR_FILE_NOT_FOUND));
}

}  // namespace
