// The panel's registry helper: a key found in the 64-bit view when the 32-bit one lacks it, and string
// values that fill their buffer or do not fit it read as unreadable.
#include <gtest/gtest.h>

#include "app/maker_key.h"
#include "sim/context.h"
#include "sim/thread.h"
#include "user/core/process_table.h"

namespace {

// Checks the two registry helpers against a simulated machine, with the test thread attached and
// placed inside a fake process. Put writes the value through the 64-bit view; the test then opens
// the key with OpenPanelKey and reads it with ReadBoundedString.
constexpr WCHAR kAppPaths[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OrvPanel.exe";

class MakerKey : public ::testing::Test {
protected:
    void Put(const std::u16string& value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kAppPaths, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, u"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD((value.size() + 1) * 2));
        RegCloseKey(key);
    }

    sim::Context ctx;
    sim::AttachThread attach { ctx };
    sim::Process& process = ctx.Service<sim::ProcessTable>().Create({ .imageName = u"OrvPanel.exe" });
    sim::ProcessScope scope { process };
};

TEST_F(MakerKey, ThePathIsReadFromThe64BitViewOnlyWhenItFitsWithItsTerminator)
{
    struct Case {
        size_t length;
        bool readable;
    };
    // The buffer holds 127 characters: 126 plus the terminator fill it exactly, while 127 would
    // need 128.
    const Case cases[] = { { 0, true }, { 5, true }, { 126, true }, { 127, false }, { 200, false } };
    for (const Case& c : cases) {
        Put(std::u16string(c.length, u'x'));
        HKEY key = nullptr;
        ASSERT_EQ(orv::OpenPanelKey(HKEY_LOCAL_MACHINE, kAppPaths, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
        WCHAR buffer[127];
        const bool read = orv::ReadBoundedString(key, u"Path", buffer, std::size(buffer));
        RegCloseKey(key);
        EXPECT_EQ(read, c.readable) << c.length;
        // The buffer starts uninitialised, so a refused read must still have stored a terminator
        // for this comparison to see an empty string.
        EXPECT_EQ(std::u16string(buffer), c.readable ? std::u16string(c.length, u'x') : u"") << c.length;
    }
}

}  // namespace
