#include "micarray/mic_array_parameter_file.h"

#include <cstring>

namespace sim {

namespace {

bool ReadU32(std::span<const BYTE> file, size_t at, ULONG* value)
{
    if (at + 4 > file.size()) {
        return false;
    }
    std::memcpy(value, file.data() + at, 4);
    return true;
}

}  // namespace

MicArrayFileResult ParseMicArrayParameterFile(std::span<const BYTE> file, USHORT vendor, USHORT device, MicArrayImage* image)
{
    ULONG magic = 0;
    if (!ReadU32(file, 0, &magic) || (magic != kMicArrayMagic12 && magic != kMicArrayMagic28)) {
        return MicArrayFileResult::Invalid;
    }
    const size_t sections = magic == kMicArrayMagic12 ? 12 : 28;
    size_t at = 4;
    while (at < file.size()) {
        ULONG key = 0;
        if (!ReadU32(file, at, &key)) {
            return MicArrayFileResult::Damaged;                  // a cut record key
        }
        const bool taken = USHORT(key) == vendor && USHORT(key >> 16) == device;
        const size_t recordStart = at;
        at += 4;
        MicArrayImage record { .magic = magic, .vendor = USHORT(key), .device = USHORT(key >> 16) };
        for (size_t s = 0; s < sections; ++s) {
            ULONG count = 0;
            if (!ReadU32(file, at, &count) || size_t(count) > (kMicArrayLoaderBuffer - 4) / 4 ||
                at + 4 + size_t(count) * 4 > file.size()) {
                return MicArrayFileResult::Damaged;              // cut, or a section the buffer cannot hold
            }
            if (taken) {
                record.countOffsets.push_back(8 + (at - recordStart - 4));
                std::vector<ULONG> words(count);
                if (count != 0) {
                    std::memcpy(words.data(), file.data() + at + 4, size_t(count) * 4);
                }
                record.sections.push_back(std::move(words));
            }
            at += 4 + size_t(count) * 4;
        }
        if (taken) {
            if (4 + (at - recordStart) > kMicArrayLoaderBuffer) {
                return MicArrayFileResult::Damaged;              // the taken record does not fit the buffer
            }
            *image = std::move(record);
            return MicArrayFileResult::Loaded;
        }
    }
    return MicArrayFileResult::NoRecord;
}

}  // namespace sim
