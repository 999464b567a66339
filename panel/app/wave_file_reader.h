#pragma once
// Reads the integer PCM or IEEE float samples of a RIFF/WAVE file whose first chunk is "fmt ", presenting
// the format in its extensible form. With the loop flag 1 a read past the end of the data starts again at
// its beginning; with 0 it pads with silence. Any failure latches AUDCLNT_E_UNSUPPORTED_FORMAT: from then
// on nothing touches the file again.
#include "app/audio_source.h"
#include "user/crt/stdio.h"

namespace orv {

class WaveFileReader final : public AudioSource {
public:
    static constexpr HRESULT kUnsupported = HRESULT(0x88890008u);   // AUDCLNT_E_UNSUPPORTED_FORMAT

    WaveFileReader(const WCHAR* path, int loop);
    ~WaveFileReader();
    WaveFileReader(const WaveFileReader&) = delete;
    WaveFileReader& operator=(const WaveFileReader&) = delete;

    HRESULT GetStatus() override { return m_status; }
    const WAVEFORMATEXTENSIBLE* GetFormat() override { return m_status == 0 ? &m_format : nullptr; }
    bool HasMoreData() override;
    HRESULT Read(BYTE* buffer, DWORD bytes) override;
    HRESULT Rewind() override;

private:
    bool Parse(const WCHAR* path);
    bool ReadExactly(void* buffer, size_t bytes);
    HRESULT Fail() { return m_status = kUnsupported; }

    crt::FILE* m_file = nullptr;
    HRESULT m_status = 0;
    long long m_dataPosition = 0;       // of the "data" chunk's header
    DWORD m_dataSize = 0;
    DWORD m_bytesLeft = 0;
    WAVEFORMATEXTENSIBLE m_format {};
    int m_loop;
};

} // namespace orv
