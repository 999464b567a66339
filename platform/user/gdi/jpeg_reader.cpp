#include "user/gdi/jpeg_reader.h"

namespace sim {

NTSTATUS ReadJpegInfo(std::span<const BYTE> file, JpegInfo& out)
{
    if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) {
        return STATUS_DATA_ERROR;
    }
    size_t at = 2;
    while (at + 4 <= file.size()) {
        if (file[at] != 0xFF) {
            return STATUS_DATA_ERROR;
        }
        const BYTE marker = file[at + 1];
        if (marker == 0xFF) {
            ++at;                                // fill byte
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) {
            break;                               // end of image or start of scan before a frame header
        }
        const size_t length = size_t(file[at + 2] << 8) | file[at + 3];
        if (length < 2 || length > file.size() - at - 2) {
            return STATUS_DATA_ERROR;
        }
        if (marker >= 0xC0 && marker <= 0xC2) {
            if (length < 8) {
                return STATUS_DATA_ERROR;
            }
            const BYTE* s = file.data() + at + 4;
            JpegInfo info;
            info.height = LONG((s[1] << 8) | s[2]);
            info.width = LONG((s[3] << 8) | s[4]);
            info.components = s[5];
            if (info.width == 0 || info.height == 0 || info.components == 0 || length < 8 + size_t(3 * info.components)) {
                return STATUS_DATA_ERROR;
            }
            out = info;
            return STATUS_SUCCESS;
        }
        at += 2 + length;
    }
    return STATUS_DATA_ERROR;
}

}  // namespace sim
