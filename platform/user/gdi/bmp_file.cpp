#include "user/gdi/bmp_file.h"

#include <cstring>

#include "user/gdi/dib_view.h"

namespace sim {

NTSTATUS DecodeBmpFile(std::span<const BYTE> file, std::vector<BYTE>& packedDib)
{
    if (file.size() < sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) || file[0] != 'B' || file[1] != 'M') {
        return STATUS_DATA_ERROR;
    }
    BITMAPFILEHEADER fh;
    std::memcpy(&fh, file.data(), sizeof(fh));
    BITMAPINFOHEADER h;
    std::memcpy(&h, file.data() + sizeof(fh), sizeof(h));
    const size_t headerEnd = sizeof(fh) + size_t(h.biSize);
    if (h.biSize < sizeof(BITMAPINFOHEADER) || headerEnd > file.size()) {
        return STATUS_DATA_ERROR;
    }
    const size_t table = DibView::ColorTableBytes(h);
    const size_t image = DibView::ImageBytes(h);
    if (image == 0 || table > file.size() - headerEnd || fh.bfOffBits < headerEnd + table ||
        fh.bfOffBits > file.size() || image > file.size() - fh.bfOffBits) {
        return STATUS_DATA_ERROR;
    }
    std::vector<BYTE> out(h.biSize + table + image);
    std::memcpy(out.data(), file.data() + sizeof(fh), h.biSize + table);
    std::memcpy(out.data() + h.biSize + table, file.data() + fh.bfOffBits, image);
    DibView check;
    if (!DibView::Parse(out, check)) {
        return STATUS_DATA_ERROR;
    }
    packedDib = std::move(out);
    return STATUS_SUCCESS;
}

}  // namespace sim
