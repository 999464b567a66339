#include "user/audio/audio_client.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

constexpr REFERENCE_TIME kPeriod = REFERENCE_TIME(kEnginePeriodMs) * 10'000;

class AudioRenderClient final : public IAudioRenderClient, public ComObject {
public:
    explicit AudioRenderClient(AudioClient& client) : m_client(client) { m_client.AddRef(); }
    ~AudioRenderClient() override { m_client.Release(); }
    HRESULT QueryInterface(REFIID iid, PVOID* object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_IAudioRenderClient) {
            *object = static_cast<IAudioRenderClient*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    QHDA_COM_REFCOUNT()
    const char* TypeName() const override { return "IAudioRenderClient"; }
    HRESULT GetBuffer(UINT32 frames, BYTE** data) override { return m_client.GetBuffer(frames, data); }
    HRESULT ReleaseBuffer(UINT32 frames, DWORD flags) override { return m_client.ReleaseBuffer(frames, flags); }

private:
    AudioClient& m_client;
};

}  // namespace

AudioClient::AudioClient(std::shared_ptr<AudioEngine> engine, const AudioEndpoint& endpoint,
                         std::shared_ptr<const AudioClientScript> script)
    : m_engine(std::move(engine)), m_endpoint(endpoint), m_script(std::move(script))
{
}

HRESULT AudioClient::Scripted(std::string_view call)
{
    return m_script && *m_script ? (*m_script)(*this, call) : S_OK;
}

AudioClient::~AudioClient()
{
    bool running;
    {
        std::lock_guard lock(m_lock);
        running = m_running;
    }
    if (running) {
        m_engine->Leave(this);
    }
}

HRESULT AudioClient::QueryInterface(REFIID iid, PVOID* object)
{
    if (object == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IAudioClient) {
        *object = static_cast<IAudioClient*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT AudioClient::MixFormat(SampleFormat* format)
{
    SampleFormat device;
    if (!NT_SUCCESS(m_engine->DeviceFormat(&device))) {
        return AUDCLNT_E_ENDPOINT_CREATE_FAILED;
    }
    *format = { .isFloat = true, .bits = 32, .channels = device.channels, .rate = device.rate };
    return S_OK;
}

HRESULT AudioClient::GetMixFormat(WAVEFORMATEX** format)
{
    if (format == nullptr) {
        return E_POINTER;
    }
    SampleFormat mix;
    const HRESULT hr = MixFormat(&mix);
    if (FAILED(hr)) {
        return hr;
    }
    auto* out = static_cast<WAVEFORMATEXTENSIBLE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
    *out = ExtensibleOf(mix);
    *format = &out->Format;
    return S_OK;
}

HRESULT AudioClient::IsFormatSupported(AUDCLNT_SHAREMODE shareMode, const WAVEFORMATEX* format,
                                       WAVEFORMATEX** closestMatch)
{
    const HRESULT answer = AnswerFormat(shareMode, format, closestMatch);
    std::lock_guard lock(m_lock);
    m_formatAnswers.push_back(answer);
    return answer;
}

std::vector<HRESULT> AudioClient::FormatAnswers() const
{
    std::lock_guard lock(m_lock);
    return m_formatAnswers;
}

SampleFormat AudioClient::Format() const
{
    std::lock_guard lock(m_lock);
    return m_format;
}

HRESULT AudioClient::AnswerFormat(AUDCLNT_SHAREMODE shareMode, const WAVEFORMATEX* format,
                                  WAVEFORMATEX** closestMatch)
{
    if (closestMatch != nullptr) {
        *closestMatch = nullptr;
    }
    if (shareMode != AUDCLNT_SHAREMODE_SHARED) {
        return shareMode == AUDCLNT_SHAREMODE_EXCLUSIVE ? AUDCLNT_E_UNSUPPORTED_FORMAT : E_INVALIDARG;
    }
    if (format == nullptr || closestMatch == nullptr) {
        return E_POINTER;
    }
    if (const HRESULT scripted = Scripted("IsFormatSupported"); scripted != S_OK) {
        return scripted == S_FALSE ? (FAILED(GetMixFormat(closestMatch)) ? E_FAIL : S_FALSE) : scripted;
    }
    SampleFormat mix;
    HRESULT hr = MixFormat(&mix);
    if (FAILED(hr)) {
        return hr;
    }
    const std::optional<SampleFormat> parsed = SampleFormatOf(*format);
    if (!parsed || (!parsed->isFloat && parsed->bits == 8)) {
        return AUDCLNT_E_UNSUPPORTED_FORMAT;
    }
    if (parsed->rate == mix.rate && parsed->channels == mix.channels) {
        return S_OK;
    }
    hr = GetMixFormat(closestMatch);
    return FAILED(hr) ? hr : S_FALSE;
}

HRESULT AudioClient::Initialize(AUDCLNT_SHAREMODE shareMode, DWORD streamFlags, REFERENCE_TIME bufferDuration,
                                REFERENCE_TIME, const WAVEFORMATEX* format, LPCGUID)
{
    if (const HRESULT scripted = Scripted("Initialize"); FAILED(scripted)) {
        return scripted;
    }
    if (shareMode == AUDCLNT_SHAREMODE_EXCLUSIVE) {
        return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
    }
    if (shareMode != AUDCLNT_SHAREMODE_SHARED || streamFlags != 0 || bufferDuration < 0) {
        return E_INVALIDARG;
    }
    if (format == nullptr) {
        return E_POINTER;
    }
    // The engine is asked before this client's lock is taken: a running engine holds its own lock while
    // it takes this one.
    SampleFormat mix;
    HRESULT hr = MixFormat(&mix);
    if (FAILED(hr)) {
        return hr;
    }
    const bool available = m_engine->Available(m_endpoint.id);
    std::lock_guard lock(m_lock);
    if (m_initialized) {
        return AUDCLNT_E_ALREADY_INITIALIZED;
    }
    const std::optional<SampleFormat> parsed = SampleFormatOf(*format);
    if (!parsed || (!parsed->isFloat && parsed->bits == 8) || parsed->rate != mix.rate || parsed->channels != mix.channels) {
        return AUDCLNT_E_UNSUPPORTED_FORMAT;
    }
    if (!available) {
        return AUDCLNT_E_DEVICE_IN_USE;
    }
    const ULONGLONG requested = (ULONGLONG(bufferDuration) * parsed->rate + 9'999'999) / 10'000'000;
    const ULONGLONG minimum = 2ull * parsed->rate * kEnginePeriodMs / 1000;
    m_bufferFrames = UINT32(std::max(requested, minimum));
    m_format = *parsed;
    m_ring.assign(size_t(m_bufferFrames) * m_format.BlockAlign(), 0);
    m_staging.assign(m_ring.size(), 0);
    m_float.assign(size_t(mix.rate * kEnginePeriodMs / 1000 + 1) * mix.channels, 0.0f);
    m_initialized = true;
    return S_OK;
}

HRESULT AudioClient::GetBufferSize(UINT32* frames)
{
    std::lock_guard lock(m_lock);
    if (!m_initialized) {
        return AUDCLNT_E_NOT_INITIALIZED;
    }
    if (frames == nullptr) {
        return E_POINTER;
    }
    *frames = m_bufferFrames;
    return S_OK;
}

HRESULT AudioClient::GetStreamLatency(REFERENCE_TIME* latency)
{
    std::lock_guard lock(m_lock);
    if (!m_initialized) {
        return AUDCLNT_E_NOT_INITIALIZED;
    }
    if (latency == nullptr) {
        return E_POINTER;
    }
    *latency = kPeriod * (kEngineQueueAhead + 1);
    return S_OK;
}

HRESULT AudioClient::GetCurrentPadding(UINT32* frames)
{
    std::lock_guard lock(m_lock);
    if (!m_initialized) {
        return AUDCLNT_E_NOT_INITIALIZED;
    }
    if (frames == nullptr) {
        return E_POINTER;
    }
    *frames = m_padding;
    return S_OK;
}

HRESULT AudioClient::GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod)
{
    if (defaultPeriod == nullptr && minimumPeriod == nullptr) {
        return E_POINTER;
    }
    if (defaultPeriod != nullptr) {
        *defaultPeriod = kPeriod;
    }
    if (minimumPeriod != nullptr) {
        *minimumPeriod = kPeriod;
    }
    return S_OK;
}

HRESULT AudioClient::Start()
{
    {
        std::lock_guard lock(m_lock);
        if (!m_initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        if (m_running) {
            return AUDCLNT_E_NOT_STOPPED;
        }
        m_running = true;
    }
    const NTSTATUS status = m_engine->Join(this, m_endpoint.id, m_endpoint.path.mux, m_endpoint.path.topologyFilter);
    if (!NT_SUCCESS(status)) {
        std::lock_guard lock(m_lock);
        m_running = false;
        return status == STATUS_DEVICE_BUSY ? AUDCLNT_E_DEVICE_IN_USE : AUDCLNT_E_ENDPOINT_CREATE_FAILED;
    }
    return S_OK;
}

HRESULT AudioClient::Stop()
{
    {
        std::lock_guard lock(m_lock);
        if (!m_initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
        if (!m_running) {
            return S_FALSE;
        }
    }
    m_engine->Leave(this);
    std::lock_guard lock(m_lock);
    m_running = false;
    return S_OK;
}

HRESULT AudioClient::Reset()
{
    std::lock_guard lock(m_lock);
    if (!m_initialized) {
        return AUDCLNT_E_NOT_INITIALIZED;
    }
    if (m_running) {
        return AUDCLNT_E_NOT_STOPPED;
    }
    if (m_bufferOpen) {
        return HRESULT(0x8889000Bu);   // AUDCLNT_E_BUFFER_OPERATION_PENDING
    }
    m_padding = 0;
    m_readFrame = 0;
    return S_OK;
}

HRESULT AudioClient::SetEventHandle(HANDLE)
{
    std::lock_guard lock(m_lock);
    return m_initialized ? HRESULT(0x88890011u) : AUDCLNT_E_NOT_INITIALIZED;   // AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED
}

HRESULT AudioClient::GetService(REFIID iid, void** service)
{
    if (const HRESULT scripted = Scripted("GetService"); FAILED(scripted)) {
        return scripted;
    }
    if (service == nullptr) {
        return E_POINTER;
    }
    *service = nullptr;
    {
        std::lock_guard lock(m_lock);
        if (!m_initialized) {
            return AUDCLNT_E_NOT_INITIALIZED;
        }
    }
    if (iid == IID_IAudioRenderClient && m_endpoint.path.flow == AudioFlow::Render) {
        *service = static_cast<IAudioRenderClient*>(new AudioRenderClient(*this));
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT AudioClient::GetBuffer(UINT32 frames, BYTE** data)
{
    if (const HRESULT scripted = Scripted("GetBuffer"); FAILED(scripted)) {
        return scripted;
    }
    std::lock_guard lock(m_lock);
    if (data == nullptr) {
        return E_POINTER;
    }
    *data = nullptr;
    if (m_bufferOpen) {
        return AUDCLNT_E_OUT_OF_ORDER;
    }
    if (frames > m_bufferFrames - m_padding) {
        return AUDCLNT_E_BUFFER_TOO_LARGE;
    }
    m_requested = frames;
    m_bufferOpen = frames > 0;
    *data = m_staging.data();
    return S_OK;
}

HRESULT AudioClient::ReleaseBuffer(UINT32 frames, DWORD flags)
{
    std::lock_guard lock(m_lock);
    if (!m_bufferOpen) {
        return frames == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
    }
    if (frames > m_requested) {
        return AUDCLNT_E_INVALID_SIZE;
    }
    const size_t block = m_format.BlockAlign();
    if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
        std::fill(m_staging.begin(), m_staging.begin() + ptrdiff_t(size_t(frames) * block), BYTE(0));
    }
    size_t write = (m_readFrame + m_padding) % m_bufferFrames;
    for (UINT32 done = 0; done < frames;) {
        const size_t n = std::min<size_t>(frames - done, m_bufferFrames - write);
        std::memcpy(m_ring.data() + write * block, m_staging.data() + size_t(done) * block, n * block);
        done += UINT32(n);
        write = (write + n) % m_bufferFrames;
    }
    m_padding += frames;
    m_bufferOpen = false;
    m_requested = 0;
    return S_OK;
}

void AudioClient::Render(float* mix, size_t frames)
{
    std::lock_guard lock(m_lock);
    const size_t block = m_format.BlockAlign();
    const WORD channels = m_format.channels;
    size_t done = 0;
    while (done < frames && m_padding > 0) {
        const size_t n = std::min({ frames - done, size_t(m_padding), size_t(m_bufferFrames) - m_readFrame,
                                    m_float.size() / channels });
        const BYTE* from = m_ring.data() + m_readFrame * block;
        ToFloat(from, n, m_format, m_float.data());
        for (size_t i = 0; i < n * channels; ++i) {
            mix[done * channels + i] += m_float[i];
        }
        m_played.insert(m_played.end(), from, from + n * block);
        m_readFrame = (m_readFrame + n) % m_bufferFrames;
        m_padding -= UINT32(n);
        done += n;
    }
    if (done < frames) {
        m_underrunFrames += frames - done;
        m_played.insert(m_played.end(), (frames - done) * block, BYTE(0));
    }
}

ULONGLONG AudioClient::UnderrunFrames() const
{
    std::lock_guard lock(m_lock);
    return m_underrunFrames;
}

std::vector<BYTE> AudioClient::Played() const
{
    std::lock_guard lock(m_lock);
    return m_played;
}

}  // namespace sim
