#include "inf.h"

#include <cstdio>
#include <cstring>

#include "debug_log.h"
#include "os_version.h"
#include "proc_address.h"
#include "setup/file_location_api.h"
#include "setup/queue_callback_api.h"
#include "setup/section_installer.h"
#include "setup/setup_install_api.h"
#include "user/core/win_system_info.h"
#include "user/core/win_process.h"

namespace dvprep {

namespace {

constexpr DWORD kFieldSize = 260;
constexpr UINT kCopyNewerOrSame = 0x4;
constexpr UINT kCopyNoSkip = 0x400;

using NativeSystemInfoProc = void (*)(LPSYSTEM_INFO);

// "AMD64", "X86" or empty, from the native processor as Kernel32 reports it.
const char* ArchitectureWord()
{
    HMODULE kernel = LoadLibraryA("Kernel32.dll");
    if (kernel == nullptr) {
        return "";
    }
    const char* word = "";
    if (auto native = ProcAddress<NativeSystemInfoProc>(kernel, "GetNativeSystemInfo")) {
        SYSTEM_INFO info {};
        native(&info);
        if (info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64) {
            word = "AMD64";
        } else if (info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL) {
            word = "X86";
        }
    }
    FreeLibrary(kernel);
    return word;
}

bool Contains(const char* haystack, const char* needle) { return std::strstr(haystack, needle) != nullptr; }

// The folder of a path: up to its last backslash, or the whole path when it has none.
void SetFolder(KString& folder, const char* path)
{
    folder.Assign(path);
    if (const char* slash = std::strrchr(path, '\\')) {
        folder.Delete(int(slash - path), int(std::strlen(slash)));
    }
}

}  // namespace

CInf::~CInf() { Close(); }

void CInf::Close()
{
    if (m_inf != INVALID_HINF) {
        SetupCloseInfFile(m_inf);
        m_inf = INVALID_HINF;
    }
}

void CInf::OpenINF(const char* path) { OpenINF(path, path); }

void CInf::OpenINF(const char* path, const char* sourcePath)
{
    Close();
    m_pnpIds.RemoveAll();
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    m_path.Assign(path);
    SetFolder(m_folder, sourcePath ? sourcePath : path);
    m_inf = SetupOpenInfFileA(path, nullptr, INF_STYLE_WIN4, &m_errorLine);
    if (m_inf == INVALID_HINF) {
        return;
    }
    if (!FindDeviceTag(m_deviceTag)) {
        std::snprintf(m_deviceTag, sizeof m_deviceTag, "%s", kNoManufacturerTag);
    }
}

bool CInf::Field(const INFCONTEXT& line, DWORD field, char* buffer)
{
    return SetupGetStringFieldA(&line, field, buffer, kFieldSize, nullptr) != FALSE;
}

bool CInf::GetINFValue(const char* section, const char* key, char* buffer, DWORD field)
{
    if (!IsOpen()) {
        return false;
    }
    INFCONTEXT line {};
    for (BOOL found = SetupFindFirstLineA(m_inf, section, key, &line); found;
         found = SetupFindNextMatchLineA(&line, key, &line)) {
        if (Field(line, field, buffer)) {
            UpperInPlace(buffer);
            return true;
        }
    }
    return false;
}

bool CInf::GetLineField(const char* section, const char* key, DWORD keyField, char* buffer, DWORD field,
                        DWORD occurrence)
{
    if (!IsOpen()) {
        return false;
    }
    DWORD seen = 0;
    INFCONTEXT line {};
    for (BOOL found = SetupFindFirstLineA(m_inf, section, nullptr, &line); found;
         found = SetupFindNextLine(&line, &line)) {
        char keyText[kFieldSize] {};
        if (!Field(line, keyField, keyText) || !EqualNoCase(keyText, key)) {
            continue;
        }
        if (seen++ == occurrence) {
            return Field(line, field, buffer);
        }
    }
    return false;
}

bool CInf::IsSectionPresent(const char* section)
{
    INFCONTEXT line {};
    return IsOpen() && SetupFindFirstLineA(m_inf, section, nullptr, &line) != FALSE;
}

bool CInf::FindDeviceTag(char* buffer)
{
    if (!IsOpen()) {
        return false;
    }
    INFCONTEXT line {};
    for (BOOL found = SetupFindFirstLineA(m_inf, "Manufacturer", nullptr, &line); found;
         found = SetupFindNextLine(&line, &line)) {
        if (Field(line, 1, buffer)) {
            SetupForDecoration(buffer);
            return true;
        }
    }
    return false;
}

bool CInf::SetupForDecoration(char* section)
{
    DvLogEntry("CInf :: SetupForDecoration\n");
    OSVERSIONINFOEXA version {};
    version.dwOSVersionInfoSize = sizeof version;
    bool found = false;
    if (IsOpen() && GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version)) && version.dwMajorVersion >= 5) {
        const char* arch = ArchitectureWord();
        const DWORD major = version.dwMajorVersion;
        const DWORD minor = version.dwMinorVersion;
        char candidate[kFieldSize * 2] {};
        auto tryName = [&](int length) {
            if (length > 0 && size_t(length) < kFieldSize && IsSectionPresent(candidate)) {
                std::snprintf(section, kFieldSize, "%s", candidate);
                found = true;
            }
            return found;
        };
        int n = std::snprintf(candidate, sizeof candidate, "%s.NT%s.%d.%d.%d.%d", section, arch, int(major), int(minor),
                              int(version.wProductType), int(version.wSuiteMask));
        DvLog("Possible Full szDecoration6 = %s\n", candidate);
        if (!tryName(n)) {
            n = std::snprintf(candidate, sizeof candidate, "%s.NT%s.%d.%d.%d", section, arch, int(major), int(minor),
                              int(version.wProductType));
            tryName(n);
        }
        for (int m = int(major); !found && m >= 0; --m) {
            for (int sub = int(minor); !found && sub >= 0; --sub) {
                tryName(std::snprintf(candidate, sizeof candidate, "%s.NT%s.%d.%d", section, arch, m, sub));
            }
            if (!found) {
                tryName(std::snprintf(candidate, sizeof candidate, "%s.NT%s.%d", section, arch, m));
            }
        }
        if (!found) {
            tryName(std::snprintf(candidate, sizeof candidate, "%s.NT%s", section, arch));
        }
        if (!found && !Is64BitOS()) {
            if (!tryName(std::snprintf(candidate, sizeof candidate, "%s.NT", section))) {
                tryName(std::snprintf(candidate, sizeof candidate, "%s", section));
            }
        }
        DvLog("OUTPUT: pszManufacturerTag = %s\n", section);
    }
    DvLogExit("CInf :: SetupForDecoration : bRetVal = %d\n", found);
    return found;
}

bool CInf::SetupForDeviceTagDecoration(char* section)
{
    DvLogEntry("CInf::SetupForDeviceTagDecoration : pszDeviceTag=%s\n", section);
    bool found = SetupForDecoration(section);
    if (!found) {
        char nt[kFieldSize + 4] {};
        std::snprintf(nt, sizeof nt, "%s.NT", section);
        if (std::strlen(nt) < kFieldSize && IsSectionPresent(nt)) {
            std::memcpy(section, nt, std::strlen(nt) + 1);
            found = true;
        } else {
            found = IsSectionPresent(section);
        }
    }
    if (found) {
        DvLog("Found: pszDeviceTag=%s\n", section);
    }
    DvLogExit("CInf::SetupForDeviceTagDecoration : bRetVal=%d\n", found);
    return found;
}

uint64_t CInf::GetDefinedPNPIDS(KStringList& list)
{
    if (!IsOpen()) {
        return list.GetCount();
    }
    INFCONTEXT line {};
    for (BOOL found = SetupFindFirstLineA(m_inf, m_deviceTag, nullptr, &line); found;
         found = SetupFindNextLine(&line, &line)) {
        char field[kFieldSize] {};
        for (DWORD i = 2; Field(line, i, field); ++i) {
            KString id(field);
            id.MakeUpper();
            id.Trim();
            if (!id.IsEmpty()) {
                list.AddTail(id.Text());
            }
        }
    }
    return list.GetCount();
}

bool CInf::FindMatchingPNPID(const char* id, char* buffer)
{
    if (!IsOpen()) {
        return false;
    }
    if (m_pnpIds.GetCount() == 0) {
        GetDefinedPNPIDS(m_pnpIds);
    }
    KString wanted(id);
    wanted.MakeUpper();
    if (wanted.IsEmpty()) {
        return false;
    }
    const char* best = nullptr;
    size_t bestLength = 0;
    for (KPosition p = m_pnpIds.GetHeadPosition(); p != kNoPosition;) {
        const char* defined = m_pnpIds.GetNext(p);
        if ((Contains(defined, wanted.Text()) || Contains(wanted.Text(), defined)) && std::strlen(defined) > bestLength) {
            best = defined;
            bestLength = std::strlen(defined);
        }
    }
    if (best && buffer) {
        std::snprintf(buffer, kFieldSize, "%s", best);
    }
    return best != nullptr;
}

bool CInf::FindInstallSection(const char* id, char* buffer)
{
    if (!IsOpen()) {
        return false;
    }
    KString wanted(id);
    wanted.MakeUpper();
    INFCONTEXT line {};
    for (BOOL found = SetupFindFirstLineA(m_inf, m_deviceTag, nullptr, &line); found;
         found = SetupFindNextLine(&line, &line)) {
        char field[kFieldSize] {};
        for (DWORD i = 2; Field(line, i, field); ++i) {
            UpperInPlace(field);
            const bool match = wanted.IsEmpty() ? field[0] != '\0'
                                                : Contains(field, wanted.Text()) || Contains(wanted.Text(), field);
            if (match) {
                if (!Field(line, 1, buffer)) {
                    return false;
                }
                SetupForDeviceTagDecoration(buffer);
                return true;
            }
        }
    }
    return false;
}

bool CInf::GetAddRegWaveRTSections(const char* section, KStringList& list)
{
    bool added = false;
    INFCONTEXT line {};
    for (BOOL found = IsOpen() && SetupFindFirstLineA(m_inf, section, "AddRegWaveRT", &line); found;
         found = SetupFindNextMatchLineA(&line, "AddRegWaveRT", &line)) {
        char field[kFieldSize] {};
        for (DWORD i = 1; Field(line, i, field); ++i) {
            added = list.AddTail(field) != kNoPosition || added;
        }
    }
    return added;
}

// The models line of the ID (field 2, whole and without regard to case) gives the decorated install section.
bool CInf::InstallSectionOfModelsLine(const char* id, char* section)
{
    INFCONTEXT line {};
    const bool all = EqualNoCase(id, "ALL");
    for (BOOL found = SetupFindFirstLineA(m_inf, m_deviceTag, nullptr, &line); found;
         found = SetupFindNextLine(&line, &line)) {
        char hardwareId[kFieldSize] {};
        if ((all || (Field(line, 2, hardwareId) && EqualNoCase(hardwareId, id))) && Field(line, 1, section)) {
            SetupForDeviceTagDecoration(section);
            return true;
        }
    }
    return false;
}

void CInf::ReadDeviceRegSection(const char* section, const char* root, KList<AddRegInfo>& list)
{
    INFCONTEXT line {};
    for (BOOL found = SetupFindFirstLineA(m_inf, section, nullptr, &line); found;
         found = SetupFindNextLine(&line, &line)) {
        char field[kFieldSize] {};
        if (!Field(line, 1, field) || !EqualNoCase(field, root)) {
            continue;
        }
        auto* info = new AddRegInfo;
        info->kRoot.Assign(field);
        KString* parts[] = { &info->kRegKey, &info->kValueName, &info->kFlags };
        for (DWORD i = 0; i < 3; ++i) {
            parts[i]->Assign(Field(line, i + 2, field) ? field : "");
        }
        if (Field(line, 5, field)) {
            info->kValue.Assign(field);
            for (DWORD i = 6; Field(line, i, field); ++i) {
                info->kValue.Append(",");
                info->kValue.Append(field);
            }
        } else {
            info->kValue.Assign("");
        }
        if (list.AddTail(info) == kNoPosition) {
            delete info;
        }
    }
}

uint64_t CInf::GetDeviceAddRegInfo(const char* id, const char* root, KList<AddRegInfo>& list)
{
    if (!IsOpen()) {
        return list.GetCount();
    }
    const bool all = EqualNoCase(id, "ALL");
    INFCONTEXT models {};
    for (BOOL found = SetupFindFirstLineA(m_inf, m_deviceTag, nullptr, &models); found;
         found = SetupFindNextLine(&models, &models)) {
        char hardwareId[kFieldSize] {};
        char install[kFieldSize] {};
        if (!all && !(Field(models, 2, hardwareId) && EqualNoCase(hardwareId, id))) {
            continue;
        }
        if (!Field(models, 1, install)) {
            continue;
        }
        SetupForDeviceTagDecoration(install);
        for (const char* suffix : { ".Services", ".HW", ".CoInstallers", "" }) {
            char section[kFieldSize * 2] {};
            std::snprintf(section, sizeof section, "%s%s", install, suffix);
            INFCONTEXT line {};
            for (BOOL more = SetupFindFirstLineA(m_inf, section, "AddReg", &line); more;
                 more = SetupFindNextMatchLineA(&line, "AddReg", &line)) {
                char regSection[kFieldSize] {};
                for (DWORD i = 1; Field(line, i, regSection); ++i) {
                    ReadDeviceRegSection(regSection, root, list);
                }
            }
        }
        if (!all) {
            break;
        }
    }
    return list.GetCount();
}

uint64_t CInf::GetINIRegInfo(const char* section, const char* root, DWORD flags, KList<AddRegInfo>& list)
{
    if (!IsOpen()) {
        return list.GetCount();
    }
    for (const auto& [bit, key] : { std::pair<DWORD, const char*> { 0x1, "AddReg" }, { 0x2, "DelReg" } }) {
        if ((flags & bit) == 0) {
            continue;
        }
        INFCONTEXT line {};
        for (BOOL more = SetupFindFirstLineA(m_inf, section, key, &line); more;
             more = SetupFindNextMatchLineA(&line, key, &line)) {
            char regSection[kFieldSize] {};
            for (DWORD i = 1; Field(line, i, regSection); ++i) {
                INFCONTEXT reg {};
                for (BOOL r = SetupFindFirstLineA(m_inf, regSection, nullptr, &reg); r; r = SetupFindNextLine(&reg, &reg)) {
                    char field[kFieldSize] {};
                    if (!Field(reg, 1, field) || !EqualNoCase(field, root)) {
                        continue;
                    }
                    auto* info = new AddRegInfo;
                    info->kRoot.Assign(field);
                    KString* parts[] = { &info->kRegKey, &info->kValueName, &info->kFlags, &info->kValue };
                    for (DWORD f = 0; f < 4; ++f) {
                        parts[f]->Assign(Field(reg, f + 2, field) ? field : "EMPTY");
                    }
                    if (list.AddTail(info) == kNoPosition) {
                        delete info;
                    }
                }
            }
        }
    }
    return list.GetCount();
}

uint64_t CInf::GetServiceNames(const char* id, KStringList& list)
{
    KList<AddRegInfo> lines;
    GetDeviceAddRegInfo(id, "HKLM", lines);
    for (KPosition p = lines.GetHeadPosition(); p != kNoPosition;) {
        const AddRegInfo* info = lines.GetNext(p);
        KString key(info->kRegKey.TextOrEmpty());
        key.MakeUpper();
        if (Contains(key.TextOrEmpty(), "\\ZMKSERVICES") || Contains(key.TextOrEmpty(), "\\SERVICES")) {
            list.AddTail(info->kValue.TextOrEmpty());
        }
    }
    lines.FreeAll();
    return list.GetCount();
}

// One file-list section: each file whose source and target folders the INF resolves.
void CInf::ReadCopyFilesSection(const char* section, KList<CopyFileInfo>& list)
{
    constexpr DWORD kPathSize = 500;
    INFCONTEXT line {};
    for (BOOL found = SetupFindFirstLineA(m_inf, section, nullptr, &line); found;
         found = SetupFindNextLine(&line, &line)) {
        char name[kFieldSize] {};
        char subdirectory[kPathSize] {};
        char target[kPathSize] {};
        UINT disk = 0;
        if (!Field(line, 1, name) ||
            !SetupGetSourceFileLocationA(m_inf, &line, nullptr, &disk, subdirectory, kPathSize, nullptr) ||
            !SetupGetTargetPathA(m_inf, &line, nullptr, target, kPathSize, nullptr)) {
            continue;
        }
        auto* info = new CopyFileInfo;
        info->kFileName.Assign(name);
        info->kSourcePath.Assign(m_folder.TextOrEmpty());
        info->kSourcePath.Append("\\");
        if (subdirectory[0] != '\0') {
            info->kSourcePath.Append(subdirectory);
            info->kSourcePath.Append("\\");
        }
        info->kSourcePath.Append(name);
        info->kTargetPath.Assign(target);
        info->kTargetPath.Append("\\");
        info->kTargetPath.Append(name);
        if (list.AddTail(info) == kNoPosition) {
            delete info;
        }
    }
}

uint64_t CInf::GetDriverSysFiles(const char* id, KStringList& list)
{
    char install[kFieldSize] {};
    if (!IsOpen() || EqualNoCase(id, "ALL") || !InstallSectionOfModelsLine(id, install)) {
        return list.GetCount();
    }
    KList<CopyFileInfo> files;
    for (const char* suffix : { ".Services", ".HW", ".CoInstallers", "" }) {
        char section[kFieldSize * 2] {};
        std::snprintf(section, sizeof section, "%s%s", install, suffix);
        INFCONTEXT line {};
        for (BOOL more = SetupFindFirstLineA(m_inf, section, "CopyFiles", &line); more;
             more = SetupFindNextMatchLineA(&line, "CopyFiles", &line)) {
            char fileList[kFieldSize] {};
            for (DWORD i = 1; Field(line, i, fileList); ++i) {
                ReadCopyFilesSection(fileList, files);
            }
        }
    }
    // The test keeps the letter case: a name written "x.sys" is not a driver file here.
    for (KPosition p = files.GetHeadPosition(); p != kNoPosition;) {
        const CopyFileInfo* file = files.GetNext(p);
        if (Contains(file->kFileName.TextOrEmpty(), ".SYS")) {
            list.AddTail(file->kFileName.TextOrEmpty());
        }
    }
    files.FreeAll();
    return list.GetCount();
}

uint64_t CInf::GetINIVistaWaveRTRegData(const char* section, KList<VistaWaveRTInfo>& list)
{
    DvLogEntry("CInf::GetINIVistaWaveRTRegData : pszSection = %s\n", section);
    INFCONTEXT line {};
    for (BOOL more = IsOpen() && SetupFindFirstLineA(m_inf, section, nullptr, &line); more;
         more = SetupFindNextLine(&line, &line)) {
        auto* info = new VistaWaveRTInfo;
        char field[kFieldSize] {};
        KString* parts[] = { &info->kFlag, &info->kValue, &info->kValueType };
        for (DWORD f = 0; f < 3; ++f) {
            parts[f]->Assign(Field(line, f + 1, field) ? field : "EMPTY");
        }
        info->kValueType.Trim();
        if (Field(line, 4, field)) {
            KString data(field);
            for (DWORD f = 5; Field(line, f, field); ++f) {
                data.Append(",");
                data.Append(field);
            }
            if (info->kValueType.IsEmpty()) {
                info->kValueData.Assign("\"");
                info->kValueData.Append(data.TextOrEmpty());
                info->kValueData.Append("\"");
            } else {
                info->kValueData.Assign(data.TextOrEmpty());
            }
        } else {
            info->kValueData.Assign("EMPTY");
        }
        for (KString* text : { &info->kFlag, &info->kValue, &info->kValueType, &info->kValueData }) {
            text->Trim();
        }
        DvLog("kFlag = %s, kValue = %s\n", info->kFlag.TextOrEmpty(), info->kValue.TextOrEmpty());
        DvLog("   , kValueType = %s, kValueData = %s\n", info->kValueType.TextOrEmpty(), info->kValueData.TextOrEmpty());
        if (list.AddTail(info) == kNoPosition) {
            delete info;
        }
    }
    DvLogExit("CInf::GetINIVistaWaveRTRegData : pkVistaWavRTList->GetCount() = %d\n", int(list.GetCount()));
    return list.GetCount();
}

bool CInf::InstallINFSection(const char* section, HKEY relativeKey)
{
    DvLogEntry("CInf::InstallINFSection : pszInstallSection = %s\n", section);
    bool ok = false;
    if (IsOpen()) {
        PVOID queueContext = SetupInitDefaultQueueCallback(nullptr);
        const BOOL first = SetupInstallFromInfSectionA(nullptr, m_inf, section,
                                                       sim::SPINST_REGISTRY | sim::SPINST_REGSVR | sim::SPINST_UNREGSVR,
                                                       relativeKey, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
        DvLog("SetupInstallFromInfSection1 = %d\n", int(GetLastError()));
        const BOOL second = SetupInstallFromInfSectionA(nullptr, m_inf, section, sim::SPINST_FILES, nullptr,
                                                        m_folder.TextOrEmpty(), kCopyNewerOrSame | kCopyNoSkip,
                                                        SetupDefaultQueueCallbackA, queueContext, nullptr, nullptr);
        DvLog("SetupInstallFromInfSection12 = %d\n", int(GetLastError()));
        SetupTermDefaultQueueCallback(queueContext);
        ok = first || second;
    }
    DvLogExit("CInf::InstallINFSection : bRetVal = %d\n", ok);
    return ok;
}

}  // namespace dvprep
