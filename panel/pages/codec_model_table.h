#pragma once
// The maker's codecs by device id, as the driver answers the codec-model query, with the part number the
// information page shows. Looked up by exact id; an id not listed has no text.
#include <string_view>

#include "base/types.h"
#include "codec_ids.h"

namespace orv {

struct CodecModelRow {
    ULONG deviceId;
    std::u16string_view partNumber;
};

// The two first kind-0 steppings share one part number.
inline constexpr CodecModelRow kCodecModels[] = {
    { qhda::kKind0DeviceIds[0], u"QHD7600" },
    { qhda::kKind0DeviceIds[1], u"QHD7600" },
    { qhda::kKind1DeviceId, u"QHD7610" },
    { 0x7620, u"QHD7620" },
    { qhda::kKind3DeviceId, u"QHD7630" },
    { qhda::kKind4FirstFamily, u"QHD7640" },
    { qhda::kKind4FirstFamily + 1, u"QHD7641" },
    { qhda::kKind4FirstFamily + 2, u"QHD7642" },
    { qhda::kKind5Family, u"QHD7650" },
    { qhda::kKind5Family + 1, u"QHD7651" },
    { qhda::kKind4SecondFamily, u"QHD7660" },
    { qhda::kKind4SecondFamily + 1, u"QHD7661" },
    { 0x7670, u"QHD7670" },
    { 0x7680, u"QHD7680" },
    { 0x7690, u"QHD7690" },
    { 0x7700, u"QHD7700" },
    { 0x7710, u"QHD7710" },
    { 0x7720, u"QHD7720" },
    { 0x7730, u"QHD7730" },
};
static_assert(std::size(kCodecModels) == 19);

constexpr std::u16string_view CodecModelText(ULONG deviceId)
{
    for (const CodecModelRow& row : kCodecModels) {
        if (row.deviceId == deviceId) {
            return row.partNumber;
        }
    }
    return {};
}

}  // namespace orv
