// The names of audio pins and nodes in the system's language: the language table, the GUID table for
// the labels that defer to it, and the MediaCategories keys they are written to.
#include "localized_names.h"

#include <iterator>
#include <string>

#include "user/core/win_system_info.h"
#include "user/core/winreg.h"
#include "user/files/win_files.h"
#include "setup/profile_api.h"

namespace dvprep {

namespace {

struct LanguageRow {
    const char* section;
    WORD id;
};

// Language IDs and the names file's sections; every other ID reads "ENGLISH".
constexpr LanguageRow kLanguages[] = {
    { "ARABIC", 0x0401 }, { "ARABIC", 0x0801 }, { "ARABIC", 0x0C01 }, { "ARABIC", 0x1001 }, { "ARABIC", 0x1401 },
    { "ARABIC", 0x1801 }, { "ARABIC", 0x1C01 }, { "ARABIC", 0x2001 }, { "ARABIC", 0x2401 }, { "ARABIC", 0x2801 },
    { "ARABIC", 0x2C01 }, { "ARABIC", 0x3001 }, { "ARABIC", 0x3401 }, { "ARABIC", 0x3801 }, { "ARABIC", 0x3C01 },
    { "ARABIC", 0x4001 },
    { "CZECH", 0x0405 },
    { "DANISH", 0x0406 },
    { "DUTCH", 0x0413 }, { "DUTCH", 0x0813 },
    { "FINNISH", 0x040B },
    { "FRENCH", 0x040C }, { "FRENCH", 0x080C }, { "FRENCH", 0x0C0C }, { "FRENCH", 0x100C }, { "FRENCH", 0x140C },
    { "FRENCH", 0x180C },
    { "GERMAN", 0x0407 }, { "GERMAN", 0x0807 }, { "GERMAN", 0x0C07 }, { "GERMAN", 0x1007 }, { "GERMAN", 0x1407 },
    { "GREEK", 0x0408 },
    { "HEBREW", 0x040D },
    { "HUNGARIAN", 0x040E },
    { "ITALIAN", 0x0410 }, { "ITALIAN", 0x0810 },
    { "JAPANESE", 0x0411 },
    { "KOREAN", 0x0412 }, { "KOREAN", 0x0812 },
    { "NORWEGIAN", 0x0414 }, { "NORWEGIAN", 0x0814 },
    { "POLISH", 0x0415 },
    { "PORTUGUESE", 0x0416 }, { "PORTUGUESE", 0x0816 },
    { "RUSSIAN", 0x0419 }, { "RUSSIAN", 0x0819 },
    { "SIMPCHIN", 0x0804 },
    { "SPANISH", 0x040A }, { "SPANISH", 0x080A }, { "SPANISH", 0x0C0A }, { "SPANISH", 0x100A },
    { "SPANISH", 0x140A }, { "SPANISH", 0x180A }, { "SPANISH", 0x1C0A }, { "SPANISH", 0x200A },
    { "SPANISH", 0x240A }, { "SPANISH", 0x280A }, { "SPANISH", 0x2C0A }, { "SPANISH", 0x300A },
    { "SPANISH", 0x340A }, { "SPANISH", 0x380A }, { "SPANISH", 0x3C0A }, { "SPANISH", 0x400A },
    { "SPANISH", 0x440A }, { "SPANISH", 0x480A }, { "SPANISH", 0x4C0A }, { "SPANISH", 0x500A },
    { "SWEDISH", 0x041D }, { "SWEDISH", 0x081D },
    { "THAI", 0x041E },
    { "TRADCHIN", 0x0404 }, { "TRADCHIN", 0x0C04 }, { "TRADCHIN", 0x1004 }, { "TRADCHIN", 0x1404 },
    { "TURKISH", 0x041F },
};

struct GuidRow {
    const WCHAR* guid;
    const WCHAR* name;
};

// The names the label "0x00000000" stands for, by the GUID text as written (compared exactly).
constexpr GuidRow kGuidNames[] = {
    { u"{E3FDB736-84E6-4411-A39F-E4FCF70CA911}", u"KSPINNAME_ADI_ALT_WAVEOUT_SOURCE" },
    { u"{8A2B354A-EFBC-4dcd-997B-8A7130B4396C}", u"KSPINNAME_ADI_ALT_VIRT_STEREO_MIX_SOURCE" },
    { u"{5145B065-3C8D-4f98-8117-1705211B6AAA}", u"KSPINNAME_ADI_ALT_PCBEEP_SOURCE" },
    { u"{621ACC03-5ACF-4d86-BD00-6EB312C42DA4}", u"KSPINNAME_ADI_ALT_MONOOUT_SOURCE" },
    { u"{51B00945-AE8B-419c-8C6E-932988B458D5}", u"KSPINNAME_ADI_ALT_PHONE_SOURCE" },
    { u"{95A83306-206C-4457-92D1-D9F2B18B7224}", u"KSPINNAME_ADI_ALT_LINEIN_SOURCE" },
    { u"{F8BA97F6-0BA7-4709-BF15-A9F15A73FF01}", u"KSPINNAME_ADI_ALT_VIDEO_SOURCE" },
    { u"{F71211DD-876D-4067-8434-AFFC9ED166FC}", u"KSPINNAME_ADI_ALT_AUX_SOURCE" },
    { u"{6B39D6D1-08C2-4f07-BAB7-C2CCE4CC684E}", u"KSPINNAME_ADI_ALT_MIC_SOURCE" },
    { u"{ED8A39DD-9B16-4dac-AA99-1351F65A0092}", u"KSPINNAME_ADI_ALT_VIRT_3D_SOURCE" },
    { u"{92104267-F762-421d-90FD-3158DC7C77FA}", u"KSPINNAME_ADI_ALT_VIRT_LFE_SOURCE" },
    { u"{36FA81C7-7463-48f2-BD47-1D9D34FFCB31}", u"KSPINNAME_ADI_ALT_VIRT_CENTER_SOURCE" },
    { u"{C6D7575B-B1EC-4f5c-A9AB-1C28A2B0D5FC}", u"KSPINNAME_ADI_ALT_VIRT_C_LFE_SOURCE" },
    { u"{4AB5B6FC-98AE-4009-8FCB-CA063D7CD7FA}", u"KSPINNAME_ADI_ALT_VIRT_SURROUND_SOURCE" },
    { u"{96C1C864-DAB8-45ee-94AF-B349350CFE8E}", u"KSPINNAME_ADI_ALT_VIRT_FRONT_SOURCE" },
    { u"{6A0BB8EF-4524-4335-9D7D-C71FAB0BF403}", u"KSPINNAME_ADI_ALT_LINEOUT_DEST" },
    { u"{EB5F02D8-9EE5-4d8c-93B6-60AD15BA5C32}", u"KSPINNAME_ADI_ALT_HEADPHONE_DEST" },
    { u"{64D4A729-3554-451c-BDCE-D491835A211A}", u"KSPINNAME_ADI_ALT_INPUT_MONITOR_SOURCE" },
    { u"{5B2D5366-37A1-4384-80A0-768C38FF87E7}", u"KSPINNAME_ADI_ALT_REAR_INPUT" },
    { u"{375B7C95-AD1C-4363-B5EE-BF0C1F815D57}", u"KSPINNAME_ADI_ALT_FRONTMIC" },
    { u"{DE49848A-395C-4239-9C35-EB0A05A1BCDF}", u"KSPINNAME_ADI_ALT_VIRT_BASS_BOOST_SOURCE" },
    { u"{435F6259-21BB-422d-91FB-2BF10EE9A13C}", u"KSNODENAME_ADI_ALT_MASTER_VOLUME" },
    { u"{06D618BC-72EC-42d6-AEC1-70BB0D454A50}", u"KSNODENAME_ADI_ALT_MASTER_MUTE" },
    { u"{54955197-96EB-4d30-83FF-BBC32686FE88}", u"KSNODENAME_ADI_ALT_PCBEEP_VOLUME" },
    { u"{608CDA3C-6FD9-4963-9766-F08D180BBE45}", u"KSNODENAME_ADI_ALT_PHONE_VOLUME" },
    { u"{D69E5F4B-31C5-449e-A038-DFCCD5423128}", u"KSNODENAME_ADI_ALT_LINEIN_VOLUME" },
    { u"{F8A68101-2BD2-4af5-8B2E-A8DC66D557AD}", u"KSNODENAME_ADI_ALT_VIDEO_VOLUME" },
    { u"{00A7714A-F251-4d12-886D-78AE02545773}", u"KSNODENAME_ADI_ALT_AUX_VOLUME" },
    { u"{C7C1FE8E-D869-428a-AE69-139A668F6567}", u"KSNODENAME_ADI_ALT_MICIN_20DB_GAIN" },
    { u"{260A7D28-538E-44c8-A44E-2F2FEDA663C3}", u"KSNODENAME_ADI_ALT_MICIN_VOLUME" },
    { u"{2C26FE65-19A1-42bc-835F-97AA0AFAD5CD}", u"KSNODENAME_ADI_ALT_MICIN_SELECT" },
    { u"{00FEA705-8583-4781-A95D-CE0D8F9D6850}", u"KSNODENAME_ADI_ALT_CD_VOLUME" },
    { u"{AAF8B8EB-4662-4db2-AD15-319F1FA07F64}", u"KSNODENAME_ADI_ALT_PHAT_3D_BYPASS" },
    { u"{67AAF053-0F8C-4182-8F81-CE2E5A2A6B3B}", u"KSNODENAME_ADI_ALT_MONOOUT_VOLUME" },
    { u"{6624D9D2-3155-4afa-A40D-1CD8E337A6AD}", u"KSNODENAME_ADI_ALT_VID_PHANTOM_VOL" },
    { u"{09C99DED-4F12-42be-AF5F-FD26B78B714F}", u"KSNODENAME_ADI_ALT_MONOOUT_PHANTOM_VOL" },
    { u"{D59888E5-DAA2-4035-9918-4D9565739EEF}", u"KSNODENAME_ADI_ALT_PHONE_PHANTOM_VOL" },
    { u"{8F382CE2-1352-4afd-BAF6-CC5F4C4158B6}", u"KSNODENAME_ADI_ALT_FRONT_VOL" },
    { u"{490F8B70-6375-4e7c-A54F-068166997146}", u"KSNODENAME_ADI_ALT_SURROUND_VOL" },
    { u"{2EB8488C-8B7B-47c7-8519-1F0EF035D4B7}", u"KSNODENAME_ADI_ALT_CENTER_VOL" },
    { u"{02B14EA6-D386-4bdc-A4C5-25B5D1532E13}", u"KSNODENAME_ADI_ALT_LFE_VOL" },
    { u"{55BEF282-9046-4172-897F-7BC736DFF243}", u"KSNODENAME_ADI_ALT_C_LFE_VOL" },
    { u"{C1B701A4-7580-4520-AD1D-CADBBD1391DD}", u"KSNODENAME_ADI_ALT_BBOOST_VOL" },
    { u"{34B94973-09CC-4722-803B-2B8588586513}", u"KSNODENAME_ADI_ALT_GENERIC_MUTE" },
    { u"{A3156CD7-A925-4A37-BD1F-BC9D627F3F06}", u"KSNODENAME_ADI_ALT_DOWN_MIX" },
    { u"{A3156CD8-A925-4A37-BD1F-BC9D627F3F06}", u"KSNODENAME_ADI_ALT_SPREAD" },
    { u"{A3156CDB-A925-4A37-BD1F-BC9D627F3F06}", u"KSNODENAME_ADI_ALT_CAC3" },
    { u"{A3156CDC-A925-4A37-BD1F-BC9D627F3F06}", u"KSNODENAME_ADI_ALT_CPCM" },
    { u"{AF423083-8106-494b-80F4-07191B781A4B}", u"KSNODENAME_ADI_ALT_SWPC" },
    { u"{AF423084-8106-494b-80F4-07191B781A4B}", u"KSNODENAME_ADI_ALT_SWPD" },
    { u"{AF423085-8106-494b-80F4-07191B781A4B}", u"KSNODENAME_ADI_ALT_DIGE" },
    { u"{E167CB58-2218-4ca9-A759-B71F6FB3473D}", u"KSNODENAME_ADI_ALT_HEADPHONE_VOLUME" },
    { u"{5065B535-B524-4106-8F62-7C983F7D9874}", u"KSNODENAME_ADI_ALT_PCM_BOOST" },
    { u"{5E7C55BC-674E-44a0-A8C4-7C1072034628}", u"KSNODENAME_ADI_ALT_REARINPUT_TASKSELECT" },
};

std::u16string Wide(const char* text)
{
    std::u16string wide;
    for (const char* c = text; *c; ++c) {
        wide.push_back(char16_t(static_cast<unsigned char>(*c)));
    }
    return wide;
}

bool Equal(const WCHAR* a, const WCHAR* b)
{
    return std::u16string_view(a) == std::u16string_view(b);
}

}  // namespace

const char* LanguageSectionName(WORD languageId)
{
    for (const LanguageRow& row : kLanguages) {
        if (row.id == languageId) {
            return row.section;
        }
    }
    return "ENGLISH";
}

void GetSystemLanguageSectionName(WCHAR* section)
{
    const std::u16string name = Wide(LanguageSectionName(GetSystemDefaultLangID()));
    name.copy(section, name.size());
    section[name.size()] = u'\0';
}

const WCHAR* GuidTableName(const WCHAR* guid)
{
    for (const GuidRow& row : kGuidNames) {
        if (Equal(row.guid, guid)) {
            return row.name;
        }
    }
    return nullptr;
}

bool SetAltGUID(const WCHAR* guid, const WCHAR* name)
{
    const std::u16string path = Wide(kMediaCategoriesKey) + guid;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    const DWORD zero = 0;
    const DWORD nameBytes = DWORD((std::u16string_view(name).size() + 1) * sizeof(WCHAR));
    const bool ok =
        RegSetValueExW(key, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), nameBytes) == ERROR_SUCCESS &&
        RegSetValueExW(key, u"Display", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&zero), sizeof zero) ==
            ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool SetLocalizedGuidNamesFromINI(const char* path, const KList<LocalGuidInfo>& list)
{
    const std::u16string file = Wide(path);
    if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    WCHAR section[32] {};
    GetSystemLanguageSectionName(section);
    bool wrote = false;
    for (KPosition position = list.GetHeadPosition(); position != kNoPosition;) {
        const LocalGuidInfo* entry = list.GetNext(position);
        const std::u16string guid = Wide(entry->kGuid.TextOrEmpty());
        std::u16string key = Wide(entry->kLabel.TextOrEmpty());
        if (EqualNoCase(entry->kLabel.TextOrEmpty(), kTableLabel)) {
            const WCHAR* name = GuidTableName(guid.c_str());
            if (name == nullptr) {
                continue;
            }
            key = name;
        }
        WCHAR text[1024] {};
        GetPrivateProfileStringW(section, key.c_str(), u"", text, DWORD(std::size(text)), file.c_str());
        if (text[0] != u'\0') {
            wrote = SetAltGUID(guid.c_str(), text) || wrote;
        }
    }
    return wrote;
}

void DeleteLocalizedGuidNames(const KList<LocalGuidInfo>& list)
{
    for (KPosition position = list.GetHeadPosition(); position != kNoPosition;) {
        const LocalGuidInfo* entry = list.GetNext(position);
        const std::u16string path = Wide(kMediaCategoriesKey) + Wide(entry->kGuid.TextOrEmpty());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    }
}

}  // namespace dvprep
