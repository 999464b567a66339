#include "user/core/win_code_page.h"

#include "user/core/win_process.h"

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int wideCount, LPSTR out, int outSize, LPCSTR defaultChar,
                        BOOL* usedDefault)
{
    if ((codePage != CP_ACP && codePage != CP_THREAD_ACP) || wide == nullptr || wideCount == 0 || wideCount < -1 ||
        outSize < 0 || (outSize > 0 && out == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t count = 0;
    if (wideCount == -1) {
        while (wide[count] != 0) {
            ++count;
        }
        ++count;                                 // the terminator
    } else {
        count = size_t(wideCount);
    }
    if (outSize == 0) {
        return int(count);
    }
    if (count > size_t(outSize)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const char fallback = defaultChar ? *defaultChar : '?';
    BOOL defaulted = FALSE;
    for (size_t i = 0; i < count; ++i) {
        const WCHAR c = wide[i];
        defaulted |= c > 0xFF ? TRUE : FALSE;
        out[i] = c > 0xFF ? fallback : char(c);
    }
    if (usedDefault) {
        *usedDefault = defaulted;
    }
    return int(count);
}
