/*
 * Parsing walks the chunks once, rewrites a plain PCM or float format as extensible and leaves the
 * file at the first sample. Read continues from that position and keeps m_bytesLeft in step with
 * it; when looping it goes back through Rewind, which checks the data header again. Failures of
 * parsing, reading or seeking end in Fail, and both Read and Rewind test the status it sets before
 * they use the file.
 */
#include "app/wave_file_reader.h"

#include <algorithm>
#include <cstring>

#include "portcls/ks_guids.h"

namespace orv {

using crt::fclose, crt::fread, crt::_fseeki64, crt::_ftelli64, crt::_wfopen;

namespace {

constexpr WORD kTagPcm = 1;
constexpr WORD kTagFloat = 3;
constexpr WORD kTagExtensible = 0xFFFE;
constexpr DWORD kMinRiffSize = 45;
constexpr DWORD kMinFormatSize = 16;

DWORD Le32(const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }
bool TagIs(const BYTE* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

} // namespace

WaveFileReader::WaveFileReader(const WCHAR* path, int loop) : m_loop(loop)
{
    if (!Parse(path)) {
        Fail();
    }
}

WaveFileReader::~WaveFileReader()
{
    if (m_file) {
        fclose(m_file);
    }
}

bool WaveFileReader::ReadExactly(void* buffer, size_t bytes)
{
    return fread(buffer, 1, bytes, m_file) == bytes;
}

bool WaveFileReader::Parse(const WCHAR* path)
{
    static const WCHAR kMode[] = { 'r', 'b', 0 };
    m_file = path ? _wfopen(path, kMode) : nullptr;
    if (!m_file) {
        return false;
    }
    BYTE header[20];
    if (!ReadExactly(header, sizeof header) || !TagIs(header, "RIFF") || Le32(header + 4) < kMinRiffSize ||
        !TagIs(header + 8, "WAVE") || !TagIs(header + 12, "fmt ") || Le32(header + 16) < kMinFormatSize) {
        return false;
    }
    const DWORD formatSize = Le32(header + 16);
    const DWORD kept = std::min<DWORD>(formatSize, sizeof m_format);
    if (!ReadExactly(&m_format, kept)) {
        return false;
    }
    // A format chunk longer than the structure is stepped over: of 50 bytes 40 are kept and 10
    // skipped, so the next read starts at a chunk header.
    if (formatSize > kept && _fseeki64(m_file, formatSize - kept, SEEK_CUR) != 0) {
        return false;
    }
    WAVEFORMATEX& f = m_format.Format;
    if (f.wFormatTag == kTagPcm) {
        f.cbSize = 0;
    }
    if (f.wFormatTag == kTagPcm || f.wFormatTag == kTagFloat) {
        if (f.nChannels != 1 && f.nChannels != 2) {
            return false;
        }
        // Chosen before the next line overwrites the tag it depends on.
        m_format.SubFormat = f.wFormatTag == kTagPcm ? KSDATAFORMAT_SUBTYPE_PCM : KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        f.wFormatTag = kTagExtensible;
        f.cbSize = sizeof m_format - sizeof f;
        m_format.Samples.wValidBitsPerSample = f.wBitsPerSample;
        m_format.dwChannelMask = f.nChannels == 1 ? 4 : 3;
    }
    if (f.wFormatTag != kTagExtensible || (m_format.SubFormat != KSDATAFORMAT_SUBTYPE_PCM &&
                                           m_format.SubFormat != KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)) {
        return false;
    }
    for (;;) {
        // Taken before the header is read, so that Rewind can return to the header and compare it.
        m_dataPosition = _ftelli64(m_file);
        BYTE chunk[8];
        if (m_dataPosition < 0 || !ReadExactly(chunk, sizeof chunk)) {
            return false;
        }
        const DWORD size = Le32(chunk + 4);
        if (TagIs(chunk, "data")) {
            m_dataSize = m_bytesLeft = size;
            // An empty chunk must be refused: a looping Read would rewind for ever without getting
            // a byte.
            return size != 0;
        }
        if (_fseeki64(m_file, size, SEEK_CUR) != 0) {   // the package's files have even chunks: no pad byte
            return false;
        }
    }
}

bool WaveFileReader::HasMoreData()
{
    return m_status == 0 && (m_loop == 1 || m_bytesLeft != 0);
}

HRESULT WaveFileReader::Read(BYTE* buffer, DWORD bytes)
{
    if (m_status != 0) {
        return m_status;
    }
    if (!buffer) {
        return E_POINTER;
    }
    if (bytes == 0) {
        return E_INVALIDARG;
    }
    // A request that ends exactly at the end of the data skips this loop; the rewind waits for the
    // next Read.
    while (bytes > m_bytesLeft) {
        const DWORD part = m_bytesLeft;
        if (part && !ReadExactly(buffer, part)) {
            return Fail();
        }
        buffer += part;
        bytes -= part;
        m_bytesLeft = 0;
        if (m_loop == 0) {
            // After looping is ruled out, only the part of the buffer not yet filled becomes
            // silence, and the read still succeeds.
            std::memset(buffer, m_format.Format.wBitsPerSample == 8 ? 0x80 : 0x00, bytes);
            return 0;
        }
        if (Rewind() != 0) {
            return m_status;
        }
    }
    if (!ReadExactly(buffer, bytes)) {
        return Fail();
    }
    m_bytesLeft -= bytes;
    return 0;
}

HRESULT WaveFileReader::Rewind()
{
    if (m_status != 0) {
        return m_status;
    }
    BYTE chunk[8];
    // Reading the eight header bytes also leaves the file at the first sample, as Read expects.
    if (_fseeki64(m_file, m_dataPosition, SEEK_SET) != 0 || !ReadExactly(chunk, sizeof chunk) ||
        !TagIs(chunk, "data") || Le32(chunk + 4) != m_dataSize) {
        return Fail();
    }
    m_bytesLeft = m_dataSize;
    return 0;
}

} // namespace orv
