#pragma once
// What a product source does with the runtime's stdio calls (sample_product.cpp is written as one).
#include <string>
#include <vector>

#include "base/types.h"

namespace crt {
struct FILE;
}

namespace product {

// [ResponseResult] with its ResultCode, as a setup log is written; false when a call failed.
bool WriteResultLog(const char* path, int resultCode);
bool AppendLine(const WCHAR* path, const char* line);

struct Reading {
    std::vector<std::string> pieces;    // what each fgets gave
    bool endBeforeLastCall = false;     // feof after the last piece
    bool endAfterLastCall = false;      // feof once fgets gave null
    bool opened = false;
};
Reading ReadPieces(const WCHAR* path, int pieceSize);

// Opens and never closes.
crt::FILE* OpenAndForget(const char* path, const char* mode);

} // namespace product
