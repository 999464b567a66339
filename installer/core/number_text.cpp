#include "number_text.h"

#include <cstring>

#include "debug_log.h"

namespace dvprep {

namespace {

DWORD HexDigit(char c)
{
    if (c >= '0' && c <= '9') return DWORD(c - '0');
    if (c >= 'A' && c <= 'F') return DWORD(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return DWORD(c - 'a' + 10);
    return 0;
}

bool HoldsHexPrefix(const char* text) { return std::strstr(text, "0x") || std::strstr(text, "0X"); }

// Every character a digit of decreasing weight; 32-bit arithmetic keeps the last eight digits.
DWORD ReadHex(const char* text)
{
    const char* digits = text;
    if (HoldsHexPrefix(text)) {
        digits = std::strlen(text) >= 2 ? text + 2 : text + std::strlen(text);
    }
    DWORD value = 0;
    for (const char* p = digits; *p; ++p) {
        value = value * 16 + HexDigit(*p);
    }
    return value;
}

}  // namespace

DWORD ConvertHexStrToDecNum(const char* text)
{
    DvLogEntry("ConvertHexStrToDecNum : pszHexDword = %s\n", text ? text : "");
    const DWORD value = text ? ReadHex(text) : 0;
    DvLogExit("ConvertHexStrToDecNum : ucRetVal = %d\n", int(value));
    return value;
}

DWORD ConvertStrToNum(const char* text)
{
    if (text == nullptr) {
        return 0;
    }
    if (HoldsHexPrefix(text)) {
        return ReadHex(text);
    }
    DWORD value = 0;
    for (const char* p = text; *p; ++p) {
        value = value * 10 + (*p >= '0' && *p <= '9' ? DWORD(*p - '0') : 0);
    }
    return value;
}

bool IsFlagsText(const char* text)
{
    return text && (std::strstr(text, "0x") || std::strstr(text, "0X"));
}

}  // namespace dvprep
