// Custom registry lines of an installation INI on a booted notebook's audio function: the rewritten copy
// in TEMP line by line, the saved bit fields applied afterwards, and a long binary line through the copy.
#include "ini_custom_file.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dev_node.h"
#include "dvprep_machine.h"
#include "inf.h"
#include "user/core/win_sync.h"
#include "user/core/winreg.h"

namespace {

using dtest::DvprepMachine;
using dvprep::CINICustomFile;

constexpr char kFunctionIdPiece[] = "func_01&ven_0000&dev_0000";
constexpr char kClass[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}";

// Each test case builds its own Device, so registry values and files of one case cannot reach the
// next. A test seeds the driver key, lets Rewrite run the INI through SetupINIFile, and may then
// call DoBitMappedRegEntries on the same custom member, which carries the saved bit fields between
// the two calls.
struct Device : DvprepMachine {
    Device()
    {
        std::string error;
        EXPECT_TRUE(machine.Boot(&error)) << error;
        EXPECT_TRUE(node.CreateFromDeviceId(kFunctionIdPiece));
        element = node.Element();
    }
    // A value in the driver key (the device's instance is 0000) or one of its subkeys.
    void Value(const std::string& subkey, const char* name, DWORD type, const std::vector<BYTE>& data)
    {
        // RegCreateKeyExA also makes missing parent keys, so the subkey "Sub\A" brings "Sub" with
        // it. A null name creates the key alone, without a value.
        HKEY key = nullptr;
        const std::string path = std::string(kClass) + "\\0000" + (subkey.empty() ? "" : "\\" + subkey);
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        if (name) {
            RegSetValueExA(key, name, 0, type, data.data(), DWORD(data.size()));
        }
        RegCloseKey(key);
    }
    void Dword(const char* name, DWORD value)
    {
        Value("", name, REG_DWORD, { BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24) });
    }
    std::vector<BYTE> Read(const char* name)
    {
        HKEY key = nullptr;
        std::vector<BYTE> data(2000);
        DWORD size = DWORD(data.size());
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kClass) + "\\0000").c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS ||
            RegQueryValueExA(key, name, nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS) {
            size = 0;
        }
        RegCloseKey(key);
        data.resize(size);
        return data;
    }
    DWORD ReadDword(const char* name)
    {
        const std::vector<BYTE> data = Read(name);
        DWORD value = 0;
        // Short data fills only the low bytes and a missing value gives 0, so a result of 0 does
        // not prove that the value exists.
        std::memcpy(&value, data.data(), std::min<size_t>(4, data.size()));
        return value;
    }
    // The INI's registry section holds `lines`; the copy's lines of that section, or nothing when the
    // file was not rewritten.
    std::vector<std::string> Rewrite(const std::string& lines, bool* rewritten, int* bitMapped = nullptr)
    {
        // The lines go directly in front of [Strings], so the last one must bring its own line
        // break or it would swallow that header.
        PutFile(u"C:\\Ini\\custom.ini", "[Version]\r\nSignature=\"$Windows NT$\"\r\n[TASKS]\r\nAddReg=R\r\n[R]\r\n" + lines +
                                            "[Strings]\r\nVal = \"7\"\r\nOther=8\r\n");
        // The path goes in naming the INI and comes back naming the copy when the call rewrites,
        // so the buffer has room for MAX_PATH characters.
        char path[260] = "C:\\Ini\\custom.ini";
        int flag = 0;
        *rewritten = custom.SetupINIFile(path, node.Set(), &element, bitMapped ? bitMapped : &flag);
        // The copy is read whatever the call returned: cases that expect false still expect lines
        // here, such as the one whose outer blanks are trimmed.
        const std::string copy = Contents(u"C:\\Windows\\TEMP\\custom.ini");
        if (*rewritten) {
            EXPECT_STREQ(path, "C:\\Windows\\TEMP\\custom.ini");
        }
        std::vector<std::string> out;
        // The INI is written with CR LF, but the copy is searched with a bare LF. If the header is
        // not found, the loop starts at the end and the result is empty.
        const size_t start = copy.find("[R]\n");
        for (size_t at = start == std::string::npos ? copy.size() : start + 4; at < copy.size();) {
            const size_t end = copy.find('\n', at);
            const std::string line = copy.substr(at, end - at);
            if (line.rfind("[Strings]", 0) == 0) {
                break;
            }
            out.push_back(line);
            at = end == std::string::npos ? copy.size() : end + 1;
        }
        return out;
    }

    dvprep::CDevNode node;
    SP_DEVINFO_DATA element {};
    CINICustomFile custom;
};

TEST(CustomLines, EachKindIsRewrittenIntoPlainLines)
{
    struct Case {
        const char* what;
        std::string lines;
        std::vector<std::string> copy;
        bool rewritten;
    };
    // The first of eight hex digits selects the treatment and is gone from the copy: 0x10010001
    // and 0x20010001 both become 0x00010001, while 0x80010001 comes out shorter, as 0x10001. In
    // the quoted-comma case the split gives HKR, nothing, "X, Y" and only then 0x80010001, so the
    // flags position holds Y" and no custom digit is seen.
    const Case cases[] = {
        { "custom digit 0 is an ordinary flag", "HKR,,A,0x00010001,5\r\n", { "HKR,,A,0x00010001,5" }, false },
        { "seven characters are ordinary", "  HKR,,A,0x10001,5\t\r\n", { "HKR,,A,0x10001,5" }, false },
        { "the class subkey becomes the instance",
          std::string("HKLM,") + kClass + "\\*\\Settings,V,0x10010001,7\r\n",
          { std::string("HKLM,") + kClass + "\\0000\\Settings,V,0x00010001,7" }, true },
        { "one line per enumerated subkey", "HKR,Sub,V,0x20010001,1\r\n",
          { "HKR,Sub\\A,V,0x00010001,1", "HKR,Sub\\B,V,0x00010001,1", "HKR,Sub\\C,V,0x00010001,1" }, true },
        { "a key without subkeys leaves the line", "HKR,Empty,V,0x20010001,1\r\n", { "HKR,Empty,V,0x20010001,1" }, false },
        { "keep on upgrade takes the existing DWORD", "HKR,,Keep,0x80010001,5\r\n", { "HKR,,Keep,0x10001,0x1E" }, true },
        { "without a value the INI's data stays, one [Strings] token expanded",
          "HKR,,Missing,0x80010001,%Val%%Other%\r\n", { "HKR,,Missing,0x10001,7%Other%" }, true },
        { "a ';' in quotes stays, a comment-only line is copied as read",
          "; only a comment\r\nHKR,,Q,0x00000000,\"a;b\" ; note\r\n", { "; only a comment", "HKR,,Q,0x00000000,\"a;b\"" },
          false },
        { "a continued line is joined first", "HKR,,Keep,\\\r\n0x80010001,5\r\n", { "HKR,,Keep,0x10001,0x1E" }, true },
        { "no quoting: a quoted comma splits the fields, so the line is ordinary",
          "HKR,,\"X,Y\",0x80010001,5\r\n", { "HKR,,\"X,Y\",0x80010001,5" }, false },
    };
    for (const Case& c : cases) {
        Device m;
        m.Dword("Keep", 0x1E);
        for (const char* sub : { "Sub\\A", "Sub\\B", "Sub\\C", "Empty" }) {
            m.Value(sub, nullptr, 0, {});
        }
        bool rewritten = false;
        EXPECT_EQ(m.Rewrite(c.lines, &rewritten), c.copy) << c.what;
        EXPECT_EQ(rewritten, c.rewritten) << c.what;
    }
}

TEST(CustomLines, BitFieldsAreSavedUnchangedAndAppliedInOrderAfterwards)
{
    struct Case {
        DWORD old;
        const char* field;          // index, low, high, value
        DWORD applied;
    };
    // The field's bits are cleared and the value, read as hex, is shifted up to the low bit: 0xF0
    // with 4,7,3 drops to 0 and then takes 3 << 4 = 0x30. The value is not cut to the field's
    // width: FF for bits 0 to 3 of 0x100 gives 0x1FF.
    const Case cases[] = {
        { 0xF0, "0,4,7,3", 0x30 }, { 0xFF, "0,0,3,A", 0xFA }, { 0x100, "0,0,3,FF", 0x1FF }, { 0x7, "0,1,1,0", 0x5 },
    };
    for (const Case& c : cases) {
        Device m;
        m.Dword("Bits", c.old);
        bool rewritten = false;
        int saved = 0;
        const std::vector<std::string> copy = m.Rewrite(std::string("HKR,,Bits,0x40000000,") + c.field + "\r\n", &rewritten, &saved);
        char unchanged[32];
        // The copy carries the value already in the registry, so installing it changes nothing;
        // the new bits wait in custom until DoBitMappedRegEntries.
        std::snprintf(unchanged, sizeof unchanged, "HKR,,Bits,0x10001,0x%X", unsigned(c.old));
        EXPECT_EQ(copy, std::vector<std::string> { unchanged }) << c.field;
        EXPECT_EQ(saved, 1) << c.field;
        const DWORD start = GetTickCount();
        EXPECT_TRUE(m.custom.DoBitMappedRegEntries(m.node.Set(), &m.element)) << c.field;
        EXPECT_GE(GetTickCount() - start, 200u);
        EXPECT_EQ(m.ReadDword("Bits"), c.applied) << c.field;
    }
    // Two fields of one value: the second builds on the first.
    Device m;
    m.Dword("Bits", 0);
    bool rewritten = false;
    int saved = 0;
    // Bits 0 to 3 take 5, giving 0x005, then bits 8 to 15 take A, giving 0xA05. Had the second
    // field started from the 0 seen during the rewrite, the 5 would be lost and 0xA00 would
    // remain.
    m.Rewrite("HKR,,Bits,0x40000000,0,0,3,5\r\nHKR,,Bits,0x40000000,0,8,15,A\r\n", &rewritten, &saved);
    EXPECT_TRUE(m.custom.DoBitMappedRegEntries(m.node.Set(), &m.element));
    EXPECT_EQ(m.ReadDword("Bits"), 0xA05u);
}

TEST(CustomLines, ABitFieldOutsideItsValueStaysAnOrdinaryLine)
{
    for (const char* line : { "HKR,,Bits,0x40000000,1,0,3,5",       // the word lies beyond the data
                              "HKR,,Bits,0x40000000,0,5,4,1",       // low above high
                              "HKR,,Bits,0x40000000,0,0,32,1",      // high above 31
                              "HKR,,None,0x40000000,0,0,3,1" }) {   // no such value
        Device m;
        m.Dword("Bits", 0xF);
        bool rewritten = false;
        int saved = 0;
        EXPECT_EQ(m.Rewrite(std::string(line) + "\r\n", &rewritten, &saved), std::vector<std::string> { line }) << line;
        EXPECT_FALSE(rewritten) << line;
        EXPECT_EQ(saved, 0) << line;
        EXPECT_FALSE(m.custom.DoBitMappedRegEntries(m.node.Set(), &m.element)) << line;
        EXPECT_EQ(m.ReadDword("Bits"), 0xFu) << line;
    }
}

TEST(CustomLines, APlantedTemporaryInfIsNeverInstalled)
{
    // Its AddReg section would leave a Planted value in the driver key, so the absence of that
    // value shows that this text was not installed.
    const std::string planted = "[Version]\nSignature = $CHICAGO$\n[TASKS]\nAddReg = BitMapRegEdit\n[BitMapRegEdit]\n"
                                "HKR,,Planted,,\"evil\"\n";
    for (bool readOnly : { false, true }) {
        Device m;
        m.Dword("Bits", 0xF0);
        bool rewritten = false;
        int saved = 0;
        m.Rewrite("HKR,,Bits,0x40000000,0,4,7,3\r\n", &rewritten, &saved);
        // Another user's file of that name waits in TEMP: it is deleted and written afresh, or, when it
        // cannot be deleted, the bit field is not applied at all.
        m.PutFile(u"C:\\Windows\\TEMP\\ABitMap.ini", planted);
        if (readOnly) {
            // Windows refuses to delete a read-only file, which produces the case where the old
            // file stays: the call returns false and Bits keeps 0xF0 instead of becoming 0x30.
            m.Files().SetAttributes(u"C:\\Windows\\TEMP\\ABitMap.ini", FILE_ATTRIBUTE_READONLY);
        }
        EXPECT_EQ(m.custom.DoBitMappedRegEntries(m.node.Set(), &m.element), !readOnly);
        EXPECT_TRUE(m.Read("Planted").empty()) << readOnly;
        EXPECT_EQ(m.ReadDword("Bits"), readOnly ? 0xF0u : 0x30u);
    }
}

TEST(CustomLines, ALongBinaryLineInstallsTheSameBytesThroughTheCopy)
{
    Device m;
    std::string data;
    std::vector<BYTE> bytes;
    // The 200 bytes run from 00 to C7 and make 599 characters of data with their commas, so a line
    // buffer that is too short would show up as missing bytes at the end.
    for (int i = 0; i < 200; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", i);
        data += (i ? "," : "") + std::string(hex);
        bytes.push_back(BYTE(i));
    }
    bool rewritten = false;
    const std::vector<std::string> copy = m.Rewrite("HKR,,Blob,0x80000001," + data + "\r\n", &rewritten);
    ASSERT_TRUE(rewritten);
    // No Blob exists yet, so the INI's data stays and only the flags change, from 0x80000001 to 1,
    // the binary type.
    ASSERT_EQ(copy, std::vector<std::string> { "HKR,,Blob,1," + data });
    dvprep::CInf inf;
    inf.OpenINF("C:\\Windows\\TEMP\\custom.ini", "C:\\Ini\\custom.ini");
    HKEY key = m.node.RegOpenClassDeviceKey();
    ASSERT_TRUE(inf.InstallINFSection("TASKS", key));
    m.node.RegCloseClassDeviceKey();
    EXPECT_EQ(m.Read("Blob"), bytes);
}

TEST(CustomLines, HexDigitsAndBytes)
{
    EXPECT_EQ(CINICustomFile::ConvertHexStrToDecNum('b'), 11u);
    // A character that is no hex digit gives 0, the same as '0', so the result alone cannot tell
    // them apart.
    EXPECT_EQ(CINICustomFile::ConvertHexStrToDecNum('g'), 0u);
    EXPECT_EQ(CINICustomFile::ConvertHexStrToDecNum("A"), 10);
    // Only the first two digits count; all three would give 0xFF7.
    EXPECT_EQ(CINICustomFile::ConvertHexStrToDecNum("FF7"), 0xFF);
}

}  // namespace
