#include "vista_wave_rt.h"

#include <cstdio>
#include <cstring>

#include "debug_log.h"
#include "file_utils.h"
#include "number_text.h"
#include "reg.h"
#include "user/core/win_process.h"
#include "user/core/win_sync.h"
#include "user/files/win_find.h"
#include "user/process/win_modules.h"

namespace dvprep {

namespace {

constexpr DWORD kTextSize = 260;
constexpr int kEndpointAttempts = 10;
constexpr DWORD kEndpointWaitMs = 1000;
constexpr char kQualifierType[] = "0x11111111";
constexpr char kDeviceInstanceProperty[] = "{b3f8fa53-0004-438e-9003-51a46e139bfc},2";
constexpr char kWaveInterfaceProperty[] = "{83da6326-97a6-4088-9453-a1923f573b29},3";
constexpr char kDeviceClasses[] = "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses";
constexpr char kMixerControl[] = "\\#RearLineInWave\\Device Parameters\\Mixer\\       1\\Controls\\       1";
constexpr char kMixerChannel[] = "Channel       0";

bool IsQualifier(const VistaWaveRTInfo& line) { return EqualNoCase(line.kValueType.TextOrEmpty(), kQualifierType); }

// A property as upper-cased text; false when it is missing.
bool ReadUpperText(CReg& reg, const char* key, const char* name, char* text)
{
    DWORD type = 0;
    DWORD size = kTextSize - 1;
    std::memset(text, 0, kTextSize);
    if (reg.ReadValue(key, name, &type, reinterpret_cast<BYTE*>(text), &size) == 0) {
        return false;
    }
    UpperInPlace(text);
    return true;
}

// One of the hardware IDs, upper-cased, stands in the upper-cased property text.
bool HoldsAnId(const char* text, KStringList& ids)
{
    for (KPosition p = ids.GetHeadPosition(); p != kNoPosition;) {
        KString id(ids.GetNext(p));
        id.MakeUpper();
        if (!id.IsEmpty() && std::strstr(text, id.Text())) {
            return true;
        }
    }
    return false;
}

// 1 a qualifier matches, 0 none does, -1 a qualifier's property is missing.
int QualifiersMatch(CReg& reg, const char* key, KList<VistaWaveRTInfo>& qualifiers)
{
    for (KPosition p = qualifiers.GetHeadPosition(); p != kNoPosition;) {
        const VistaWaveRTInfo* q = qualifiers.GetNext(p);
        BYTE data[kTextSize] {};
        DWORD type = 0;
        DWORD size = kTextSize - 1;
        if (reg.ReadValue(key, q->kValue.TextOrEmpty(), &type, data, &size) == 0) {
            return -1;
        }
        if (type == REG_DWORD) {
            DWORD value = 0;
            std::memcpy(&value, data, sizeof value);
            const DWORD wanted = ConvertStrToNum(q->kValueData.TextOrEmpty());
            DvLog("Qualifier Data = %X\n", unsigned(value));
            DvLog("dwValueData = %X\n", unsigned(wanted));
            if (value == wanted) {
                return 1;
            }
        } else {
            DvLog("Qualifier Data = %s\n", reinterpret_cast<const char*>(data));
            if (EqualNoCase(reinterpret_cast<const char*>(data), q->kValueData.TextOrEmpty())) {
                return 1;
            }
        }
    }
    return 0;
}

}  // namespace

bool CVistaWaveRT::GetINIWaveRTSectionTags2(CInf& inf, const char* installSection, KStringList& tags)
{
    return inf.GetAddRegWaveRTSections(installSection, tags);
}

bool CVistaWaveRT::GetINIWaveRTSectionTags1(CInf& inf, KStringList& tags)
{
    for (int n = 1;; ++n) {
        char section[kTextSize] {};
        std::snprintf(section, sizeof section, "%s%d", "VistaWaveRTEdit", n);
        if (!inf.IsSectionPresent(section) || tags.AddTail(section) == kNoPosition) {
            break;
        }
    }
    return tags.GetCount() > 0;
}

bool CVistaWaveRT::SetupTempINIFile()
{
    char folder[kTextSize] {};
    GetWindowsTempFolder(folder, true);
    std::snprintf(m_szWriteSectionDataIniFile, sizeof m_szWriteSectionDataIniFile, "%s%s", folder, kTempIniName);
    if (!m_fpWriteSectionDataIniFile.Create(m_szWriteSectionDataIniFile)) {
        DvLog("Fail to fopen file\n");
        return false;
    }
    DvLog("m_szWriteSectionDataIniFile = %s\n", m_szWriteSectionDataIniFile);
    return m_fpWriteSectionDataIniFile.Write("[Version]\n") &&
           m_fpWriteSectionDataIniFile.Write("Signature\t    = $CHICAGO$\n") && m_fpWriteSectionDataIniFile.Write("[TASKS]\n") &&
           m_fpWriteSectionDataIniFile.Write("AddReg = VistaWaveRTEdit\n") &&
           m_fpWriteSectionDataIniFile.Write("[VistaWaveRTEdit]\n");
}

bool CVistaWaveRT::DetermineRegPaths(KStringList& hardwareIds, KList<VistaWaveRTInfo>& records,
                                     RegVistaWaveRTPaths& paths)
{
    DvLogEntry("CVistaWaveRT::DetermineRegPaths\n");
    KList<VistaWaveRTInfo> qualifiers;
    const char* root = kRenderRoot;
    for (KPosition p = records.GetHeadPosition(); p != kNoPosition;) {
        const VistaWaveRTInfo* line = records.GetNext(p);
        if (IsQualifier(*line)) {
            auto* copy = new VistaWaveRTInfo(*line);
            if (qualifiers.AddTail(copy) == kNoPosition) {
                delete copy;
            }
            root = std::strcmp(line->kFlag.TextOrEmpty(), "0") == 0 ? kRenderRoot : kCaptureRoot;
        }
    }
    DvLog("kRegRootPath = %s\n", root);
    bool found = false;
    CReg reg(HKEY_LOCAL_MACHINE);
    KStringList endpoints;
    if (qualifiers.GetCount() == 0) {
        DvLog("Fail kEndpointQualifierInfoList.GetCount() == 0\n");
    } else if (reg.EnumKeys(root, endpoints) == 0) {
        DvLog("Fail kslEnumKeys.GetCount() == 0\n");
    }
    for (KPosition p = qualifiers.GetCount() ? endpoints.GetHeadPosition() : kNoPosition; p != kNoPosition && !found;) {
        const char* endpoint = endpoints.GetNext(p);
        char key[kTextSize * 2] {};
        std::snprintf(key, sizeof key, "%s\\%s\\Properties", root, endpoint);
        DvLog("ksRegKey = %s\n", key);
        char text[kTextSize] {};
        bool device = ReadUpperText(reg, key, kDeviceInstanceProperty, text) && HoldsAnId(text, hardwareIds);
        DvLog("kRegDeviceID = %s\n", text);
        if (!device) {
            device = ReadUpperText(reg, key, kWaveInterfaceProperty, text) && HoldsAnId(text, hardwareIds);
        }
        if (!device) {
            continue;
        }
        DvLog("Found Matching DeviceID\n");
        if (QualifiersMatch(reg, key, qualifiers) != 1) {
            continue;
        }
        char endpointKey[kTextSize * 2] {};
        std::snprintf(endpointKey, sizeof endpointKey, "%s\\%s", root, endpoint);
        paths.kRegRootPath.Assign(endpointKey);
        paths.kRegAudioEndPointPath.Assign(key);
        std::snprintf(key, sizeof key, "%s\\%s\\FxProperties", root, endpoint);
        paths.kRegEndPointPath.Assign(key);
        DvLog("kRegRootPath = %s\n", paths.kRegRootPath.Text());
        DvLog("kRegAudioEndPointPath = %s\n", paths.kRegAudioEndPointPath.Text());
        DvLog("kRegEndPointPath = %s\n", paths.kRegEndPointPath.Text());
        found = true;
    }
    qualifiers.FreeAll();
    DvLogExit("CVistaWaveRT::DetermineRegPaths : bRetVal = %d\n", found);
    return found;
}

bool CVistaWaveRT::RegWriteSectionDataThroughINI(KList<VistaWaveRTInfo>& records, const RegVistaWaveRTPaths& paths)
{
    if (!m_fpWriteSectionDataIniFile.IsOpen()) {
        return false;
    }
    for (KPosition p = records.GetHeadPosition(); p != kNoPosition;) {
        const VistaWaveRTInfo* line = records.GetNext(p);
        if (IsQualifier(*line)) {
            continue;
        }
        const char* flag = line->kFlag.TextOrEmpty();
        const KString* key = nullptr;
        if (!std::strcmp(flag, "0") || !std::strcmp(flag, "2")) {
            key = &paths.kRegAudioEndPointPath;
        } else if (!std::strcmp(flag, "1") || !std::strcmp(flag, "3")) {
            key = &paths.kRegEndPointPath;
        } else if (!std::strcmp(flag, "4") || !std::strcmp(flag, "5")) {
            key = &paths.kRegRootPath;
        } else {
            continue;
        }
        char text[kTextSize * 4] {};
        std::snprintf(text, sizeof text, "HKLM,%s,%c%s%c,%s,%s\n", key->TextOrEmpty(), '"', line->kValue.TextOrEmpty(), '"',
                      line->kValueType.TextOrEmpty(), line->kValueData.TextOrEmpty());
        DvLog("szINILine = %s\n", text);
        m_fpWriteSectionDataIniFile.Write(text);
    }
    return true;
}

bool CVistaWaveRT::ProcessWriteSectionDataThroughINI()
{
    m_fpWriteSectionDataIniFile.Close();
    CInf temp;
    temp.OpenINF(m_szWriteSectionDataIniFile);
    return temp.InstallINFSection("TASKS", nullptr);
}

bool CVistaWaveRT::ProcessINIFile(const char* iniPath, const char* installSection, KStringList& hardwareIds)
{
    DvLogEntry("CVistaWaveRT::ProcessINIFile : pszINIFile = %s, pszInstallSection = %s\n", iniPath, installSection);
    CInf inf;
    inf.OpenINF(iniPath);
    KStringList tags;
    if (!GetINIWaveRTSectionTags2(inf, installSection, tags)) {
        GetINIWaveRTSectionTags1(inf, tags);
    }
    bool ok = tags.GetCount() > 0 && SetupTempINIFile();
    if (ok) {
        for (KPosition p = tags.GetHeadPosition(); p != kNoPosition;) {
            const char* tag = tags.GetNext(p);
            DvLog("Processing szWaveRTSectionTag: %s\n", tag);
            KList<VistaWaveRTInfo> records;
            if (inf.GetINIVistaWaveRTRegData(tag, records) == 0) {
                continue;
            }
            for (int attempt = 0; attempt < kEndpointAttempts; ++attempt) {
                RegVistaWaveRTPaths paths;
                if (DetermineRegPaths(hardwareIds, records, paths)) {
                    RegWriteSectionDataThroughINI(records, paths);
                    break;
                }
                Sleep(kEndpointWaitMs);
            }
            records.FreeAll();
        }
        ok = ProcessWriteSectionDataThroughINI();
    }
    DvLogExit("CVistaWaveRT::ProcessINIFile : bRetVal = %d\n", ok);
    return ok;
}

bool CVistaWaveRT::LocateINIFiles(KStringList& list)
{
    char folder[kTextSize] {};
    GetModuleFileNameA(nullptr, folder, sizeof folder);
    if (char* slash = std::strrchr(folder, '\\')) {
        *slash = '\0';
    }
    char pattern[kTextSize * 2] {};
    std::snprintf(pattern, sizeof pattern, "%s\\*.INI", folder);
    WIN32_FIND_DATAA found {};
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        DvLog("Failed FindFirstFile\n");
        return false;
    }
    do {
        char path[kTextSize * 2] {};
        std::snprintf(path, sizeof path, "%s\\%s", folder, found.cFileName);
        DvLog("FindFile = %s\n", found.cFileName);
        DvLog("Adding to List = %s\n", path);
        list.AddTail(path);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return list.GetCount() > 0;
}

bool CVistaWaveRT::ProcessINIFileFromNorvex(const char* deviceId)
{
    DvLogEntry("CVistaWaveRT::ProcessINIFileFromNorvex : pszDeviceID = %s\n", deviceId);
    KStringList ids;
    ids.AddTail(deviceId);
    KStringList files;
    bool any = false;
    if (LocateINIFiles(files)) {
        for (KPosition p = files.GetHeadPosition(); p != kNoPosition;) {
            any = ProcessINIFile(files.GetNext(p), "XYZ", ids) || any;
        }
    }
    DvLogExit("CVistaWaveRT::ProcessINIFileFromNorvex : bRetVal = %d\n", any);
    return any;
}

bool EnableMicBoostCheckBox(const char* deviceId, DWORD value)
{
    DvLogEntry("EnableMicBoostCheckBox : pszDeviceID = %s\n", deviceId);
    CReg reg(HKEY_LOCAL_MACHINE);
    KStringList classes;
    reg.EnumKeys(kDeviceClasses, classes);
    bool written = false;
    for (KPosition c = classes.GetHeadPosition(); c != kNoPosition && !written;) {
        const char* classKey = classes.GetNext(c);
        char classPath[kTextSize * 2] {};
        std::snprintf(classPath, sizeof classPath, "%s\\%s", kDeviceClasses, classKey);
        KStringList instances;
        reg.EnumKeys(classPath, instances);
        for (KPosition i = instances.GetHeadPosition(); i != kNoPosition && !written;) {
            KString instance(instances.GetNext(i));
            instance.MakeUpper();
            if (!std::strstr(instance.TextOrEmpty(), deviceId)) {
                continue;
            }
            char key[kTextSize * 3] {};
            std::snprintf(key, sizeof key, "%s\\%s%s", classPath, instance.TextOrEmpty(), kMixerControl);
            DvLog("szSubSubKey = %s\n", key);
            written = reg.IsKeyExist(key) &&
                      reg.WriteValue(key, kMixerChannel, reinterpret_cast<const BYTE*>(&value), REG_DWORD, sizeof value);
        }
    }
    DvLogExit("EnableMicBoostCheckBox : bRetVal = %d\n", written);
    return written;
}

}  // namespace dvprep
