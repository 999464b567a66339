#include "registry/registry_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "base/wide_string.h"

namespace {

using sim::RegistryStore;
using sim::RegistryValue;

constexpr std::u16string_view kKey = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\QHDA64\\Settings";

// Every key with its values, as the save walks them: two stores are equal when these are.
std::vector<std::pair<std::u16string, std::vector<RegistryValue>>> Snapshot(const RegistryStore& store)
{
    std::vector<std::pair<std::u16string, std::vector<RegistryValue>>> keys;
    store.ForEachKey([&](const std::u16string& path, bool isVolatile, const std::vector<RegistryValue>& values) {
        if (!isVolatile) {
            keys.emplace_back(path, values);
        }
    });
    return keys;
}

TEST(RegistryText, RoundTripKeepsEveryTypeAndSize)
{
    RegistryStore store;
    std::vector<BYTE> big(300);
    for (size_t i = 0; i < big.size(); ++i) big[i] = BYTE(i * 7);
    struct Case { std::u16string_view name; ULONG type; std::vector<BYTE> data; };
    const Case cases[] = {
        { u"Sz", REG_SZ, { 'h', 0, 0xE9, 0, 0, 0 } },
        { u"SzUnterminated", REG_SZ, { 'h', 0, 'i', 0 } },
        { u"SzOdd", REG_SZ, { 'h', 0, 0 } },
        { u"SzEmbeddedNul", REG_SZ, { 'a', 0, 0, 0, 'b', 0, 0, 0 } },
        { u"SzEscapes", REG_SZ, { '"', 0, '\\', 0, '\n', 0, 0, 0 } },
        { u"SzEmpty", REG_SZ, { 0, 0 } },
        { u"SzNoBytes", REG_SZ, {} },
        { u"Expand", REG_EXPAND_SZ, { '%', 0, 'X', 0, '%', 0, 0, 0 } },
        { u"Dword", REG_DWORD, { 0x78, 0x56, 0x34, 0x12 } },
        { u"DwordShort", REG_DWORD, { 1, 2 } },
        { u"Binary4", REG_BINARY, { 1, 0, 0, 0 } },
        { u"BinaryEmpty", REG_BINARY, {} },
        { u"Big", REG_BINARY, big },
        { u"Multi", REG_MULTI_SZ, { 'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0 } },
        { u"Qword", REG_QWORD, { 1, 2, 3, 4, 5, 6, 7, 8 } },
        { u"None", REG_NONE, { 0xFF } },
        { u"DevProp", 0xFFFF0012u, { 1, 2, 3 } },
        { u"", REG_SZ, { 'd', 0, 0, 0 } },
        { u"Name \"quoted\" \\ here", REG_BINARY, { 7 } },
    };
    for (const Case& c : cases) {
        ASSERT_EQ(store.PutValue(kKey, c.name, c.type, c.data), STATUS_SUCCESS);
    }
    ASSERT_EQ(store.PutKey(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Empty Key\\With ] bracket"), STATUS_SUCCESS);
    ASSERT_EQ(store.PutKey(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Gone\\Below", true), STATUS_SUCCESS);
    ASSERT_EQ(store.PutValue(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Gone\\Below", u"v", REG_BINARY,
                             std::array<BYTE, 1> { 1 }), STATUS_SUCCESS);

    const std::string text = sim::SaveRegistryText(store);
    RegistryStore loaded;
    const sim::RegistryLoadResult result = sim::LoadRegistryText(loaded, text);
    ASSERT_TRUE(result.ok) << result.message << "\n" << text;
    EXPECT_EQ(sim::SaveRegistryText(loaded), text);
    for (const Case& c : cases) {
        const std::optional<RegistryValue> value = loaded.GetValue(kKey, c.name);
        ASSERT_TRUE(value.has_value()) << sim::ToUtf8(c.name);
        EXPECT_EQ(value->type, c.type) << sim::ToUtf8(c.name);
        EXPECT_EQ(value->data, c.data) << sim::ToUtf8(c.name);
    }
    EXPECT_TRUE(loaded.KeyExists(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Empty Key\\With ] bracket"));
    EXPECT_FALSE(loaded.KeyExists(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Gone"));       // volatile keys are not saved
    EXPECT_NE(text.find("\"Dword\"=dword:12345678\n"), std::string::npos);
    EXPECT_NE(text.find("\"Sz\"=\"h\xc3\xa9\"\n"), std::string::npos);
    EXPECT_NE(text.find("\"DwordShort\"=hex(4):01,02\n"), std::string::npos);
}

TEST(RegistryText, ReadsTheUsualForms)
{
    RegistryStore store;
    const char* text =
        "REGEDIT4\n"
        "; initial registry of a test machine\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\QHDA64\\Settings]\n"
        "@=\"default\"\n"
        "\"OVEQDefaultProfile\"=hex:01,00,\\\n"
        "  00,00\n"
        "\"Start\" = dword:3\n"
        "\"Path\"=hex(2):25,00,00,00\n"
        "[HKCU\\Software\\Vendor]\r\n"
        "\"X\"=HEX(B):01,00,00,00,00,00,00,00\r\n";
    const sim::RegistryLoadResult result = sim::LoadRegistryText(store, text);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(store.GetValue(kKey, u"")->data, (std::vector<BYTE> { 'd', 0, 'e', 0, 'f', 0, 'a', 0, 'u', 0, 'l', 0, 't', 0, 0, 0 }));
    EXPECT_EQ(store.GetValue(kKey, u"ovEQdefaultprofile")->data, (std::vector<BYTE> { 1, 0, 0, 0 }));
    EXPECT_EQ(store.GetValue(kKey, u"Start")->data, (std::vector<BYTE> { 3, 0, 0, 0 }));
    EXPECT_EQ(store.GetValue(kKey, u"Path")->type, ULONG(REG_EXPAND_SZ));
    const std::optional<RegistryValue> user = store.GetValue(store.NtPathOf(sim::RegistryRoot::CurrentUser, u"Software\\Vendor"), u"X");
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->type, ULONG(REG_QWORD));
}

TEST(RegistryText, BadFilesNameTheLineAndChangeNothing)
{
    struct Case { const char* text; ULONG line; const char* words; };
    const Case cases[] = {
        { "", 1, "header" },
        { "[HKEY_LOCAL_MACHINE\\X]\n", 1, "header" },
        { "REGEDIT4\n\"a\"=dword:1\n", 2, "before the first" },
        { "REGEDIT4\n[HKEY_NOWHERE\\X]\n", 2, "unknown root" },
        { "REGEDIT4\n[HKLM\\X\n", 2, "closing" },
        { "REGEDIT4\n[HKLM\\X]\n\"a\"=dword:123456789\n", 3, "dword" },
        { "REGEDIT4\n[HKLM\\X]\n\"a\"=hex:1,02\n", 3, "two hex digits" },
        { "REGEDIT4\n[HKLM\\X]\n\"a\"=hex:01,\\\n  02,\n", 3, "comma" },
        { "REGEDIT4\n[HKLM\\X]\n\"a=\"x\"\n", 3, "'='" },
        { "REGEDIT4\n[HKLM\\X]\n\"a\"=\"x\\q\"\n", 3, "escape" },
        { "REGEDIT4\n[HKLM\\X]\n\"a\"=hex(zz):00\n", 3, "type" },
        { "REGEDIT4\n[HKLM\\X]\n\"a\"=-\n", 3, "not supported" },
        { "REGEDIT4\n[-HKLM\\X]\n", 2, "not supported" },
        { "REGEDIT4\n[HKLM\\X\\\\Y]\n", 2, "empty key name" },
        { "REGEDIT4\n[HKLM\\X]\nnonsense\n", 3, "expected" },
    };
    for (const Case& c : cases) {
        RegistryStore store;
        const std::string before = sim::SaveRegistryText(store);
        const sim::RegistryLoadResult result = sim::LoadRegistryText(store, c.text);
        EXPECT_FALSE(result.ok) << c.text;
        EXPECT_EQ(result.line, c.line) << c.text << " -> " << result.message;
        EXPECT_NE(result.message.find("line " + std::to_string(c.line) + ":"), std::string::npos) << result.message;
        EXPECT_NE(result.message.find(c.words), std::string::npos) << result.message;
        EXPECT_EQ(sim::SaveRegistryText(store), before) << "a bad file must not be applied in part";
    }
}

TEST(RegistryText, FilesRoundTripAndMissingFileIsAnError)
{
    RegistryStore store;
    ASSERT_EQ(store.PutValue(kKey, u"MicMuteState", REG_BINARY, std::array<BYTE, 4> { 1, 0, 0, 0 }), STATUS_SUCCESS);
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("qhda_registry_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                               "_" + std::to_string(reinterpret_cast<uintptr_t>(&store)) + ".reg")).string();
    std::string error;
    ASSERT_TRUE(sim::SaveRegistryFile(store, path, &error)) << error;
    RegistryStore loaded;
    ASSERT_TRUE(sim::LoadRegistryFile(loaded, path).ok);
    EXPECT_EQ(Snapshot(loaded), Snapshot(store));
    std::remove(path.c_str());

    const sim::RegistryLoadResult missing = sim::LoadRegistryFile(loaded, path);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.message.find(path), std::string::npos);
}

} // namespace
