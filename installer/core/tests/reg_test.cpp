// CReg over the machine's registry, from a 64-bit process: joined paths, key creation and deletion, the
// tree move, the enumerations and the multi-string split.
#include "reg.h"

#include <cstring>
#include <string>
#include <vector>

#include "debug_log.h"
#include "dvprep_machine.h"
#include "registry/machine_registry.h"
#include "registry/registry_store.h"

namespace {

using dtest::DvprepMachine;
using dvprep::CReg;
using dvprep::KPosition;
using dvprep::KStringList;

constexpr std::u16string_view kHklm = u"\\REGISTRY\\MACHINE\\";

std::vector<BYTE> Sz(std::string_view text)
{
    std::vector<BYTE> bytes;
    for (char c : text) {
        bytes.push_back(BYTE(c));
        bytes.push_back(0);
    }
    bytes.insert(bytes.end(), { 0, 0 });
    return bytes;
}

std::vector<std::string> Items(const KStringList& list)
{
    std::vector<std::string> items;
    for (KPosition p = list.GetHeadPosition(); p != dvprep::kNoPosition;) {
        items.emplace_back(list.GetNext(p));
    }
    return items;
}

struct RegMachine : DvprepMachine {
    sim::RegistryStore& Store() { return machine.Registry(); }
    void Put(std::u16string_view path, std::u16string_view name = {}, std::string_view text = {})
    {
        const std::u16string full = std::u16string(kHklm) + std::u16string(path);
        if (name.empty()) {
            Store().PutKey(full);
        } else {
            Store().PutValue(full, name, REG_SZ, Sz(text));
        }
    }
    bool Has(std::u16string_view path) { return Store().KeyExists(std::u16string(kHklm) + std::u16string(path)); }
};

TEST(CReg, ValueOperationsJoinTheDefaultSubkeyUnlessThePathIsIt)
{
    RegMachine m;
    m.Put(u"Software\\X\\Y", u"V", "under y");
    m.Put(u"Software\\X", u"V", "under x");
    m.Put(u"Top", u"V", "top");
    struct Case {
        const char* subkey;         // null: a new object
        const char* path;
        const char* text;           // null: nothing read
    };
    const Case cases[] = {
        { "Software\\X", "Y", "under y" },
        { "Software\\X", "software\\x", "under x" },
        { nullptr, "Top", "top" },
        { nullptr, "Software\\X", "under x" },
        { "Software\\X", "Top", nullptr },      // Software\X\Top does not exist
    };
    for (const Case& c : cases) {
        CReg reg(HKEY_LOCAL_MACHINE);
        if (c.subkey) {
            EXPECT_TRUE(reg.OpenKey(HKEY_LOCAL_MACHINE, c.subkey));
        }
        char data[64] = {};
        DWORD type = 0;
        DWORD size = sizeof data;
        const DWORD read = reg.ReadValue(c.path, "V", &type, reinterpret_cast<BYTE*>(data), &size);
        if (c.text) {
            EXPECT_EQ(read, std::strlen(c.text) + 1) << c.path;
            EXPECT_STREQ(data, c.text) << c.path;
            EXPECT_EQ(type, REG_SZ);
            DWORD probe = 0;
            EXPECT_EQ(reg.ReadValue(c.path, "V", &type, nullptr, &probe), std::strlen(c.text) + 1) << "size only";
        } else {
            EXPECT_EQ(read, 0u) << c.path;
        }
    }
}

TEST(CReg, WritesNeverCreateKeysAndFailedWritesAreLogged)
{
    RegMachine m;
    m.PutFile(dtest::kMarker);
    dvprep::CreateDebugLog();
    dvprep::GetDebugLog()->Open("DvPrep.log", 0);
    CReg reg(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(reg.WriteStringValue("SOFTWARE\\Missing", "V", "x", 2));
    EXPECT_FALSE(reg.WriteValue("SOFTWARE\\Missing", "V", reinterpret_cast<const BYTE*>("x"), REG_SZ, 2));
    EXPECT_FALSE(m.Has(u"SOFTWARE\\Missing"));
    EXPECT_TRUE(reg.CreateKeyPath("SOFTWARE\\Here"));
    EXPECT_TRUE(reg.WriteStringValue("SOFTWARE\\Here", "Exact", "abc", 2));
    std::optional<sim::RegistryValue> stored = m.Store().GetValue(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Here", u"Exact");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->data, (std::vector<BYTE> { 'a', 0, 'b', 0 }));   // exactly the byte count, no terminator
    const BYTE blob[] = { 1, 2, 3 };
    EXPECT_TRUE(reg.WriteBinaryValue("SOFTWARE\\Here", "Blob", blob, 3));
    EXPECT_EQ(m.Store().GetValue(u"\\REGISTRY\\MACHINE\\SOFTWARE\\Here", u"Blob")->type, REG_BINARY);
    EXPECT_TRUE(reg.DeleteValue("SOFTWARE\\Here", "Blob"));
    EXPECT_FALSE(reg.DeleteValue("SOFTWARE\\Here", "Blob"));

    m.Store().InjectFault({ .operation = sim::RegistryOperation::Write, .keyPath = u"\\REGISTRY\\MACHINE\\SOFTWARE\\Here",
                            .status = STATUS_ACCESS_DENIED });
    EXPECT_FALSE(reg.WriteValue("SOFTWARE\\Here", "Denied", blob, REG_BINARY, 3));
    dvprep::DeleteDebugLog();
    const std::vector<std::string> lines = m.LogLines();
    ASSERT_EQ(lines.size(), 4u);
    const char* texts[] = { "ENTRY: CReg::WriteValue", " szKey = SOFTWARE\\Here, pszValueName = Denied",
                            " Failed RegSetValueEx : dwStatus() = 5", "EXIT:  CReg::WriteValue" };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i].substr(27), texts[i]);
    }
}

TEST(CReg, CreateKeyPathTellsWhetherAnyKeyWasNew)
{
    RegMachine m;
    m.Put(u"SOFTWARE\\Old\\Path");
    CReg reg(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(reg.CreateKeyPath("SOFTWARE\\Old\\Path"));
    EXPECT_TRUE(reg.CreateKeyPath("SOFTWARE\\Old\\Path\\New"));
    EXPECT_TRUE(m.Has(u"SOFTWARE\\Old\\Path\\New"));
    EXPECT_TRUE(reg.CreateKeyPath("SOFTWARE\\A\\B\\C"));
    EXPECT_TRUE(m.Has(u"SOFTWARE\\A\\B\\C"));
    EXPECT_TRUE(reg.SetKey("SOFTWARE\\Set\\Key", false, HKEY_LOCAL_MACHINE));
    EXPECT_STREQ(reg.DefaultSubkey(), "SOFTWARE\\Set\\Key");
    EXPECT_FALSE(reg.SetKey("SOFTWARE\\Never", true, HKEY_LOCAL_MACHINE));
    EXPECT_FALSE(m.Has(u"SOFTWARE\\Never"));
    EXPECT_TRUE(reg.IsKeyEmpty("SOFTWARE\\Set\\Key"));
    EXPECT_FALSE(reg.IsKeyEmpty("SOFTWARE\\Set"));
    EXPECT_FALSE(reg.IsKeyEmpty("SOFTWARE\\Nowhere"));
}

TEST(CReg, DeleteKeyRemovesTreesAndEmptiedParentsOnly)
{
    RegMachine m;
    m.Put(u"SOFTWARE\\A\\B\\C1", u"V", "1");
    m.Put(u"SOFTWARE\\A\\B\\C2\\D", u"V", "2");
    m.Put(u"SOFTWARE\\Keep\\B");
    m.Put(u"SOFTWARE\\Keep", u"V", "stays");
    m.Put(u"SYSTEM\\CurrentControlSet\\Control\\Class\\{X}\\0000\\Sub");
    CReg reg(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(reg.DeleteKey("SOFTWARE\\Missing", true, false, true));
    EXPECT_TRUE(reg.DeleteKey("SOFTWARE\\A\\B", true, false, true));
    EXPECT_FALSE(m.Has(u"SOFTWARE\\A"));        // B was its only content
    EXPECT_TRUE(m.Has(u"SOFTWARE"));
    EXPECT_TRUE(reg.DeleteKey("SOFTWARE\\Keep\\B", true, false, true));
    EXPECT_TRUE(m.Has(u"SOFTWARE\\Keep"));      // it still holds a value
    EXPECT_TRUE(reg.DeleteKey("SYSTEM\\CurrentControlSet\\Control\\Class\\{X}\\0000\\Sub", true, false, true));
    EXPECT_TRUE(m.Has(u"SYSTEM\\CurrentControlSet\\Control\\Class\\{X}\\0000"));
    for (const char* root : { "", "\\", "\\\\\\" }) {
        EXPECT_FALSE(reg.DeleteKey(root, false, false, false)) << '"' << root << '"';
    }
    EXPECT_TRUE(m.Has(u"SOFTWARE\\Keep"));
    EXPECT_TRUE(m.Has(u"SYSTEM\\CurrentControlSet"));
}

TEST(CReg, DeleteKeyKeepsAKeyWhoseSubkeyCannotGo)
{
    RegMachine m;
    m.Put(u"SOFTWARE\\P\\Stuck", u"V", "x");
    m.Put(u"SOFTWARE\\P\\Free");
    m.Store().InjectFault({ .operation = sim::RegistryOperation::Delete,
                            .keyPath = u"\\REGISTRY\\MACHINE\\SOFTWARE\\P\\Stuck", .status = STATUS_ACCESS_DENIED });
    CReg reg(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(reg.DeleteKey("SOFTWARE\\P", true, false, true));
    EXPECT_TRUE(m.Has(u"SOFTWARE\\P\\Stuck"));
    EXPECT_FALSE(m.Has(u"SOFTWARE\\P\\Free"));
}

TEST(CReg, SetKeySecurityLetsAStandardUserOnlyRead)
{
    RegMachine m;
    m.Put(u"SOFTWARE\\Guarded\\Inner", u"V", "x");
    CReg reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.SetKeySecurity("SOFTWARE\\Guarded"));
    EXPECT_FALSE(reg.SetKeySecurity("SOFTWARE\\NotThere"));
    sim::KeySecurity security;
    {
        sim::RegistryKeyPtr key;
        ASSERT_EQ(m.Store().OpenKey(nullptr, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Guarded", { .access = KEY_READ }, &key),
                  STATUS_SUCCESS);
        ASSERT_EQ(key->QuerySecurity(&security), STATUS_SUCCESS);
    }
    ASSERT_TRUE(security.hasDacl);
    ASSERT_EQ(security.dacl.size(), 2u);
    EXPECT_EQ(security.dacl[0].sid, u"S-1-5-4");
    EXPECT_EQ(security.dacl[0].mask, KEY_READ);
    EXPECT_EQ(security.dacl[1].sid, u"S-1-5-32-544");
    EXPECT_EQ(security.dacl[1].mask, KEY_ALL_ACCESS);

    sim::Process& user = m.machine.Processes().Create({ .is32Bit = false, .token = sim::TokenKind::StandardUser });
    sim::ProcessScope scope(user);
    CReg asUser(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(asUser.IsKeyExist("SOFTWARE\\Guarded"));
    EXPECT_FALSE(asUser.WriteStringValue("SOFTWARE\\Guarded", "V", "y", 2));
    EXPECT_FALSE(asUser.DeleteKey("SOFTWARE\\Guarded", false, false, false));
    EXPECT_TRUE(m.Has(u"SOFTWARE\\Guarded\\Inner"));
}

TEST(CReg, DeleteKeyWithResetSecurityRemovesAGuardedTree)
{
    RegMachine m;
    m.Put(u"SOFTWARE\\Reset\\Inner", u"V", "x");
    {
        // Everyone may only read the inner key; its owner, the Administrators, may still change that.
        sim::RegistryKeyPtr key;
        ASSERT_EQ(m.Store().OpenKey(nullptr, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Reset\\Inner",
                                    { .access = KEY_ALL_ACCESS }, &key),
                  STATUS_SUCCESS);
        ASSERT_EQ(key->SetSecurity({ .hasDacl = true, .dacl = { { u"S-1-1-0", KEY_READ } } }, false, true), STATUS_SUCCESS);
    }
    CReg reg(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(reg.DeleteKey("SOFTWARE\\Reset", false, false, false));
    EXPECT_TRUE(m.Has(u"SOFTWARE\\Reset\\Inner"));
    EXPECT_TRUE(reg.DeleteKey("SOFTWARE\\Reset", false, true, false));
    EXPECT_FALSE(m.Has(u"SOFTWARE\\Reset"));
}

TEST(CReg, MoveKeyCarriesEveryValueAndSubkeyThenDeletesTheSource)
{
    RegMachine m;
    const std::string big(1500, 'b');
    m.Put(u"SOFTWARE\\From", u"Small", "s");
    m.Store().PutValue(u"\\REGISTRY\\MACHINE\\SOFTWARE\\From", u"Big", REG_BINARY,
                       std::vector<BYTE>(big.begin(), big.end()));
    for (std::u16string_view sub : { u"One", u"Two", u"Three" }) {
        m.Put(u"SOFTWARE\\From\\" + std::u16string(sub), u"V", "x");
    }
    m.Put(u"SOFTWARE\\From\\Two\\Deeper");
    CReg reg(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(reg.MoveKey("SOFTWARE\\From", "SOFTWARE\\To"));
    EXPECT_FALSE(m.Has(u"SOFTWARE\\From"));
    const std::optional<sim::RegistryValue> moved = m.Store().GetValue(u"\\REGISTRY\\MACHINE\\SOFTWARE\\To", u"Big");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->data.size(), 1500u);
    EXPECT_TRUE(m.Store().GetValue(u"\\REGISTRY\\MACHINE\\SOFTWARE\\To", u"Small"));
    EXPECT_EQ(m.Store().SubkeyNames(u"\\REGISTRY\\MACHINE\\SOFTWARE\\To"),
              (std::vector<std::u16string> { u"One", u"Three", u"Two" }));
    EXPECT_TRUE(m.Has(u"SOFTWARE\\To\\Two\\Deeper"));

    m.Put(u"SOFTWARE\\NoValues\\Sub");
    EXPECT_FALSE(reg.MoveKey("SOFTWARE\\NoValues", "SOFTWARE\\Target"));
    EXPECT_TRUE(m.Has(u"SOFTWARE\\NoValues\\Sub"));   // a source without values stays
    EXPECT_TRUE(m.Has(u"SOFTWARE\\Target\\Sub"));
    EXPECT_FALSE(reg.MoveKey("SOFTWARE\\Absent", "SOFTWARE\\Target2"));
}

TEST(CReg, EnumerationsStopAtAnEntryOver260Bytes)
{
    RegMachine m;
    m.Put(u"SOFTWARE\\E", u"First", "one");
    m.Put(u"SOFTWARE\\E", u"Second", "two");
    m.Put(u"SOFTWARE\\E", u"Long", std::string(300, 'x'));
    m.Put(u"SOFTWARE\\E", u"After", "never seen");
    m.Put(u"SOFTWARE\\E\\K1");
    m.Put(u"SOFTWARE\\E\\K2");
    CReg reg(HKEY_LOCAL_MACHINE);
    KStringList data;
    EXPECT_EQ(reg.EnumValueData("SOFTWARE\\E", data), 2u);
    EXPECT_EQ(Items(data), (std::vector<std::string> { "one", "two" }));
    dvprep::KList<dvprep::RegValueInfo> values;
    EXPECT_EQ(reg.EnumValues("SOFTWARE\\E", values), 2u);
    KPosition p = values.GetHeadPosition();
    const dvprep::RegValueInfo* first = values.GetNext(p);
    EXPECT_STREQ(first->name.Text(), "First");
    EXPECT_EQ(first->nameLength, 5u);
    EXPECT_EQ(first->type, REG_SZ);
    EXPECT_STREQ(first->data.Text(), "one");
    EXPECT_EQ(first->dataSize, 4u);
    values.FreeAll();
    KStringList keys;
    EXPECT_EQ(reg.EnumKeys("SOFTWARE\\E", keys), 2u);
    EXPECT_EQ(Items(keys), (std::vector<std::string> { "K1", "K2" }));
    KStringList none;
    EXPECT_EQ(reg.EnumKeys("SOFTWARE\\Nothing", none), 0u);
}

TEST(CReg, MultiSzSplitsWithinTheCountAndWritesNothing)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> texts;
    };
    const std::string longText(400, 'L');
    const Case cases[] = {
        { std::string("a\0\0bc\0", 6), { "a", "bc" } },
        { std::string("a\0\0bc", 5), { "a" } },                     // the last text has no NUL
        { std::string("\0\0\0", 3), {} },
        { longText + std::string("\0x\0", 3), { longText, "x" } },   // a text beyond 272 bytes stays whole
    };
    for (const Case& c : cases) {
        // The buffer is exactly the count: a write at the count would be caught by the address sanitizer.
        std::vector<BYTE> buffer(c.bytes.begin(), c.bytes.end());
        KStringList list;
        CReg::MultiSzToStringList(buffer.data(), DWORD(buffer.size()), list);
        EXPECT_EQ(Items(list), c.texts);
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.bytes);
    }
}

}  // namespace
