// Names of media categories in the system's language: the section a language ID reads, the GUID table
// behind the "0x00000000" label, the second file over the first, and the keys deleted again.
#include "localized_names.h"

#include <optional>
#include <string>

#include "dvprep_machine.h"
#include "user/core/system_info.h"
#include "user/core/winreg.h"

namespace {

using dtest::DvprepMachine;
using dvprep::LocalGuidInfo;

constexpr char kMixer[] = "C:\\Pkg\\MIXER.INI";
constexpr char kAltMixer[] = "C:\\Pkg\\ALTMIXER.INI";
constexpr char kRow2Guid[] = "{8A2B354A-EFBC-4dcd-997B-8A7130B4396C}";   // the table's letter case
constexpr char kOwnGuid[] = "{11111111-2222-3333-4444-555555555555}";

struct Names : DvprepMachine {
    explicit Names(WORD language = 0x0409)
    {
        machine.Ctx().Service<sim::SystemInfo>().SetLanguage(language);
    }
    void Add(const char* guid, const char* label)
    {
        auto* info = new LocalGuidInfo;
        info->kGuid.Assign(guid);
        info->kLabel.Assign(label);
        list.AddTail(info);
    }
    std::u16string Path(const char* guid)
    {
        return u"System\\CurrentControlSet\\Control\\MediaCategories\\" + sim::FromUtf8(guid);
    }
    // The key's "Name", or nothing when the key or value is missing.
    std::optional<std::u16string> Name(const char* guid)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Path(guid).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        WCHAR text[256] {};
        DWORD size = sizeof text - sizeof(WCHAR);
        DWORD type = 0;
        const LSTATUS status = RegQueryValueExW(key, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return std::u16string(text);
    }
    std::vector<BYTE> Display(const char* guid)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Path(guid).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return {};
        }
        std::vector<BYTE> data(16);
        DWORD size = DWORD(data.size());
        DWORD type = 0;
        if (RegQueryValueExW(key, u"Display", nullptr, &type, data.data(), &size) != ERROR_SUCCESS || type != REG_BINARY) {
            size = 0;
        }
        RegCloseKey(key);
        data.resize(size);
        return data;
    }
    dvprep::LocalGuidList list;
};

TEST(LocalizedNames, LanguageIdsChooseTheirSections)
{
    const struct {
        WORD id;
        const char* section;
    } cases[] = {
        { 0x0407, "GERMAN" }, { 0x1407, "GERMAN" }, { 0x1004, "TRADCHIN" }, { 0x0804, "SIMPCHIN" },
        { 0x0404, "TRADCHIN" }, { 0x500A, "SPANISH" }, { 0x4001, "ARABIC" }, { 0x0411, "JAPANESE" },
        { 0x040F, "ENGLISH" },      // Icelandic
        { 0x0409, "ENGLISH" }, { 0x0000, "ENGLISH" },
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(dvprep::LanguageSectionName(c.id), c.section) << std::hex << c.id;
        Names m(c.id);
        WCHAR section[32] {};
        dvprep::GetSystemLanguageSectionName(section);
        EXPECT_EQ(std::u16string(section), sim::FromUtf8(c.section)) << std::hex << c.id;
    }
}

TEST(LocalizedNames, TheGuidTableMatchesOnlyTheGuidAsWritten)
{
    EXPECT_EQ(std::u16string(dvprep::GuidTableName(u"{E3FDB736-84E6-4411-A39F-E4FCF70CA911}")),
              u"KSPINNAME_ADI_ALT_WAVEOUT_SOURCE");
    EXPECT_EQ(std::u16string(dvprep::GuidTableName(u"{5E7C55BC-674E-44a0-A8C4-7C1072034628}")),
              u"KSNODENAME_ADI_ALT_REARINPUT_TASKSELECT");
    EXPECT_EQ(dvprep::GuidTableName(u"{8a2b354a-efbc-4dcd-997b-8a7130b4396c}"), nullptr);
    EXPECT_EQ(dvprep::GuidTableName(u"{8A2B354A-EFBC-4DCD-997B-8A7130B4396C}"), nullptr);
}

TEST(LocalizedNames, LabelsAndTableNamesReadTheSystemsLanguage)
{
    Names m(0x0407);
    m.PutFile(u"C:\\Pkg\\MIXER.INI", "[ENGLISH]\r\nFront=Front speakers\r\nKSPINNAME_ADI_ALT_VIRT_STEREO_MIX_SOURCE=Mix\r\n"
                                     "[GERMAN]\r\nFront=Vordere Lautsprecher\r\nKSPINNAME_ADI_ALT_VIRT_STEREO_MIX_SOURCE=Mischung\r\n"
                                     "Empty=\r\n");
    m.Add(kOwnGuid, "Front");
    m.Add(kRow2Guid, "0x00000000");
    m.Add("{22222222-2222-3333-4444-555555555555}", "Missing");
    m.Add("{33333333-2222-3333-4444-555555555555}", "Empty");
    EXPECT_TRUE(dvprep::SetLocalizedGuidNamesFromINI(kMixer, m.list));
    EXPECT_EQ(m.Name(kOwnGuid), u"Vordere Lautsprecher");
    EXPECT_EQ(m.Display(kOwnGuid), (std::vector<BYTE> { 0, 0, 0, 0 }));
    EXPECT_EQ(m.Name(kRow2Guid), u"Mischung");
    EXPECT_EQ(m.Name("{22222222-2222-3333-4444-555555555555}"), std::nullopt);
    EXPECT_EQ(m.Name("{33333333-2222-3333-4444-555555555555}"), std::nullopt);

    // The GUID in another letter case matches no row (registry keys ignore case, so on its own machine).
    Names lower(0x0407);
    lower.PutFile(u"C:\\Pkg\\MIXER.INI", "[GERMAN]\r\nKSPINNAME_ADI_ALT_VIRT_STEREO_MIX_SOURCE=Mischung\r\n");
    lower.Add("{8a2b354a-efbc-4dcd-997b-8a7130b4396c}", "0X00000000");
    EXPECT_FALSE(dvprep::SetLocalizedGuidNamesFromINI(kMixer, lower.list));
    EXPECT_EQ(lower.Name(kRow2Guid), std::nullopt);
}

TEST(LocalizedNames, TheSecondFileWinsWhereItNamesAKeyAndAnEmptyValueKeepsTheText)
{
    Names m;
    m.PutFile(u"C:\\Pkg\\MIXER.INI", "[ENGLISH]\r\nFront=Front\r\nRear=Rear\r\nSide=Side\r\n");
    m.PutFile(u"C:\\Pkg\\ALTMIXER.INI", "[ENGLISH]\r\nFront=Front (alt)\r\nSide=\r\n");
    m.Add(kOwnGuid, "Front");
    m.Add("{22222222-2222-3333-4444-555555555555}", "Rear");
    m.Add("{33333333-2222-3333-4444-555555555555}", "Side");
    dvprep::SetLocalizedGuidNamesFromINI(kMixer, m.list);
    dvprep::SetLocalizedGuidNamesFromINI(kAltMixer, m.list);
    EXPECT_EQ(m.Name(kOwnGuid), u"Front (alt)");
    EXPECT_EQ(m.Name("{22222222-2222-3333-4444-555555555555}"), u"Rear");
    EXPECT_EQ(m.Name("{33333333-2222-3333-4444-555555555555}"), u"Side");

    // A missing file does nothing; the deletion takes every listed key.
    EXPECT_FALSE(dvprep::SetLocalizedGuidNamesFromINI("C:\\Pkg\\NONE.INI", m.list));
    dvprep::DeleteLocalizedGuidNames(m.list);
    EXPECT_EQ(m.Name(kOwnGuid), std::nullopt);
    EXPECT_EQ(m.Name("{33333333-2222-3333-4444-555555555555}"), std::nullopt);
}

}  // namespace
