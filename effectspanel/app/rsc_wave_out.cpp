#include "rsc_wave_out.h"

#include "user/resources/resource_api.h"
#include "user/resources/resource_types.h"

namespace {

constexpr WAVEFORMATEX kTestSoundFormat {
    .wFormatTag = WAVE_FORMAT_PCM, .nChannels = 2, .nSamplesPerSec = 48'000, .nAvgBytesPerSec = 192'000,
    .nBlockAlign = 4, .wBitsPerSample = 16, .cbSize = 0,
};

}  // namespace

CRscWaveOut::~CRscWaveOut()
{
    if (m_device) {
        waveOutReset(m_device);
        if (m_headers && (m_headers[0].dwFlags & WHDR_PREPARED)) {
            waveOutUnprepareHeader(m_device, &m_headers[0], kWaveHdrSize32);
        }
        waveOutClose(m_device);
        m_device = nullptr;
    }
    FreeHeaders();
}

void CRscWaveOut::FreeHeaders()
{
    if (!m_headers) {
        return;
    }
    for (int i = 0; i < m_headerCount; ++i) {
        delete[] m_headers[i].lpData;
    }
    delete[] m_headers;
    m_headers = nullptr;
}

int CRscWaveOut::OpenWaveOut(HMODULE module)
{
    if (m_device) {
        return 0;
    }
    m_module = module;
    m_headerCount = 1;
    HWAVEOUT device = nullptr;
    if (waveOutOpen(&device, WAVE_MAPPER, &kTestSoundFormat, DWORD_PTR(&CRscWaveOut::WaveOutDone), 0,
                    CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        return 0;
    }
    m_device = device;
    m_headers = new WAVEHDR[size_t(m_headerCount)] {};
    if (LoadWaveResource(&m_headers[0])) {
        return 1;
    }
    waveOutClose(m_device);
    m_device = nullptr;
    FreeHeaders();
    return 0;
}

int CRscWaveOut::LoadWaveResource(WAVEHDR* header)
{
    HRSRC found = FindResourceW(m_module, MAKEINTRESOURCEW(kWaveResource), u"WAVE");
    HGLOBAL loaded = found ? LoadResource(m_module, found) : nullptr;
    void* bytes = loaded ? LockResource(loaded) : nullptr;
    DWORD size = found ? SizeofResource(m_module, found) : 0;
    if (!bytes || size == 0) {
        return 0;
    }
    MMIOINFO info {};
    info.fccIOProc = FOURCC_MEM;
    info.pchBuffer = static_cast<char*>(bytes);
    info.cchBuffer = LONG(size);
    HMMIO file = mmioOpenW(nullptr, &info, MMIO_READWRITE);
    if (!file) {
        return 0;
    }
    MMCKINFO riff {};
    riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    MMCKINFO chunk {};
    WAVEFORMATEX format {};
    bool ok = mmioDescend(file, &riff, nullptr, MMIO_FINDRIFF) == MMSYSERR_NOERROR;
    if (ok) {
        chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
        ok = mmioDescend(file, &chunk, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR;
    }
    if (ok) {
        LONG want = LONG(chunk.cksize < 16 ? chunk.cksize : 16);
        ok = mmioRead(file, reinterpret_cast<char*>(&format), want) > 0;
    }
    ok = ok && mmioAscend(file, &chunk, 0) == MMSYSERR_NOERROR;
    if (ok) {
        chunk = {};
        chunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
        ok = mmioDescend(file, &chunk, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR;
    }
    // A data chunk that claims more than the resource holds is refused before anything is allocated for it,
    // and a read that delivers less is refused too: nothing unread is ever queued.
    if (!ok || chunk.cksize == 0 || chunk.dwDataOffset > size || chunk.cksize > size - chunk.dwDataOffset) {
        mmioClose(file, 0);
        return 0;
    }
    char* samples = new char[chunk.cksize];
    LONG got = mmioRead(file, samples, LONG(chunk.cksize));
    mmioClose(file, 0);
    if (got != LONG(chunk.cksize)) {
        delete[] samples;
        return 0;
    }
    *header = {};
    header->lpData = samples;
    header->dwBufferLength = chunk.cksize;
    header->dwBytesRecorded = chunk.cksize;
    return 1;
}

void CRscWaveOut::WaveOutDone(HANDLE, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR)
{
    if (message == WOM_DONE) {
        s_done.store(true);
    }
}
