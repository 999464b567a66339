/*
 * Turns registry lines with custom flag bits into ordinary INF lines that fit the device and the
 * present registry data. SetupINIFile reads an INI file, joins its continued lines, lets
 * CheckForCustomRegValue rewrite each one and writes a temporary copy, whose path replaces the
 * caller's if something changed. Bit-field lines are also kept in a list, which
 * DoBitMappedRegEntries later works out afresh and installs one by one. It therefore needs a
 * SetupINIFile call on the same object first. The steps share the attached device node and the
 * INI's name, from which %key% texts are expanded.
 */
#include "ini_custom_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_log.h"
#include "file_utils.h"
#include "inf.h"
#include "k_string.h"
#include "private_file.h"
#include "reg.h"
#include "setup/profile_api.h"
#include "user/core/win_sync.h"
#include "user/crt/stdio.h"

namespace dvprep {

using crt::FILE, crt::fopen, crt::fgets, crt::fclose;

namespace {

constexpr int kPieceSize = 259;                 // fgets reads 258 characters a piece
constexpr DWORD kStringsSize = 1000;
constexpr size_t kBitMapBufferSize = 2000;
constexpr size_t kUpgradeBufferSize = 500;
constexpr DWORD kBitMapPauseMs = 100;
// The custom bits are the first digit after "0x" in the ten-character flags: the 3 in 0x30000000
// asks for both the class key and the subkey handling.
constexpr DWORD kCustomClassSubKey = 1;
constexpr DWORD kCustomEnumSubKeys = 2;
constexpr DWORD kCustomBitMapped = 4;
constexpr DWORD kCustomKeepOnUpgrade = 8;

struct Root {
    const char* name;
    HKEY key;
};

// HKR has no fixed key. Code that meets it goes through the device node, while the other roots are
// opened directly.
const Root kRoots[] = {
    { "HKCR", HKEY_CLASSES_ROOT }, { "HKCU", HKEY_CURRENT_USER }, { "HKLM", HKEY_LOCAL_MACHINE },
    { "HKU", HKEY_USERS },         { "HKR", nullptr },
};

// Gives null for an unknown root. CheckForCustomRegValue turns such lines away at the start, so
// the later steps can use the result without asking again.
const Root* FindRoot(const std::string& name)
{
    for (const Root& r : kRoots) {
        if (EqualNoCase(name.c_str(), r.name)) {
            return &r;
        }
    }
    return nullptr;
}

void TrimSpaces(std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    // Text of spaces only is cleared here, because substr would throw on a start of npos.
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string Hex(const char* format, unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The two digits after "0x" with one custom bit cleared ("" when no flag is left).
std::string MaskOutCustomRegType(const std::string& flags, DWORD customBit)
{
    if (flags.size() < 4) {
        return flags;
    }
    BYTE high = CINICustomFile::ConvertHexStrToDecNum(flags.substr(2, 2).c_str());
    // Clearing bit 1 in 0x30010001 turns the byte 30 into 20 and gives 0x20010001, so the other
    // custom bits stay for the steps that follow.
    high &= BYTE(~(customBit << 4));
    std::string masked = flags.substr(0, 2) + Hex("%02X", high) + flags.substr(4);
    // An empty flags field means an ordinary string value in INF syntax.
    return masked == "0x00000000" ? std::string() : masked;
}

std::string Join(std::initializer_list<std::string> fields)
{
    std::string line;
    bool first = true;
    for (const std::string& f : fields) {
        line += (first ? "" : ",") + f;
        first = false;
    }
    return line;
}

}  // namespace

DWORD CINICustomFile::ConvertHexStrToDecNum(char digit)
{
    if (digit >= '0' && digit <= '9') {
        return DWORD(digit - '0');
    }
    if (digit >= 'A' && digit <= 'F') {
        return DWORD(digit - 'A' + 10);
    }
    if (digit >= 'a' && digit <= 'f') {
        return DWORD(digit - 'a' + 10);
    }
    // Any other character counts as 0, so malformed digits raise no error.
    return 0;
}

// Reads at most two digits: "1F" gives 31, a single "F" gives 15, an empty text gives 0, and what
// follows the second digit is ignored.
BYTE CINICustomFile::ConvertHexStrToDecNum(const char* byteText)
{
    if (byteText[0] == '\0' || byteText[1] == '\0') {
        return BYTE(ConvertHexStrToDecNum(byteText[0]));
    }
    return BYTE(ConvertHexStrToDecNum(byteText[0]) * 16 + ConvertHexStrToDecNum(byteText[1]));
}

void CINICustomFile::CleanINILine(std::string& line)
{
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        // A semicolon starts a comment only outside quotes, so one inside a quoted value is kept.
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == ';' && !quoted) {
            line.resize(i);
            break;
        }
    }
    std::string kept;
    for (char c : line) {
        // Line breaks and tabs are dropped everywhere, so the later trimming has to deal with
        // spaces only.
        if (c != '\n' && c != '\r' && c != '\t') {
            kept.push_back(c);
        }
    }
    line = kept;
    TrimSpaces(line);
}

// Replaces the first %key% of the field with its text from the INI's Strings section. With Name =
// "Audio Panel", %Name%\Run becomes Audio Panel\Run. A field without a pair of percent signs, or
// with an unknown key, stays as it is.
void CINICustomFile::ExpandStringsKey(std::string& field)
{
    const size_t open = field.find('%');
    const size_t close = open == std::string::npos ? open : field.find('%', open + 1);
    if (close == std::string::npos) {
        return;
    }
    const std::string key = field.substr(open + 1, close - open - 1);
    std::vector<char> section(kStringsSize, '\0');
    // The section is read from the file whose name SetupINIFile stored, so that name must be set
    // before fields are taken apart.
    const DWORD length = GetPrivateProfileSectionA("Strings", section.data(), kStringsSize, m_szINIFileName);
    for (size_t at = 0; at < length && section[at] != '\0';) {
        std::string entry(&section[at]);
        at += entry.size() + 1;
        const size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string name = entry.substr(0, equals);
        TrimSpaces(name);
        if (!EqualNoCase(name.c_str(), key.c_str())) {
            continue;
        }
        std::string value = entry.substr(equals + 1);
        TrimSpaces(value);
        std::string unquoted;
        for (char c : value) {
            if (c != '"') {
                unquoted.push_back(c);
            }
        }
        const std::string token = "%" + key + "%";
        field.replace(field.find(token), token.size(), unquoted);
        return;
    }
}

// Takes field n, counted from 1, trimmed and with its string key expanded. Returns false if the
// line has fewer fields; an empty field still gives true.
bool CINICustomFile::GetRegArgument(const std::string& line, int n, std::string* out, bool rest)
{
    std::string text;
    for (char c : line) {
        if (c != '\r' && c != '\n') {
            text.push_back(c);
        }
    }
    size_t start = 0;
    for (int i = 1; i < n; ++i) {
        const size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            return false;
        }
        start = comma + 1;
    }
    // For HKR,Sub,Val,1,0A,0B field 5 is 0A, but with rest it is 0A,0B. Value lists need rest,
    // because their own commas would otherwise cut them off.
    const size_t end = rest ? std::string::npos : text.find(',', start);
    std::string field = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    TrimSpaces(field);
    ExpandStringsKey(field);
    *out = field;
    return true;
}

// Reads the present data of the value a line names. The vector's size on entry is the room
// offered; on success it shrinks to the bytes read, and on failure it keeps its size. The root
// must be one of the known ones.
bool CINICustomFile::ReadLineValue(const std::string& root, const std::string& subkey, const std::string& name,
                                   DWORD* type, std::vector<BYTE>& data)
{
    DWORD size = DWORD(data.size());
    DWORD read = 0;
    if (EqualNoCase(root.c_str(), "HKR")) {
        read = subkey.empty() ? m_node.ReadDriverKeyValue(name.c_str(), type, data.data(), &size)
                              : m_node.ReadDriverSubKeyValue(subkey.c_str(), name.c_str(), type, data.data(), &size);
    } else {
        CReg reg(FindRoot(root)->key);
        read = reg.ReadValue(subkey.c_str(), name.c_str(), type, data.data(), &size);
    }
    if (read == 0) {
        return false;
    }
    data.resize(read);
    return true;
}

bool CINICustomFile::CheckForCustomClassSubKeyRegValue(std::string& line)
{
    std::string f[6];
    for (int i = 1; i <= 5; ++i) {
        if (!GetRegArgument(line, i, &f[i], i == 5)) {
            // A line with fewer than five fields is left unchanged.
            return false;
        }
    }
    char driver[520] {};
    DWORD size = sizeof driver - 1;
    if (m_node.GetClassDeviceRegistryProperty(SPDRP_DRIVER, reinterpret_cast<BYTE*>(driver), &size)) {
        if (const char* slash = std::strrchr(driver, '\\')) {
            if (const size_t at = f[2].find("\\*\\"); at != std::string::npos) {
                // The driver property ends in the device's own number after the last backslash. If
                // that is 0003, Class\*\Settings becomes Class\0003\Settings.
                f[2].replace(at, 3, std::string("\\") + (slash + 1) + "\\");
            }
        }
    }
    const std::string old = line;
    line = Join({ f[1], f[2], f[3], MaskOutCustomRegType(f[4], kCustomClassSubKey), f[5] });
    DvLog("Old: %s, New: %s\n", old.c_str(), line.c_str());
    return true;
}

// Makes one line for each subkey of the line's key: with subkeys 0 and 1, Endpoints becomes
// Endpoints\0 and Endpoints\1. Without subkeys nothing is added and the caller goes on with the
// line itself.
bool CINICustomFile::CheckForCustomEnumSubKeyRegValue(const std::string& line, std::vector<std::string>& out)
{
    std::string f[6];
    for (int i = 1; i <= 5; ++i) {
        if (!GetRegArgument(line, i, &f[i], i == 5)) {
            return false;
        }
    }
    KStringList subkeys;
    if (EqualNoCase(f[1].c_str(), "HKR")) {
        f[2].empty() ? m_node.EnumDriverKeys(subkeys) : m_node.EnumDriverSubKeys(f[2].c_str(), subkeys);
    } else {
        CReg(FindRoot(f[1])->key).EnumKeys(f[2].c_str(), subkeys);
    }
    // The list stops at its capacity; further subkeys get no line.
    for (KPosition p = subkeys.GetHeadPosition(); p != kNoPosition && out.size() < kListCapacity;) {
        const std::string key = (f[2].empty() ? std::string() : f[2]) + "\\" + subkeys.GetNext(p);
        out.push_back(Join({ f[1], key, f[3], MaskOutCustomRegType(f[4], kCustomEnumSubKeys), f[5] }));
    }
    return subkeys.GetCount() > 0;
}

// Works on a line with eight fields: after root, subkey, name and flags come the index of a 32-bit
// word in the data, the lowest and highest bit of the field, and the new value in hex.
bool CINICustomFile::CheckForCustomBitMappedRegValue(std::string& line, bool secondForm)
{
    std::string f[9];
    for (int i = 1; i <= 8; ++i) {
        if (!GetRegArgument(line, i, &f[i], false)) {
            return false;
        }
    }
    DWORD type = 0;
    std::vector<BYTE> data(kBitMapBufferSize);
    if (!ReadLineValue(f[1], f[2], f[3], &type, data)) {
        return false;
    }
    const int index = std::atoi(f[5].c_str());
    const int low = std::atoi(f[6].c_str());
    const int high = std::atoi(f[7].c_str());
    // A field outside the data or the word is no bit field: the line stays ordinary.
    if (index < 0 || size_t(index) * 4 + 4 > data.size() || low < 0 || low > high || high > 31) {
        DvLog("Bit-mapped line out of range: %s\n", line.c_str());
        return false;
    }
    DWORD old = 0;
    // The bytes are copied out, since the byte buffer promises no alignment for a DWORD.
    std::memcpy(&old, &data[size_t(index) * 4], 4);
    const DWORD below = low == 0 ? 0 : (DWORD(1) << low) - 1;
    const DWORD above = high == 31 ? 0 : ~((DWORD(2) << high) - 1);
    const DWORD value = DWORD(ConvertHexStrToDecNum(f[8].c_str()));
    // The masks keep the bits around the field. For bits 4 to 7 and the value 5, below is 0xF and
    // above is 0xFFFFFF00, so 0x12345678 becomes 0x12345658.
    const DWORD word = (old & (below | above)) | (value << low);
    DvLog("nRegValue = %X\n", unsigned(word));
    std::vector<BYTE> written = data;
    // The first form writes the data back as read, so installing the rewritten file leaves the
    // value as it is. Only the second form, used by DoBitMappedRegEntries, puts the new word in.
    if (secondForm) {
        std::memcpy(&written[size_t(index) * 4], &word, 4);
    }
    std::string text;
    if (type == REG_BINARY) {
        for (size_t i = 0; i < written.size(); ++i) {
            text += (i ? "," : "") + Hex("%02X", written[i]);
        }
    } else {
        DWORD first = 0;
        std::memcpy(&first, written.data(), std::min<size_t>(4, written.size()));
        text = Hex("0x%X", first);
    }
    // In INF syntax 1 marks binary data and 0x10001 a DWORD.
    line = Join({ f[1], f[2], f[3], type == REG_BINARY ? "1" : "0x10001", text });
    return true;
}

// Puts the data now in the registry in place of the line's own, so that installing the line
// doesn't reset a setting. If the value doesn't exist yet, the line's own data are used.
bool CINICustomFile::CheckForDisableOnUpgradeRegValue(std::string& line)
{
    std::string f[6];
    for (int i = 1; i <= 5; ++i) {
        if (!GetRegArgument(line, i, &f[i], i == 5)) {
            return false;
        }
    }
    // Other custom bits have to be cleared before this comparison: 0xA0000001 matches only after
    // the subkey step has made it 0x80000001.
    const bool binary = EqualNoCase(f[4].c_str(), "0x80000001");
    const bool dword = EqualNoCase(f[4].c_str(), "0x80010001");
    DWORD type = 0;
    std::vector<BYTE> data(kUpgradeBufferSize);
    std::string text = f[5];
    if (ReadLineValue(f[1], f[2], f[3], &type, data)) {
        text.clear();
        if (binary) {
            for (size_t i = 0; i < data.size(); ++i) {
                text += (i ? "," : "") + Hex("%X", data[i]);
            }
        } else if (dword) {
            DWORD word = 0;
            std::memcpy(&word, data.data(), std::min<size_t>(4, data.size()));
            text = Hex("0x%X", word);
        } else {
            // Stored text may lack its terminator, so the length is limited to the bytes read.
            text.assign(reinterpret_cast<const char*>(data.data()), strnlen(reinterpret_cast<const char*>(data.data()), data.size()));
        }
    }
    const std::string old = line;
    line = Join({ f[1], f[2], f[3], binary ? "1" : dword ? "0x10001" : "", text });
    DvLog("Old: %s, New: %s\n", old.c_str(), line.c_str());
    return true;
}

// Chooses the rewriting steps by the custom digit. The results go into out; if that stays empty
// the caller writes line, which the bit-field case changes in place. True means that something was
// rewritten.
bool CINICustomFile::CheckForCustomRegValue(std::string& line, std::vector<std::string>& out, int* bitMapped)
{
    std::string root;
    std::string flags;
    if (!GetRegArgument(line, 1, &root, false) || !FindRoot(root) || !GetRegArgument(line, 4, &flags, false) ||
        flags.size() != 10) {
        return false;
    }
    const DWORD custom = ConvertHexStrToDecNum(flags[2]);
    bool rewritten = false;
    if (custom & kCustomBitMapped) {
        // A bit field replaces the flags with a type: the other custom bits have nothing left to work on.
        if (custom != kCustomBitMapped) {
            DvLog("Custom type %X: only the bit field is applied\n", unsigned(custom));
        }
        // The line is saved before it is rewritten, because the bit positions and the value of the
        // field are gone afterwards and the second pass needs them.
        const std::string copy = line;
        if (CheckForCustomBitMappedRegValue(line, false)) {
            m_kslBitMappedRegLines.AddTail(copy.c_str());
            *bitMapped = 1;
            rewritten = true;
        }
        return rewritten;
    }
    // Subkeys come first because this step can turn one line into many; the steps below then treat
    // each of those.
    if (custom & kCustomEnumSubKeys) {
        rewritten = CheckForCustomEnumSubKeyRegValue(line, out) || rewritten;
    }
    if (custom & kCustomClassSubKey) {
        if (out.empty()) {
            if (CheckForCustomClassSubKeyRegValue(line)) {
                out.push_back(line);
                rewritten = true;
            }
        } else {
            for (std::string& l : out) {
                // The call stands left of the "or" so that it runs for every line, even after one
                // has succeeded.
                rewritten = CheckForCustomClassSubKeyRegValue(l) || rewritten;
            }
        }
    }
    if (custom & kCustomKeepOnUpgrade) {
        if (!out.empty()) {
            for (std::string& l : out) {
                rewritten = CheckForDisableOnUpgradeRegValue(l) || rewritten;
            }
        } else if (CheckForDisableOnUpgradeRegValue(line)) {
            out.push_back(line);
            rewritten = true;
        }
    }
    return rewritten;
}

// The path serves both ways: it names the INI to read and, when true is returned, holds the path
// of the rewritten copy. The flag bitMapped is only ever set to 1 here, so the caller has to clear
// it beforehand.
bool CINICustomFile::SetupINIFile(char* path, HDEVINFO set, PSP_DEVINFO_DATA element, int* bitMapped)
{
    DvLogEntry("CINICustomFile::SetupINIFile : pszINIFile = %s\n", path);
    // Bit-field lines of an earlier file must not be installed along with this one.
    m_kslBitMappedRegLines.RemoveAll();
    if (element) {
        m_node.Attach(set, *element);
    }
    std::snprintf(m_szINIFileName, sizeof m_szINIFileName, "%s", path);
    char temp[260] {};
    GetWindowsTempFolder(temp, true);
    const char* slash = std::strrchr(path, '\\');
    char copyPath[520] {};
    // The copy keeps the file's name. Nothing is put between folder and name, so the folder text
    // has to end in a backslash.
    std::snprintf(copyPath, sizeof copyPath, "%s%s", temp, slash ? slash + 1 : path);
    DvLog("szTempINIFileName = %s\n", copyPath);

    FILE* in = fopen(path, "r");
    CPrivateFile out;
    bool any = false;
    if (in && out.Create(copyPath)) {
        std::string pending;
        char piece[kPieceSize];
        std::string raw;
        for (bool more = true; more;) {
            // A long line comes in pieces; they are joined before the line is read.
            more = fgets(piece, kPieceSize, in) != nullptr;
            if (more) {
                raw += piece;
                if (raw.back() != '\n') {
                    continue;
                }
            } else if (raw.empty()) {
                // Nothing is left over. A last line without a line break goes on below and is
                // handled before the loop ends.
                break;
            }
            std::string clean = raw;
            CleanINILine(clean);
            if (clean.empty()) {
                // Blank and comment lines are copied as read and don't break off a line that is
                // being continued.
                out.Write(raw.c_str());
            } else if (clean.back() == '\\') {
                clean.pop_back();
                // A backslash at the end joins the next line on, so a value list spread over
                // several lines is checked as one.
                pending += clean;
            } else {
                pending += clean;
                std::vector<std::string> lines;
                if (CheckForCustomRegValue(pending, lines, bitMapped)) {
                    any = true;
                }
                if (lines.empty()) {
                    lines.push_back(pending);
                }
                for (const std::string& l : lines) {
                    out.Write((l + "\n").c_str());
                }
                pending.clear();
            }
            raw.clear();
        }
        out.Close();
    }
    if (in) {
        fclose(in);
    }
    // The caller's buffer holds 260 characters: a copy whose path does not fit is not installed.
    if (any && std::strlen(copyPath) < 260) {
        std::memcpy(path, copyPath, std::strlen(copyPath) + 1);
    } else {
        any = false;
    }
    DvLogExit("CINICustomFile::SetupINIFile : bRetVal = %d\n", any);
    return any;
}

// Installs the bit fields saved by SetupINIFile, each through a small INI of its own. As a line is
// worked out only after the one before it is installed, two lines that change different bits of
// the same word add up instead of undoing each other.
bool CINICustomFile::DoBitMappedRegEntries(HDEVINFO set, PSP_DEVINFO_DATA element)
{
    DvLogEntry("CINICustomFile::DoBitMappedRegEntries\n");
    if (element) {
        m_node.Attach(set, *element);
    }
    char temp[260] {};
    GetWindowsTempFolder(temp, true);
    char inf[300] {};
    std::snprintf(inf, sizeof inf, "%sABitMap.ini", temp);
    bool any = false;
    for (KPosition p = m_kslBitMappedRegLines.GetHeadPosition(); p != kNoPosition;) {
        std::string line = m_kslBitMappedRegLines.GetNext(p);
        if (!CheckForCustomBitMappedRegValue(line, true)) {
            continue;
        }
        CPrivateFile file;
        if (!file.Create(inf) || !file.Write("[Version]\nSignature = $CHICAGO$\n[TASKS]\nAddReg = BitMapRegEdit\n"
                                             "[BitMapRegEdit]\n") ||
            !file.Write((line + "\n").c_str())) {
            continue;
        }
        // The file has to be closed before it is opened again as an INF.
        file.Close();
        Sleep(kBitMapPauseMs);
        HKEY key = m_node.RegOpenClassDeviceKey();
        CInf installer;
        installer.OpenINF(inf);
        // The node marks a failed open with a value of its own, which is passed on as null. The
        // install call stands first so that it runs for each line whatever the earlier results
        // were.
        any = installer.InstallINFSection("TASKS", key == CDevNode::kInvalidKey ? nullptr : key) || any;
        // The key may be closed only now, since the installation above still uses it.
        m_node.RegCloseClassDeviceKey();
        Sleep(kBitMapPauseMs);
    }
    DvLogExit("CINICustomFile::DoBitMappedRegEntries : bRetVal = %d\n", any);
    return any;
}

}  // namespace dvprep
