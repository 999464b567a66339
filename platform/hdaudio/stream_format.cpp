#include "hdaudio/stream_format.h"

namespace sim {
namespace {

struct BitsCode {
    USHORT validBits;
    USHORT container;
    USHORT code;   // BITS, converter format 6:4
};
constexpr BitsCode kBits[] = {
    { 8, 8, 0 }, { 16, 16, 1 }, { 20, 32, 2 }, { 24, 32, 3 }, { 32, 32, 4 },
};

}  // namespace

std::optional<USHORT> ConverterFormatFor(const HDAUDIO_STREAM_FORMAT& format)
{
    if (format.NumberOfChannels < 1 || format.NumberOfChannels > 16) {
        return std::nullopt;
    }
    std::optional<USHORT> bits;
    for (const BitsCode& entry : kBits) {
        if (entry.validBits == format.ValidBitsPerSample && entry.container == format.ContainerSize) {
            bits = entry.code;
        }
    }
    if (!bits) {
        return std::nullopt;
    }
    // rate = base * mult / div with the smallest divider that gives it exactly.
    for (ULONG base : { 48000u, 44100u }) {
        for (ULONG div = 1; div <= 8; ++div) {
            for (ULONG mult = 1; mult <= 4; ++mult) {
                if (base * mult == format.SampleRate * div) {
                    return USHORT((base == 44100 ? 0x4000 : 0) | ((mult - 1) << 11) | ((div - 1) << 8) | (*bits << 4) |
                                  (format.NumberOfChannels - 1));
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace sim
