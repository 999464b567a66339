#include "user/gdi/gif_decoder.h"

#include <algorithm>

namespace sim {
namespace {

constexpr size_t kMaxPixels = 1u << 24;

class Cursor {
public:
    explicit Cursor(std::span<const BYTE> b) : m_b(b) {}
    bool Has(size_t n) const { return m_at <= m_b.size() && m_b.size() - m_at >= n; }
    BYTE Byte() { return m_b[m_at++]; }
    WORD Word()
    {
        const WORD v = WORD(m_b[m_at] | (m_b[m_at + 1] << 8));
        m_at += 2;
        return v;
    }
    const BYTE* Here() const { return m_b.data() + m_at; }
    void Skip(size_t n) { m_at += n; }

private:
    std::span<const BYTE> m_b;
    size_t m_at = 0;
};

bool ReadTable(Cursor& c, size_t entries, std::vector<COLORREF>& table)
{
    if (!c.Has(entries * 3)) {
        return false;
    }
    table.resize(entries);
    for (COLORREF& e : table) {
        const BYTE r = c.Byte(), g = c.Byte(), b = c.Byte();
        e = RGB(r, g, b);
    }
    return true;
}

// The concatenated data sub-blocks up to the zero-length terminator.
bool ReadSubBlocks(Cursor& c, std::vector<BYTE>* out)
{
    while (true) {
        if (!c.Has(1)) {
            return false;
        }
        const BYTE n = c.Byte();
        if (n == 0) {
            return true;
        }
        if (!c.Has(n)) {
            return false;
        }
        if (out != nullptr) {
            out->insert(out->end(), c.Here(), c.Here() + n);
        }
        c.Skip(n);
    }
}

// Variable-length LZW: codes of minCodeSize + 1 bits growing to 12. Decodes at most pixels.size() indices;
// image data that ends early leaves the rest 0, as decoders commonly accept.
bool Lzw(const std::vector<BYTE>& data, int minCodeSize, std::vector<BYTE>& pixels)
{
    if (minCodeSize < 2 || minCodeSize > 8) {
        return false;
    }
    const int clear = 1 << minCodeSize;
    const int end = clear + 1;
    std::vector<uint16_t> prefix(4096);
    std::vector<BYTE> suffix(4096), stack(4097);
    int width = minCodeSize + 1;
    int next = clear + 2;
    int previous = -1;
    BYTE first = 0;
    size_t out = 0;
    uint32_t acc = 0;
    int bits = 0;
    size_t in = 0;
    for (int c = 0; c < clear; ++c) {
        prefix[size_t(c)] = 0xFFFF;
        suffix[size_t(c)] = BYTE(c);
    }
    while (out < pixels.size()) {
        while (bits < width && in < data.size()) {
            acc |= uint32_t(data[in++]) << bits;
            bits += 8;
        }
        if (bits < width) {
            return true;                         // data ended early
        }
        const int code = int(acc & ((1u << width) - 1));
        acc >>= width;
        bits -= width;
        if (code == clear) {
            width = minCodeSize + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == end) {
            return true;
        }
        if (previous < 0) {
            if (code >= clear) {
                return false;
            }
            pixels[out++] = BYTE(code);
            previous = code;
            first = BYTE(code);
            continue;
        }
        if (code > next || (code == next && next >= 4096)) {
            return false;
        }
        size_t depth = 0;
        int walk = code;
        if (code == next) {
            stack[depth++] = first;              // KwKwK: the new string is previous + its own first
            walk = previous;
        }
        while (walk >= clear) {
            if (depth >= 4096) {
                return false;
            }
            stack[depth++] = suffix[size_t(walk)];
            walk = prefix[size_t(walk)];
        }
        stack[depth++] = BYTE(walk);
        first = BYTE(walk);
        while (depth > 0 && out < pixels.size()) {
            pixels[out++] = stack[--depth];
        }
        if (next < 4096) {
            prefix[size_t(next)] = uint16_t(previous);
            suffix[size_t(next)] = first;
            ++next;
            if (next == (1 << width) && width < 12) {
                ++width;
            }
        }
        previous = code;
    }
    return true;
}

void Deinterlace(std::vector<BYTE>& indices, LONG w, LONG h)
{
    std::vector<BYTE> rows(indices.size());
    LONG source = 0;
    for (const auto& [start, step] : { std::pair { 0, 8 }, std::pair { 4, 8 }, std::pair { 2, 4 }, std::pair { 1, 2 } }) {
        for (LONG y = start; y < h; y += step, ++source) {
            std::copy_n(indices.begin() + ptrdiff_t(source) * w, w, rows.begin() + ptrdiff_t(y) * w);
        }
    }
    indices = std::move(rows);
}

}  // namespace

NTSTATUS GifImage::Decode(std::span<const BYTE> file, GifImage& result)
{
    Cursor c(file);
    if (!c.Has(13) || file[0] != 'G' || file[1] != 'I' || file[2] != 'F' || file[3] != '8' ||
        (file[4] != '7' && file[4] != '9') || file[5] != 'a') {
        return STATUS_DATA_ERROR;
    }
    c.Skip(6);
    GifImage img;
    img.width = c.Word();
    img.height = c.Word();
    const BYTE flags = c.Byte();
    img.background = c.Byte();
    c.Skip(1);
    if (img.width == 0 || img.height == 0 || size_t(img.width) * size_t(img.height) > kMaxPixels) {
        return STATUS_DATA_ERROR;
    }
    std::vector<COLORREF> global;
    if ((flags & 0x80) && !ReadTable(c, size_t(2) << (flags & 7), global)) {
        return STATUS_DATA_ERROR;
    }
    GifFrame pending;
    while (true) {
        if (!c.Has(1)) {
            break;                               // a missing trailer ends the image where the data ends
        }
        const BYTE block = c.Byte();
        if (block == 0x3B) {
            break;
        }
        if (block == 0x21) {
            if (!c.Has(1)) {
                return STATUS_DATA_ERROR;
            }
            const BYTE label = c.Byte();
            if (label == 0xF9) {
                std::vector<BYTE> gce;
                if (!ReadSubBlocks(c, &gce) || gce.size() < 4) {
                    return STATUS_DATA_ERROR;
                }
                pending.disposal = (gce[0] >> 2) & 7;
                pending.delay = gce[1] | (gce[2] << 8);
                if (gce[0] & 1) {
                    pending.transparent = gce[3];
                }
            } else if (!ReadSubBlocks(c, nullptr)) {
                return STATUS_DATA_ERROR;
            }
            continue;
        }
        if (block != 0x2C || !c.Has(9)) {
            return STATUS_DATA_ERROR;
        }
        GifFrame frame = std::move(pending);
        pending = GifFrame {};
        const LONG x = c.Word(), y = c.Word(), w = c.Word(), h = c.Word();
        const BYTE imageFlags = c.Byte();
        if (w == 0 || h == 0 || size_t(w) * size_t(h) > kMaxPixels) {
            return STATUS_DATA_ERROR;
        }
        frame.rect = { x, y, x + w, y + h };
        if (imageFlags & 0x80) {
            if (!ReadTable(c, size_t(2) << (imageFlags & 7), frame.palette)) {
                return STATUS_DATA_ERROR;
            }
        } else {
            frame.palette = global;
        }
        if (!c.Has(1)) {
            return STATUS_DATA_ERROR;
        }
        const int minCodeSize = c.Byte();
        std::vector<BYTE> data;
        if (!ReadSubBlocks(c, &data)) {
            return STATUS_DATA_ERROR;
        }
        frame.indices.assign(size_t(w) * size_t(h), 0);
        if (!Lzw(data, minCodeSize, frame.indices)) {
            return STATUS_DATA_ERROR;
        }
        if (imageFlags & 0x40) {
            Deinterlace(frame.indices, w, h);
        }
        img.frames.push_back(std::move(frame));
    }
    if (img.frames.empty()) {
        return STATUS_DATA_ERROR;
    }
    result = std::move(img);
    return STATUS_SUCCESS;
}

void GifImage::Compose(size_t index, std::vector<COLORREF>& colors, std::vector<bool>& opaque) const
{
    colors.assign(size_t(width) * size_t(height), 0);
    opaque.assign(colors.size(), false);
    if (index >= frames.size()) {
        return;
    }
    const GifFrame& f = frames[index];
    const LONG w = f.rect.right - f.rect.left;
    for (LONG y = f.rect.top; y < f.rect.bottom && y < height; ++y) {
        for (LONG x = f.rect.left; x < f.rect.right && x < width; ++x) {
            const BYTE i = f.indices[size_t(y - f.rect.top) * size_t(w) + size_t(x - f.rect.left)];
            if ((f.transparent && i == *f.transparent) || i >= f.palette.size()) {
                continue;
            }
            colors[size_t(y) * size_t(width) + size_t(x)] = f.palette[i];
            opaque[size_t(y) * size_t(width) + size_t(x)] = true;
        }
    }
}

}  // namespace sim
