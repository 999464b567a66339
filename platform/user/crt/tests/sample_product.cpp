// A product source: it sees the host's stdio (through <cstdio> and <string>) and reaches the machine's
// files all the same, by the rule of user/crt/stdio.h.
#include "sample_product.h"

#include <cstdio>
#include <string>
#include <type_traits>

#include "user/crt/stdio.h"

namespace product {

using crt::FILE, crt::fopen, crt::_wfopen, crt::fgets, crt::fputs, crt::fprintf, crt::fclose, crt::feof;

static_assert(!std::is_same_v<FILE, ::FILE>, "the product's FILE is the machine's, never the host's");

bool WriteResultLog(const char* path, int resultCode)
{
    FILE* log = fopen(path, "w");
    if (!log) {
        return false;
    }
    bool ok = fputs("[ResponseResult]\n", log) >= 0;
    ok = fprintf(log, "ResultCode=%d\n", resultCode) > 0 && ok;
    return fclose(log) == 0 && ok;
}

bool AppendLine(const WCHAR* path, const char* line)
{
    FILE* log = _wfopen(path, u"a");
    if (!log) {
        return false;
    }
    const bool ok = fprintf(log, "%s\n", line) > 0;
    return fclose(log) == 0 && ok;
}

Reading ReadPieces(const WCHAR* path, int pieceSize)
{
    Reading reading;
    FILE* in = _wfopen(path, u"rt");
    if (!in) {
        return reading;
    }
    reading.opened = true;
    std::string piece(size_t(pieceSize), '\0');
    while (fgets(piece.data(), pieceSize, in)) {
        reading.pieces.emplace_back(piece.c_str());
        reading.endBeforeLastCall = feof(in) != 0;
    }
    reading.endAfterLastCall = feof(in) != 0;
    fclose(in);
    return reading;
}

FILE* OpenAndForget(const char* path, const char* mode) { return fopen(path, mode); }

} // namespace product
