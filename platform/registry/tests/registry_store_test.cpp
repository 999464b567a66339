#include "registry/registry_store.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "base/wide_string.h"

namespace {

using sim::RegistryCreateMode;
using sim::RegistryKeyPtr;
using sim::RegistryOpenOptions;
using sim::RegistryRoot;
using sim::RegistryStore;
using sim::RegistryValue;

constexpr std::u16string_view kDriverKey =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";
constexpr RegistryOpenOptions kAll { .access = KEY_ALL_ACCESS };

class RegistryStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(store.PutKey(kDriverKey), STATUS_SUCCESS); }
    void TearDown() override
    {
        for (const std::u16string& path : store.OpenKeyPaths()) {
            ADD_FAILURE() << "left open: " << sim::ToUtf8(path);
        }
    }
    RegistryKeyPtr Open(std::u16string_view ntPath, RegistryOpenOptions options = kAll)
    {
        RegistryKeyPtr key;
        EXPECT_EQ(store.OpenKey(nullptr, ntPath, options, &key), STATUS_SUCCESS) << sim::ToUtf8(ntPath);
        return key;
    }
    RegistryStore store;
};

TEST_F(RegistryStoreTest, NamesAreCaseInsensitiveAndCasePreserving)
{
    RegistryKeyPtr driver = Open(u"\\registry\\machine\\system\\currentcontrolset\\control\\class\\"
                                 u"{4D36E96C-E325-11CE-BFC1-08002BE10318}\\0000");
    EXPECT_EQ(driver->Path(), kDriverKey);                      // the key's own spelling, not the caller's
    RegistryKeyPtr settings;
    ULONG disposition = 0;
    ASSERT_EQ(store.CreateKey(driver.get(), u"Settings", kAll, RegistryCreateMode::ParentMustExist, &settings,
                              &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_CREATED_NEW_KEY));
    RegistryKeyPtr again;
    ASSERT_EQ(store.CreateKey(driver.get(), u"SETTINGS", kAll, RegistryCreateMode::ParentMustExist, &again,
                              &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(again->Path(), std::u16string(kDriverKey) + u"\\Settings");

    const std::array<BYTE, 4> one { 1, 0, 0, 0 };
    ASSERT_EQ(settings->SetValue(u"MicMuteState", REG_BINARY, one), STATUS_SUCCESS);
    const std::array<BYTE, 2> two { 2, 0 };
    ASSERT_EQ(again->SetValue(u"MICMUTESTATE", REG_BINARY, two), STATUS_SUCCESS);
    RegistryValue value;
    ASSERT_EQ(settings->EnumerateValue(0, &value), STATUS_SUCCESS);
    EXPECT_EQ(value.name, u"MicMuteState");                     // first spelling kept, data replaced
    EXPECT_EQ(value.data.size(), 2u);
}

TEST_F(RegistryStoreTest, ValuesKeepTypeAndExactBytes)
{
    RegistryKeyPtr key = Open(kDriverKey);
    const std::vector<BYTE> big(300, 0x5A);
    struct Case { std::u16string_view name; ULONG type; std::vector<BYTE> data; };
    const Case cases[] = {
        { u"Short", REG_DWORD, { 1, 2 } },                  // a DWORD of the wrong size is kept as it is
        { u"Long", REG_BINARY, { 1, 2, 3, 4, 5, 6, 7, 8 } },
        { u"Big", REG_BINARY, big },
        { u"Empty", REG_SZ, {} },
        { u"", REG_SZ, { 'x', 0, 0, 0 } },                  // the default value
        { u"Odd", 0xFFFF0012u, { 9 } },
    };
    for (const Case& c : cases) {
        ASSERT_EQ(key->SetValue(c.name, c.type, c.data), STATUS_SUCCESS);
    }
    for (const Case& c : cases) {
        RegistryValue value;
        ASSERT_EQ(key->QueryValue(c.name, &value), STATUS_SUCCESS);
        EXPECT_EQ(value.type, c.type);
        EXPECT_EQ(value.data, c.data) << sim::ToUtf8(c.name);
    }
    RegistryValue missing;
    EXPECT_EQ(key->QueryValue(u"Missing", &missing), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(key->DeleteValue(u"short"), STATUS_SUCCESS);
    EXPECT_EQ(key->DeleteValue(u"short"), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(RegistryStoreTest, KernelCreateNeedsTheParentUserCreateMakesThePath)
{
    RegistryKeyPtr key;
    ULONG disposition = 0;
    const std::u16string deep = std::u16string(kDriverKey) + u"\\Settings\\OEM";
    EXPECT_EQ(store.CreateKey(nullptr, deep, kAll, RegistryCreateMode::ParentMustExist, &key, &disposition),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_FALSE(store.KeyExists(std::u16string(kDriverKey) + u"\\Settings"));     // nothing left behind
    EXPECT_EQ(key, nullptr);

    store.ClearCreatedKeys();
    ASSERT_EQ(store.CreateKey(nullptr, deep, kAll, RegistryCreateMode::CreateIntermediate, &key, &disposition),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_CREATED_NEW_KEY));
    RegistryKeyPtr other;
    ASSERT_EQ(store.CreateKey(nullptr, deep + u"\\Amp", kAll, RegistryCreateMode::ParentMustExist, &other, nullptr),
              STATUS_SUCCESS);
    const std::vector<sim::RegistryCreateRecord> created = store.CreatedKeys();
    ASSERT_EQ(created.size(), 3u);
    EXPECT_EQ(created[0].path, std::u16string(kDriverKey) + u"\\Settings");
    EXPECT_EQ(created[1].path, deep);
    EXPECT_EQ(created[0].call, created[1].call);                // one call made both
    EXPECT_NE(created[2].call, created[1].call);
}

TEST_F(RegistryStoreTest, DeleteKeyRules)
{
    RegistryKeyPtr parent;
    ASSERT_EQ(store.CreateKey(nullptr, std::u16string(kDriverKey) + u"\\A\\B", kAll,
                              RegistryCreateMode::CreateIntermediate, &parent, nullptr), STATUS_SUCCESS);
    RegistryKeyPtr a = Open(std::u16string(kDriverKey) + u"\\A");
    EXPECT_EQ(a->Delete(), STATUS_CANNOT_DELETE);               // has a subkey
    EXPECT_EQ(parent->Delete(), STATUS_SUCCESS);
    // The deleted key's handle stays valid but refuses everything.
    RegistryValue value;
    const std::array<BYTE, 1> data { 1 };
    EXPECT_EQ(parent->SetValue(u"x", REG_BINARY, data), STATUS_KEY_DELETED);
    EXPECT_EQ(parent->QueryValue(u"x", &value), STATUS_KEY_DELETED);
    RegistryKeyPtr below;
    EXPECT_EQ(store.CreateKey(parent.get(), u"C", kAll, RegistryCreateMode::ParentMustExist, &below, nullptr),
              STATUS_KEY_DELETED);
    EXPECT_EQ(a->Delete(), STATUS_SUCCESS);
    EXPECT_FALSE(store.KeyExists(std::u16string(kDriverKey) + u"\\A"));

    RegistryKeyPtr machine = Open(u"\\REGISTRY\\MACHINE\\SOFTWARE");
    EXPECT_EQ(Open(u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current")->Delete(),
              STATUS_SUCCESS);
    EXPECT_EQ(machine->Delete(), STATUS_CANNOT_DELETE);         // a hive key (and it has subkeys)
    // A predefined root whose key is gone fails to open, and user mode's create makes it again.
    RegistryKeyPtr config;
    EXPECT_EQ(store.OpenKey(RegistryRoot::CurrentConfig, u"", kAll, &config), STATUS_OBJECT_NAME_NOT_FOUND);
    ULONG disposition = 0;
    EXPECT_EQ(store.CreateKey(RegistryRoot::CurrentConfig, u"", kAll, RegistryCreateMode::CreateIntermediate, &config,
                              &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_CREATED_NEW_KEY));
}

TEST_F(RegistryStoreTest, EnumerationOrderAndEnd)
{
    RegistryKeyPtr key = Open(kDriverKey);
    for (std::u16string_view name : { u"beta", u"Alpha", u"_under", u"Gamma" }) {
        RegistryKeyPtr child;
        ASSERT_EQ(store.CreateKey(key.get(), name, kAll, RegistryCreateMode::ParentMustExist, &child, nullptr),
                  STATUS_SUCCESS);
    }
    const std::array<BYTE, 1> data { 0 };
    ASSERT_EQ(key->SetValue(u"z", REG_BINARY, data), STATUS_SUCCESS);
    ASSERT_EQ(key->SetValue(u"a", REG_BINARY, data), STATUS_SUCCESS);

    std::vector<std::u16string> names;
    sim::RegistryKeyInfo info;
    ULONG index = 0;
    NTSTATUS status;
    while ((status = key->EnumerateSubkey(index++, &info)) == STATUS_SUCCESS) {
        names.push_back(info.name);
    }
    EXPECT_EQ(status, STATUS_NO_MORE_ENTRIES);
    // Sorted by upper-cased name: '_' (0x5F) after the letters.
    EXPECT_EQ(names, (std::vector<std::u16string> { u"Alpha", u"beta", u"Gamma", u"_under" }));

    RegistryValue value;
    ASSERT_EQ(key->EnumerateValue(0, &value), STATUS_SUCCESS);
    EXPECT_EQ(value.name, u"z");                                // values in the order they were set
    EXPECT_EQ(key->EnumerateValue(2, &value), STATUS_NO_MORE_ENTRIES);

    ASSERT_EQ(key->QueryInfo(&info), STATUS_SUCCESS);
    EXPECT_EQ(info.subkeys, 4u);
    EXPECT_EQ(info.values, 2u);
    EXPECT_EQ(info.maxSubkeyNameBytes, 12u);
}

TEST_F(RegistryStoreTest, RightsOfTheOpenAreChecked)
{
    RegistryKeyPtr readOnly = Open(kDriverKey, { .access = KEY_READ });
    const std::array<BYTE, 1> data { 1 };
    EXPECT_EQ(readOnly->SetValue(u"x", REG_BINARY, data), STATUS_ACCESS_DENIED);
    EXPECT_EQ(readOnly->Delete(), STATUS_ACCESS_DENIED);
    // A relative create needs no rights on the parent handle.
    RegistryKeyPtr child;
    ASSERT_EQ(store.CreateKey(readOnly.get(), u"Settings", kAll, RegistryCreateMode::ParentMustExist, &child, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(child->SetValue(u"x", REG_BINARY, data), STATUS_SUCCESS);
    RegistryKeyPtr generic = Open(kDriverKey, { .access = GENERIC_READ });
    sim::RegistryKeyInfo info;
    EXPECT_EQ(generic->EnumerateSubkey(0, &info), STATUS_SUCCESS);
    RegistryKeyPtr none = Open(kDriverKey, { .access = 0 });
    EXPECT_EQ(none->QueryInfo(&info), STATUS_ACCESS_DENIED);
}

TEST_F(RegistryStoreTest, PathSyntax)
{
    RegistryKeyPtr key;
    RegistryKeyPtr base = Open(kDriverKey);
    struct Case { const RegistryKeyPtr* base; std::u16string_view path; NTSTATUS status; };
    const Case cases[] = {
        { nullptr, u"MACHINE\\SYSTEM", STATUS_OBJECT_PATH_SYNTAX_BAD },      // not an NT path
        { nullptr, u"\\REGISTRYX\\MACHINE", STATUS_OBJECT_PATH_SYNTAX_BAD },
        { nullptr, u"\\REGISTRY\\MACHINE\\\\SYSTEM", STATUS_OBJECT_NAME_INVALID },
        { nullptr, u"\\REGISTRY\\MACHINE\\Nope", STATUS_OBJECT_NAME_NOT_FOUND },
        { nullptr, u"\\REGISTRY\\MACHINE\\SYSTEM\\", STATUS_SUCCESS },
        { &base, u"\\Settings", STATUS_OBJECT_PATH_SYNTAX_BAD },             // relative paths have no leading '\'
        { &base, u"", STATUS_SUCCESS },                                      // the base itself
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store.OpenKey(c.base ? c.base->get() : nullptr, c.path, kAll, &key), c.status) << sim::ToUtf8(c.path);
        key.reset();
    }
}

TEST_F(RegistryStoreTest, PredefinedRootsAndMergedClasses)
{
    const std::array<BYTE, 4> machine { 'M', 0, 0, 0 };
    const std::array<BYTE, 4> user { 'U', 0, 0, 0 };
    ASSERT_EQ(store.PutValue(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes\\.qhda", u"", REG_SZ, machine), STATUS_SUCCESS);
    ASSERT_EQ(store.PutValue(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes\\.only", u"", REG_SZ, machine), STATUS_SUCCESS);
    const std::u16string userClasses = store.NtPathOf(RegistryRoot::CurrentUser, u"Software\\Classes");
    EXPECT_EQ(userClasses, u"\\REGISTRY\\USER\\" + store.CurrentUserSid() + u"\\Software\\Classes");
    ASSERT_EQ(store.PutValue(userClasses + u"\\.qhda", u"", REG_SZ, user), STATUS_SUCCESS);

    RegistryKeyPtr key;
    RegistryValue value;
    ASSERT_EQ(store.OpenKey(RegistryRoot::ClassesRoot, u".qhda", kAll, &key), STATUS_SUCCESS);
    ASSERT_EQ(key->QueryValue(u"", &value), STATUS_SUCCESS);
    EXPECT_EQ(value.data[0], 'U');                              // the user's classes win
    ASSERT_EQ(store.OpenKey(RegistryRoot::ClassesRoot, u".only", kAll, &key), STATUS_SUCCESS);
    ASSERT_EQ(key->QueryValue(u"", &value), STATUS_SUCCESS);
    EXPECT_EQ(value.data[0], 'M');

    // A new key under HKCR goes to the machine's classes; relative opens stay in the merged view.
    RegistryKeyPtr classes;
    ASSERT_EQ(store.OpenKey(RegistryRoot::ClassesRoot, u"", kAll, &classes), STATUS_SUCCESS);
    RegistryKeyPtr created;
    ASSERT_EQ(store.CreateKey(classes.get(), u"NewType\\Shell", kAll, RegistryCreateMode::CreateIntermediate,
                              &created, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(created->Path(), u"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes\\NewType\\Shell");
    ASSERT_EQ(store.OpenKey(classes.get(), u".QHDA", kAll, &key), STATUS_SUCCESS);
    EXPECT_EQ(key->Path(), userClasses + u"\\.qhda");

    // HKCR itself is the machine's; a new key below one that only the user has goes to the user.
    EXPECT_EQ(classes->Path(), u"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes");
    ASSERT_EQ(store.CreateKey(RegistryRoot::ClassesRoot, u".qhda\\OpenWithList", kAll,
                              RegistryCreateMode::CreateIntermediate, &created, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(created->Path(), userClasses + u"\\.qhda\\OpenWithList");

    store.SetCurrentUserSid(u"S-1-5-21-2");
    ASSERT_EQ(store.OpenKey(RegistryRoot::CurrentUser, u"Software", kAll, &key), STATUS_SUCCESS);
    EXPECT_EQ(key->Path(), u"\\REGISTRY\\USER\\S-1-5-21-2\\Software");
    ASSERT_EQ(store.OpenKey(RegistryRoot::CurrentConfig, u"", kAll, &key), STATUS_SUCCESS);
    EXPECT_EQ(key->Path(), u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current");
}

TEST_F(RegistryStoreTest, InjectedFaults)
{
    const std::u16string settings = std::u16string(kDriverKey) + u"\\Settings";
    ASSERT_EQ(store.PutKey(settings), STATUS_SUCCESS);
    store.InjectFault({ .operation = sim::RegistryOperation::Open, .keyPath = settings,
                        .status = STATUS_INSUFFICIENT_RESOURCES, .skip = 1, .count = 1 });
    store.InjectFault({ .operation = sim::RegistryOperation::Write, .keyPath = std::u16string(kDriverKey),
                        .subtree = true, .valueName = u"AppsUpdates", .status = STATUS_ACCESS_DENIED });
    store.InjectFault({ .operation = sim::RegistryOperation::Create, .keyPath = std::u16string(kDriverKey) + u"\\New",
                        .status = STATUS_INSUFFICIENT_RESOURCES });

    RegistryKeyPtr key;
    EXPECT_EQ(store.OpenKey(nullptr, settings, kAll, &key), STATUS_SUCCESS);                    // skipped
    key.reset();
    EXPECT_EQ(store.OpenKey(nullptr, settings, kAll, &key), STATUS_INSUFFICIENT_RESOURCES);     // fires once
    EXPECT_EQ(store.OpenKey(nullptr, settings, kAll, &key), STATUS_SUCCESS);                    // spent

    const std::array<BYTE, 4> data { 1, 0, 0, 0 };
    EXPECT_EQ(key->SetValue(u"appsupdates", REG_BINARY, data), STATUS_ACCESS_DENIED);
    EXPECT_EQ(key->SetValue(u"OVEQProfile", REG_BINARY, data), STATUS_SUCCESS);                 // other values write
    RegistryValue value;
    EXPECT_EQ(key->QueryValue(u"AppsUpdates", &value), STATUS_OBJECT_NAME_NOT_FOUND);           // nothing stored

    RegistryKeyPtr created;
    EXPECT_EQ(store.CreateKey(nullptr, std::u16string(kDriverKey) + u"\\New", kAll,
                              RegistryCreateMode::ParentMustExist, &created, nullptr), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(store.KeyExists(std::u16string(kDriverKey) + u"\\New"));
    store.ClearFaults();
    EXPECT_EQ(key->SetValue(u"AppsUpdates", REG_BINARY, data), STATUS_SUCCESS);
}

TEST_F(RegistryStoreTest, VolatileKeysTakeOnlyVolatileChildren)
{
    RegistryKeyPtr parent;
    const RegistryOpenOptions volatileKey { .access = KEY_ALL_ACCESS, .createOptions = REG_OPTION_VOLATILE };
    ASSERT_EQ(store.CreateKey(nullptr, std::u16string(kDriverKey) + u"\\Run", volatileKey,
                              RegistryCreateMode::ParentMustExist, &parent, nullptr), STATUS_SUCCESS);
    RegistryKeyPtr child;
    EXPECT_EQ(store.CreateKey(parent.get(), u"Lasting", kAll, RegistryCreateMode::ParentMustExist, &child, nullptr),
              STATUS_CHILD_MUST_BE_VOLATILE);
    EXPECT_EQ(store.CreateKey(parent.get(), u"Passing", volatileKey, RegistryCreateMode::ParentMustExist, &child,
                              nullptr), STATUS_SUCCESS);
    EXPECT_EQ(store.CreateKey(parent.get(), u"Bad", { .access = KEY_ALL_ACCESS, .createOptions = 0x80 },
                              RegistryCreateMode::ParentMustExist, &child, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(RegistryStoreTest, OpenKeysAreCounted)
{
    const size_t before = store.OpenKeyCount();
    RegistryKeyPtr a = Open(kDriverKey);
    RegistryKeyPtr copy = a;                                    // another reference, not another open
    RegistryKeyPtr b = Open(kDriverKey);
    EXPECT_EQ(store.OpenKeyCount(), before + 2);
    a.reset();
    EXPECT_EQ(store.OpenKeyCount(), before + 2);
    copy.reset();
    b.reset();
    EXPECT_EQ(store.OpenKeyCount(), before);
}

TEST(RegistryStoreLifetime, KeysOutlivingTheStoreAreCutLoose)
{
    RegistryKeyPtr key;
    {
        RegistryStore store;
        ASSERT_EQ(store.OpenKey(RegistryRoot::LocalMachine, u"SOFTWARE", kAll, &key), STATUS_SUCCESS);
    }
    RegistryValue value;
    EXPECT_EQ(key->QueryValue(u"x", &value), STATUS_KEY_DELETED);
    key.reset();                                                // no use of the freed store
}

TEST(RegistryPath, Win32RootsResolve)
{
    struct Case { std::u16string_view path; bool ok; RegistryRoot root; std::u16string_view subkey; };
    const Case cases[] = {
        { u"HKEY_LOCAL_MACHINE\\SOFTWARE\\X", true, RegistryRoot::LocalMachine, u"SOFTWARE\\X" },
        { u"hklm", true, RegistryRoot::LocalMachine, u"" },
        { u"HKCU\\Software", true, RegistryRoot::CurrentUser, u"Software" },
        { u"HKEY_CLASSES_ROOT\\CLSID", true, RegistryRoot::ClassesRoot, u"CLSID" },
        { u"HKEY_USERS\\.DEFAULT", true, RegistryRoot::Users, u".DEFAULT" },
        { u"HKCC", true, RegistryRoot::CurrentConfig, u"" },
        { u"HKLMX\\SOFTWARE", false, RegistryRoot::LocalMachine, u"" },
    };
    for (const Case& c : cases) {
        RegistryRoot root {};
        std::u16string_view subkey;
        ASSERT_EQ(sim::SplitWin32Path(c.path, &root, &subkey), c.ok) << sim::ToUtf8(c.path);
        if (c.ok) {
            EXPECT_EQ(root, c.root);
            EXPECT_EQ(subkey, c.subkey);
        }
    }
}

TEST_F(RegistryStoreTest, ConcurrentWritersAndReaders)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                RegistryKeyPtr key;
                const std::u16string path = std::u16string(kDriverKey) + u"\\T" + char16_t(u'0' + t);
                ASSERT_EQ(store.CreateKey(nullptr, path, kAll, RegistryCreateMode::ParentMustExist, &key, nullptr),
                          STATUS_SUCCESS);
                const std::array<BYTE, 4> data { BYTE(i), 0, 0, 0 };
                ASSERT_EQ(key->SetValue(u"Count", REG_DWORD, data), STATUS_SUCCESS);
                RegistryValue value;
                ASSERT_EQ(key->QueryValue(u"Count", &value), STATUS_SUCCESS);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(store.SubkeyNames(kDriverKey).size(), 4u);
}

} // namespace
