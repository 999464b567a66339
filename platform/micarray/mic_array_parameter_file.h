#pragma once
// The microphone-array library's parameter file: a u32 magic (0x99833642: 12 sections per record,
// 0x9182DA6C: 28), then records back to back: u16 subsystem vendor id, u16 subsystem device id, and the
// record's sections, each a u32 word count n and n u32 words; all little-endian. The loader reads through
// a 16,384-byte buffer: the magic with the key and the whole taken record must fit it, and so must every
// single section of a record it skips; a file that breaks this is damaged.
#include <cstdint>
#include <span>
#include <vector>

#include "base/types.h"

namespace sim {

constexpr ULONG kMicArrayMagic12 = 0x99833642;
constexpr ULONG kMicArrayMagic28 = 0x9182DA6C;
constexpr size_t kMicArrayLoaderBuffer = 16384;

// What the library keeps of a loaded record.
struct MicArrayImage {
    ULONG magic = 0;
    USHORT vendor = 0;
    USHORT device = 0;
    std::vector<std::vector<ULONG>> sections;
    std::vector<size_t> countOffsets;      // of each section's count word within the image; the first is 8
};

enum class MicArrayFileResult { Loaded, Invalid, Damaged, NoRecord };

// The first record for (vendor, device), compared as 16-bit values, into *image.
MicArrayFileResult ParseMicArrayParameterFile(std::span<const BYTE> file, USHORT vendor, USHORT device, MicArrayImage* image);

}  // namespace sim
