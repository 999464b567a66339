#pragma once
// One file in INF syntax, opened through SetupAPI: the driver's INF or an installation INI file. Answers
// which models section applies to this Windows, which IDs it defines, which install section an ID has,
// the registry, service and endpoint lines of its sections, and installs a section in two passes.
#include "k_list.h"
#include "k_string.h"
#include "k_string_list.h"
#include "setup/inf_api.h"
#include "user/core/winreg.h"

namespace dvprep {

// One registry line: root, subkey, value name, flags, value.
struct AddRegInfo {
    KString kRoot;
    KString kRegKey;
    KString kValueName;
    KString kFlags;
    KString kValue;
};

// One endpoint-data line of an INI section.
struct VistaWaveRTInfo {
    KString kFlag;
    KString kValue;
    KString kValueType;
    KString kValueData;
};

// One file of a CopyFiles list.
struct CopyFileInfo {
    KString kFileName;
    KString kSourcePath;
    KString kTargetPath;
};

class CInf {
public:
    static constexpr char kNoManufacturerTag[] = "QTRA_XYZ_INF";

    CInf() = default;
    ~CInf();
    CInf(const CInf&) = delete;
    CInf& operator=(const CInf&) = delete;

    void OpenINF(const char* path);
    // Files copied by InstallINFSection come from the source path's folder.
    void OpenINF(const char* path, const char* sourcePath);
    void Close();
    bool IsOpen() const { return m_inf != INVALID_HINF; }
    UINT ErrorLine() const { return m_errorLine; }
    const char* DeviceTag() const { return m_deviceTag; }
    const char* Folder() const { return m_folder.TextOrEmpty(); }

    bool GetINFValue(const char* section, const char* key, char* buffer, DWORD field);
    bool GetLineField(const char* section, const char* key, DWORD keyField, char* buffer, DWORD field, DWORD occurrence);
    bool IsSectionPresent(const char* section);
    bool FindDeviceTag(char* buffer);
    bool SetupForDecoration(char* section);
    bool SetupForDeviceTagDecoration(char* section);

    uint64_t GetDefinedPNPIDS(KStringList& list);
    bool FindMatchingPNPID(const char* id, char* buffer);
    bool FindInstallSection(const char* id, char* buffer);
    bool GetAddRegWaveRTSections(const char* section, KStringList& list);
    uint64_t GetDeviceAddRegInfo(const char* id, const char* root, KList<AddRegInfo>& list);
    uint64_t GetINIRegInfo(const char* section, const char* root, DWORD flags, KList<AddRegInfo>& list);
    uint64_t GetServiceNames(const char* id, KStringList& list);
    // The driver files (names holding ".SYS" as written) that the ID's install sections copy.
    uint64_t GetDriverSysFiles(const char* id, KStringList& list);
    uint64_t GetINIVistaWaveRTRegData(const char* section, KList<VistaWaveRTInfo>& list);

    bool InstallINFSection(const char* section, HKEY relativeKey);

private:
    bool Field(const INFCONTEXT& line, DWORD field, char* buffer);
    bool InstallSectionOfModelsLine(const char* id, char* section);
    void ReadDeviceRegSection(const char* section, const char* root, KList<AddRegInfo>& list);
    void ReadCopyFilesSection(const char* section, KList<CopyFileInfo>& list);

    KString m_folder;
    KString m_path;
    UINT m_errorLine = 0;
    HINF m_inf = INVALID_HINF;
    char m_deviceTag[260] {};
    KStringList m_pnpIds;
};

}  // namespace dvprep
