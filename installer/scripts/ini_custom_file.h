#pragma once
// The rewriter of an INI file's custom registry lines. An AddReg line whose ten-character flags carry a
// custom type digit (1 class subkey, 2 enumerated subkeys, 4 bit field, 8 keep on upgrade) is rewritten
// into plain AddReg lines in a copy in the Windows TEMP folder, which is installed instead of the file;
// the saved bit fields are applied one by one after the installation.
#include <string>
#include <vector>

#include "dev_node.h"
#include "k_string_list.h"
#include "user/setupapi/setupapi.h"

namespace dvprep {

class CINICustomFile {
public:
    CINICustomFile() = default;
    CINICustomFile(const CINICustomFile&) = delete;
    CINICustomFile& operator=(const CINICustomFile&) = delete;

    // True when a line was rewritten: `path` (260 characters) then names the copy. *bitMapped is set to 1
    // when a bit-field line was saved for DoBitMappedRegEntries.
    bool SetupINIFile(char* path, HDEVINFO set, PSP_DEVINFO_DATA element, int* bitMapped);
    // Applies each saved bit field on what the last one left; true when one was installed.
    bool DoBitMappedRegEntries(HDEVINFO set, PSP_DEVINFO_DATA element);

    // Field n (from 1) of a line split at every comma, trimmed, with one [Strings] token expanded; with
    // `rest`, or for the line's last field, the field runs to the end of the line.
    bool GetRegArgument(const std::string& line, int n, std::string* out, bool rest);
    static DWORD ConvertHexStrToDecNum(char digit);
    static BYTE ConvertHexStrToDecNum(const char* byteText);

    const KStringList& BitMappedLines() const { return m_kslBitMappedRegLines; }

private:
    void CleanINILine(std::string& line);
    void ExpandStringsKey(std::string& field);
    bool CheckForCustomRegValue(std::string& line, std::vector<std::string>& out, int* bitMapped);
    bool CheckForCustomClassSubKeyRegValue(std::string& line);
    bool CheckForCustomEnumSubKeyRegValue(const std::string& line, std::vector<std::string>& out);
    bool CheckForCustomBitMappedRegValue(std::string& line, bool secondForm);
    bool CheckForDisableOnUpgradeRegValue(std::string& line);
    // The value a line's root, subkey and name give; false when it cannot be read.
    bool ReadLineValue(const std::string& root, const std::string& subkey, const std::string& name, DWORD* type,
                       std::vector<BYTE>& data);

    CDevNode m_node;
    char m_szINIFileName[260] {};
    KStringList m_kslBitMappedRegLines;
};

}  // namespace dvprep
