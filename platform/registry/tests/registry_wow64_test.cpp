#include <gtest/gtest.h>

#include "base/wide_string.h"
#include "registry/registry_path.h"
#include "registry/registry_store.h"

namespace {

struct ViewCase {
    std::u16string_view logical;
    std::u16string_view view32;
};
constexpr ViewCase kViewCases[] = {
    { u"\\REGISTRY\\MACHINE\\SOFTWARE\\Vendor\\Panel", u"\\REGISTRY\\MACHINE\\SOFTWARE\\Wow6432Node\\Vendor\\Panel" },
    { u"\\REGISTRY\\MACHINE\\SOFTWARE", u"\\REGISTRY\\MACHINE\\SOFTWARE\\Wow6432Node" },
    { u"\\REGISTRY\\MACHINE\\software\\wow6432node\\Vendor", u"\\REGISTRY\\MACHINE\\software\\Wow6432Node\\Vendor" },
    { u"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes\\.wav", u"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes\\.wav" },
    { u"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes\\CLSID\\{X}", u"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes\\Wow6432Node\\CLSID\\{X}" },
    { u"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
      u"\\REGISTRY\\MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall" },
    { u"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\x.exe",
      u"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\x.exe" },
    { u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet", u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet" },
    { u"\\REGISTRY\\USER\\S-1\\Software\\Vendor", u"\\REGISTRY\\USER\\S-1\\Software\\Vendor" },
    { u"\\REGISTRY\\USER\\S-1\\Software\\Classes\\Interface", u"\\REGISTRY\\USER\\S-1\\Software\\Classes\\Wow6432Node\\Interface" },
};

TEST(RegistryWow64, ThirtyTwoBitViewPaths)
{
    for (const ViewCase& c : kViewCases) {
        sim::RegistryComponents components;
        ASSERT_EQ(sim::SplitNtPath(c.logical, &components), STATUS_SUCCESS);
        EXPECT_EQ(sim::JoinNtPath(sim::ApplyWow64View(components)), c.view32) << sim::ToUtf8(c.logical);
    }
}

TEST(RegistryWow64, CallerBitnessAndOverrides)
{
    sim::RegistryStore store;
    const std::u16string native = store.NtPathOf(sim::RegistryRoot::LocalMachine, u"SOFTWARE\\Vendor");
    const std::u16string redirected = store.NtPathOf(sim::RegistryRoot::LocalMachine, u"SOFTWARE\\Wow6432Node\\Vendor");
    const std::array<BYTE, 4> one { 1, 0, 0, 0 };
    const std::array<BYTE, 4> two { 2, 0, 0, 0 };
    ASSERT_EQ(store.PutValue(native, u"Which", REG_DWORD, one), STATUS_SUCCESS);
    ASSERT_EQ(store.PutValue(redirected, u"Which", REG_DWORD, two), STATUS_SUCCESS);

    struct Case { bool caller32; ACCESS_MASK flags; BYTE expected; };
    const Case cases[] = {
        { true, 0, 2 },                      // a 32-bit program lands in Wow6432Node
        { true, KEY_WOW64_64KEY, 1 },        // ... unless it asks for the 64-bit view
        { false, 0, 1 },
        { false, KEY_WOW64_32KEY, 2 },
    };
    for (const Case& c : cases) {
        sim::RegistryKeyPtr key;
        const sim::RegistryOpenOptions options { .access = KEY_READ | c.flags, .caller32Bit = c.caller32 };
        ASSERT_EQ(store.OpenKey(sim::RegistryRoot::LocalMachine, u"Software\\Vendor", options, &key), STATUS_SUCCESS);
        sim::RegistryValue value;
        ASSERT_EQ(key->QueryValue(u"which", &value), STATUS_SUCCESS);
        EXPECT_EQ(value.data[0], c.expected) << c.caller32 << " " << c.flags;

        // A relative open below a key opened in the 32-bit view stays in it.
        sim::RegistryKeyPtr software;
        ASSERT_EQ(store.OpenKey(sim::RegistryRoot::LocalMachine, u"SOFTWARE", options, &software), STATUS_SUCCESS);
        sim::RegistryKeyPtr child;
        ASSERT_EQ(store.OpenKey(software.get(), u"Vendor", options, &child), STATUS_SUCCESS);
        EXPECT_EQ(child->Path(), key->Path());
    }
    EXPECT_EQ(store.OpenKeyCount(), 0u);
}

TEST(RegistryWow64, ThirtyTwoBitCreateGoesToWow6432Node)
{
    sim::RegistryStore store;
    sim::RegistryKeyPtr key;
    ULONG disposition = 0;
    const sim::RegistryOpenOptions options { .access = KEY_ALL_ACCESS, .caller32Bit = true };
    ASSERT_EQ(store.CreateKey(sim::RegistryRoot::LocalMachine, u"SOFTWARE\\Vendor\\Panel", options,
                              sim::RegistryCreateMode::CreateIntermediate, &key, &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_CREATED_NEW_KEY));
    EXPECT_TRUE(store.KeyExists(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Wow6432Node\\Vendor\\Panel"));
    EXPECT_FALSE(store.KeyExists(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Vendor"));
}

} // namespace
