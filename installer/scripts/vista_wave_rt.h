#pragma once
// The audio-endpoint properties of the installation INI files, written on Windows Vista and later: the
// endpoint keys of the device are found under MMDevices by device ID and qualifier properties, and each
// endpoint data section's lines are written there through a temporary INF. Its base is the
// driver-presence test the application sections wait on.
#include "audio_status.h"
#include "inf.h"
#include "k_list.h"
#include "k_string.h"
#include "k_string_list.h"
#include "private_file.h"

namespace dvprep {

// The three keys of one endpoint.
struct RegVistaWaveRTPaths {
    KString kRegRootPath;           // the endpoint key
    KString kRegEndPointPath;       // its "\FxProperties"
    KString kRegAudioEndPointPath;  // its "\Properties"
};

class CVistaWaveRT : public CAudioStatus {
public:
    static constexpr const char* kRenderRoot = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";
    static constexpr const char* kCaptureRoot = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture";
    static constexpr const char* kTempIniName = "RTWaveTempINI.ini";

    // The endpoint data of one INI file for a device of those hardware IDs; false without endpoint
    // sections or when the temporary INF cannot be written.
    bool ProcessINIFile(const char* iniPath, const char* installSection, KStringList& hardwareIds);
    // The endpoint sections of the INI files beside the calling program, for a device the sibling program names.
    bool ProcessINIFileFromNorvex(const char* deviceId);

    bool LocateINIFiles(KStringList& list);
    // The sections the install section's "AddRegWaveRT" lines name.
    bool GetINIWaveRTSectionTags2(CInf& inf, const char* installSection, KStringList& tags);
    // VistaWaveRTEdit1, 2, ... while each next one has a line.
    bool GetINIWaveRTSectionTags1(CInf& inf, KStringList& tags);
    bool SetupTempINIFile();
    bool DetermineRegPaths(KStringList& hardwareIds, KList<VistaWaveRTInfo>& records, RegVistaWaveRTPaths& paths);
    bool RegWriteSectionDataThroughINI(KList<VistaWaveRTInfo>& records, const RegVistaWaveRTPaths& paths);
    bool ProcessWriteSectionDataThroughINI();

private:
    char m_szWriteSectionDataIniFile[280] {};       // the TEMP folder's 260 and the name
    CPrivateFile m_fpWriteSectionDataIniFile;
};

// Stores the saved state of the line-in wave interface's first mixer control for the device (its
// instance ID upper-cased, the first four backslashes as '#'); true when the value was written.
bool EnableMicBoostCheckBox(const char* deviceId, DWORD value);

}  // namespace dvprep
