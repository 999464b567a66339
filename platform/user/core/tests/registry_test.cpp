// The user-mode registry calls over the machine's store.
#include <cstring>

#include "registry/machine_registry.h"
#include "user_fixture.h"

namespace {

sim::RegistryStore& Store(utest::UserMachine& m) { return m.ctx.Service<sim::MachineRegistry>().Store(); }

TEST(UserRegistry, QueryFollowsTheMoreDataProtocolAndKeepsTypesAndSizes)
{
    utest::UserMachine m;
    sim::ProcessScope scope(m.NewProcess());
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Maker\\Panel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    const BYTE state[4] = { 1, 0, 0, 0 };
    ASSERT_EQ(RegSetValueExW(key, u"MicMuteState", 0, REG_BINARY, state, 4), ERROR_SUCCESS);
    BYTE buffer[8];
    std::memset(buffer, 0xEE, sizeof buffer);
    DWORD type = 0;
    DWORD size = 2;
    EXPECT_EQ(RegQueryValueExW(key, u"MicMuteState", nullptr, &type, buffer, &size), LSTATUS(ERROR_MORE_DATA));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(buffer[0], 0xEE);
    size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"MicMuteState", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExW(key, u"MicMuteState", nullptr, &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, buffer, &size), LSTATUS(ERROR_FILE_NOT_FOUND));

    ASSERT_EQ(RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>("Caf\xE9"), 5), ERROR_SUCCESS);
    std::optional<sim::RegistryValue> stored = Store(m).GetValue(
        Store(m).NtPathOf(sim::RegistryRoot::CurrentUser, u"Software\\Maker\\Panel"), u"Name");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->data.size(), 10u);  // UTF-16 with its terminator
    char ansi[8] = {};
    size = sizeof ansi;
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, &type, reinterpret_cast<BYTE*>(ansi), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 5u);
    EXPECT_STREQ(ansi, "Caf\xE9");
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), LSTATUS(ERROR_INVALID_HANDLE));
    EXPECT_EQ(Store(m).OpenKeyCount(), 0u);
}

TEST(UserRegistry, ThirtyTwoBitProcessesSeeTheWow64ViewUnlessTheyAskForThe64BitKey)
{
    struct Case {
        bool is32Bit;
        REGSAM extra;
        const char16_t* landsIn;
    };
    const Case cases[] = {
        { true, 0, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Wow6432Node\\Maker\\App" },
        { true, KEY_WOW64_64KEY, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Maker\\App" },
        { false, 0, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Maker\\App" },
        { false, KEY_WOW64_32KEY, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Wow6432Node\\Maker\\App" },
    };
    for (const Case& c : cases) {
        utest::UserMachine m;
        sim::ProcessScope scope(m.NewProcess({ .is32Bit = c.is32Bit }));
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker\\App", 0, nullptr, 0, KEY_WRITE | c.extra,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_TRUE(Store(m).KeyExists(c.landsIn)) << c.is32Bit << " " << c.extra;
        HKEY reopened = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Maker\\App", 0, KEY_READ | c.extra, &reopened),
                  ERROR_SUCCESS);
        RegCloseKey(reopened);
    }
    utest::UserMachine m;
    sim::ProcessScope scope(m.NewProcess());
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY, &key),
              LSTATUS(ERROR_INVALID_PARAMETER));
}

TEST(UserRegistry, EnumerationDeletionAndHandles)
{
    utest::UserMachine m;
    sim::ProcessScope scope(m.NewProcess());
    HKEY root = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Enum", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr),
              ERROR_SUCCESS);
    for (const char16_t* name : { u"Alpha", u"Beta" }) {
        HKEY sub = nullptr;
        RegCreateKeyExW(root, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
        RegCloseKey(sub);
    }
    const DWORD one = 1;
    RegSetValueExW(root, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    WCHAR name[16];
    DWORD length = 16;
    EXPECT_EQ(RegEnumKeyExW(root, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string_view(name, length), u"Alpha");
    length = 3;
    EXPECT_EQ(RegEnumKeyExW(root, 1, name, &length, nullptr, nullptr, nullptr, nullptr), LSTATUS(ERROR_MORE_DATA));
    length = 16;
    EXPECT_EQ(RegEnumKeyExW(root, 2, name, &length, nullptr, nullptr, nullptr, nullptr), LSTATUS(ERROR_NO_MORE_ITEMS));
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = 4;
    length = 16;
    EXPECT_EQ(RegEnumValueW(root, 0, name, &length, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string_view(name, length), u"Count");
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(data, 1u);
    length = 16;
    EXPECT_EQ(RegEnumValueW(root, 1, name, &length, nullptr, nullptr, nullptr, nullptr), LSTATUS(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(RegDeleteKeyW(root, u"Alpha"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(root, u"Alpha"), LSTATUS(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegDeleteValueW(root, u"Count"), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Enum"), LSTATUS(ERROR_ACCESS_DENIED));  // Beta is still below it
    EXPECT_EQ(Store(m).OpenKeyCount(), 0u);
    HKEY event = reinterpret_cast<HKEY>(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    EXPECT_EQ(RegSetValueExW(event, u"x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              LSTATUS(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegCloseKey(event), LSTATUS(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseHandle(reinterpret_cast<HANDLE>(event)));  // RegCloseKey left the event open
}

}  // namespace
