#include "app/test_sample_player.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/wave_file_reader.h"
#include "effects/dsp/src_module.h"
#include "portcls/ks_guids.h"
#include "user/audio/mmdeviceapi.h"
#include "user/core/win_sync.h"
#include "user/core/win_thread.h"
#include "user/resources/resource_api.h"
#include "user/window/window_api.h"
#include "user/window/window_constants.h"

namespace orv {

namespace {

constexpr PROPERTYKEY kEndpointIdKey = { sim::GuidFromString("{A4A2C5A8-D979-4939-B4D5-AA85D6F08162}"), 0 };
constexpr WCHAR kInitLock[] = u"InitLock";
constexpr WCHAR kCaption[] = u"OrvPanel";
constexpr WORD kTagExtensible = 0xFFFE;
constexpr WORD kTagPcm = 1;
constexpr WORD kTagFloat = 3;
constexpr WORD kMaxExtraSize = 1024;
constexpr WORD kExtensibleExtraSize = 22;

std::u16string ProgramText(UINT id)
{
    WCHAR text[256] {};
    if (LoadStringW(nullptr, id, text, 256) > 0) {
        return text;
    }
    return id == TestSamplePlayer::kNoDriverText ? u"Cannot communicate with the Audio Driver" : u"";
}

std::atomic<TestSamplePlayer::TextSource> g_textSource { &ProgramText };

template <class T>
struct Com {
    T* p = nullptr;
    ~Com()
    {
        if (p) {
            p->Release();
        }
    }
    void** Out() { return reinterpret_cast<void**>(&p); }
};

struct TaskMem {
    WAVEFORMATEX* p = nullptr;
    ~TaskMem() { CoTaskMemFree(p); }
};

bool IsFloatFormat(const WAVEFORMATEX& f)
{
    if (f.wFormatTag == kTagFloat) {
        return true;
    }
    return f.wFormatTag == kTagExtensible && f.cbSize >= kExtensibleExtraSize &&
           reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f).SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
}

} // namespace

// The play thread's own block: everything it touches, so that the player may stop waiting or go away.
class PlayThread {
public:
    PlayThread(std::shared_ptr<TestSamplePlayer::Shared> shared, std::u16string path, ULONG endpointId, HANDLE initLock)
        : m_shared(std::move(shared)), m_path(std::move(path)), m_endpointId(endpointId), m_initLock(initLock)
    {
    }
    static DWORD Main(LPVOID parameter)
    {
        std::unique_ptr<PlayThread> self(static_cast<PlayThread*>(parameter));
        self->Run();
        return 0;
    }

private:
    bool Playing() const { return m_shared->running.load() == 1; }
    void Run();
    void Play(IAudioClient* client);
    void DirectLoop(IAudioClient* client, IAudioRenderClient* render, AudioSource& reader);
    void ConvertingLoop(IAudioClient* client, IAudioRenderClient* render, AudioSource& reader,
                        const WAVEFORMATEX& mix);

    std::shared_ptr<TestSamplePlayer::Shared> m_shared;
    std::u16string m_path;
    ULONG m_endpointId;
    HANDLE m_initLock;
};

void PlayThread::Run()
{
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        Com<IMMDevice> endpoint;
        Com<IAudioClient> client;
        if (TestSamplePlayer::FindEndpoint(m_endpointId, &endpoint.p, true) &&
            SUCCEEDED(endpoint.p->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.Out())) && client.p) {
            Play(client.p);
        }
    }
    SetEvent(m_initLock);
    CloseHandle(m_initLock);
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
}

void PlayThread::Play(IAudioClient* client)
{
    TaskMem mix;
    if (FAILED(client->GetMixFormat(&mix.p)) || !mix.p) {
        return;
    }
    WaveFileReader reader(m_path.c_str(), 1);
    if (reader.GetStatus() != 0 ||
        TestSamplePlayer::IsValidFormat(&reader.GetFormat()->Format) != S_OK) {
        return;
    }
    const WAVEFORMATEX* fileFormat = &reader.GetFormat()->Format;
    TaskMem closest;
    const HRESULT supported = client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, fileFormat, &closest.p);
    if (supported != S_OK && supported != S_FALSE) {
        return;
    }
    const WAVEFORMATEX* selected = supported == S_OK ? fileFormat : mix.p;
    if (FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, TestSamplePlayer::kBufferDuration, 0, selected,
                                  nullptr))) {
        return;
    }
    Com<IAudioRenderClient> render;
    if (FAILED(client->GetService(IID_IAudioRenderClient, render.Out())) || !render.p) {
        const std::u16string text = g_textSource.load()(TestSamplePlayer::kNoDriverText);
        MessageBoxW(nullptr, text.c_str(), kCaption, MB_OK | MB_ICONWARNING);
        return;
    }
    if (supported == S_OK) {
        DirectLoop(client, render.p, reader);
    } else {
        ConvertingLoop(client, render.p, reader, *mix.p);
    }
}

void PlayThread::DirectLoop(IAudioClient* client, IAudioRenderClient* render, AudioSource& reader)
{
    const WAVEFORMATEX& f = reader.GetFormat()->Format;
    const UINT32 frameBytes = UINT32(f.nChannels) * f.wBitsPerSample / 8;
    UINT32 bufferFrames = 0;
    auto fill = [&](UINT32 frames) {
        BYTE* data = nullptr;
        if (FAILED(render->GetBuffer(frames, &data))) {
            return false;
        }
        const bool read = frames == 0 || reader.Read(data, frames * frameBytes) == 0;
        return SUCCEEDED(render->ReleaseBuffer(frames, read ? 0 : AUDCLNT_BUFFERFLAGS_SILENT));
    };
    if (FAILED(client->GetBufferSize(&bufferFrames)) || !fill(bufferFrames) || FAILED(client->Start())) {
        return;
    }
    while (Playing() && reader.HasMoreData()) {
        Sleep(TestSamplePlayer::kPeriodMs);
        UINT32 queued = 0;
        if (FAILED(client->GetCurrentPadding(&queued))) {
            return;
        }
        if (queued != bufferFrames && !fill(bufferFrames - queued)) {
            return;
        }
    }
    Sleep(TestSamplePlayer::kPeriodMs);
    client->Stop();
}

void PlayThread::ConvertingLoop(IAudioClient* client, IAudioRenderClient* render, AudioSource& reader,
                                const WAVEFORMATEX& mix)
{
    const WAVEFORMATEXTENSIBLE& file = *reader.GetFormat();
    const ULONG fileChannels = file.Format.nChannels;
    const ULONG mixChannels = mix.nChannels;
    const ULONG bits = file.Format.wBitsPerSample;
    const bool fileIsFloat = file.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    // Float samples are taken as they are; integers go through the converter's PCM reader.
    if (!IsFloatFormat(mix) || mix.wBitsPerSample != 32 || (fileIsFloat ? bits != 32 : bits % 8 != 0 || bits > 32)) {
        return;
    }
    struct Freed {
        void operator()(void* p) const { std::free(p); }
    };
    std::unique_ptr<SrcModule, Freed> src(static_cast<SrcModule*>(std::calloc(1, SrcModule::GetStateSize())));
    if (!src) {
        return;
    }
    src->Init();
    const SrcFormat format { file.Format.nSamplesPerSec, fileChannels, fileChannels, mix.nSamplesPerSec,
                             mixChannels, mixChannels };
    const ULONG gains[4] = { 0, 0, 1, 0 };       // { channel, dB Q16 } twice: unity
    const ULONG write = 0;
    if (src->SetParam(ULONG(SrcParam::Format), &format, sizeof format) == 0) {
        return;                                  // a layout the converter cannot take plays nothing
    }
    src->SetParam(ULONG(SrcParam::GainsDb), gains, sizeof gains);
    src->SetParam(ULONG(SrcParam::AddFlag), &write, sizeof write);

    UINT32 bufferFrames = 0;
    if (FAILED(client->GetBufferSize(&bufferFrames))) {
        return;
    }
    const ULONG inputSamples = fileChannels * bufferFrames;
    std::vector<float> output(size_t(mixChannels) * bufferFrames + 16);
    std::vector<float> input(size_t(inputSamples) + 16);
    std::vector<BYTE> raw(size_t(inputSamples) * bits / 8);

    BYTE* data = nullptr;
    if (FAILED(render->GetBuffer(bufferFrames, &data))) {
        return;
    }
    std::memset(data, 0, size_t(bufferFrames) * mixChannels * sizeof(float));
    if (FAILED(render->ReleaseBuffer(bufferFrames, 0)) || FAILED(client->Start())) {
        return;
    }
    UINT32 space = 0, target = 0, produced = 0;
    auto nextTarget = [&] {
        Sleep(TestSamplePlayer::kPeriodMs);
        UINT32 queued = 0;
        if (FAILED(client->GetCurrentPadding(&queued))) {
            return false;
        }
        space = bufferFrames - queued;
        target = space * mixChannels;
        produced = 0;
        return true;
    };
    if (!nextTarget()) {
        return;
    }
    while (Playing() && reader.HasMoreData()) {
        if (reader.Read(raw.data(), DWORD(raw.size())) != 0) {
            break;
        }
        if (fileIsFloat) {
            std::memcpy(input.data(), raw.data(), raw.size());
        } else if (!SrcModule::PcmToFloat(raw.data(), input.data(), inputSamples, bits)) {
            break;
        }
        ULONG consumed = 0;
        while (consumed < inputSamples && Playing()) {
            ULONG in = inputSamples - consumed;
            ULONG out = target - produced;
            src->Process(input.data() + consumed, &in, output.data() + produced, &out);
            consumed += in;
            produced += out;
            if (produced >= target) {
                if (FAILED(render->GetBuffer(space, &data))) {
                    return;
                }
                std::memcpy(data, output.data(), size_t(space) * mixChannels * sizeof(float));
                if (FAILED(render->ReleaseBuffer(space, 0)) || !nextTarget()) {
                    return;
                }
            } else if (in == 0 && out == 0) {
                break;                           // nothing moved: the converter holds all it can
            }
        }
    }
    Sleep(TestSamplePlayer::kPeriodMs);
    client->Stop();
}

const PROPERTYKEY& TestSamplePlayer::EndpointIdKey() { return kEndpointIdKey; }

void TestSamplePlayer::SetTextSource(TextSource source)
{
    g_textSource.store(source ? source : &ProgramText);
}

TestSamplePlayer::~TestSamplePlayer()
{
    // The thread, if one still runs, owns its own block; it sees the flag and ends.
    m_shared->running.store(0);
    if (m_thread) {
        CloseHandle(m_thread);
    }
    if (m_event) {
        CloseHandle(m_event);
    }
}

void TestSamplePlayer::Start(ULONG endpointId, const WCHAR* path)
{
    m_path = path ? path : u"";
    if (m_thread) {
        return;
    }
    m_endpointId = endpointId;
    m_event = CreateEventW(nullptr, TRUE, FALSE, kInitLock);
    HANDLE threadEvent = CreateEventW(nullptr, TRUE, FALSE, kInitLock);
    m_shared = std::make_shared<Shared>();
    auto* job = new PlayThread(m_shared, m_path, endpointId, threadEvent);
    m_thread = CreateThread(nullptr, 0, &PlayThread::Main, job, 0, nullptr);
    if (!m_thread) {
        delete job;
        CloseHandle(threadEvent);
    }
}

void TestSamplePlayer::Stop()
{
    m_endpointId = 0;
    m_shared->running.store(0);
    if (m_thread) {
        WaitForSingleObject(m_thread, kStopWaitMs);
        CloseHandle(m_thread);
    }
    if (m_event) {
        CloseHandle(m_event);
    }
    m_thread = nullptr;
    m_event = nullptr;
}

bool TestSamplePlayer::FindEndpoint(IMMDevice** endpoint, bool render) const
{
    return FindEndpoint(m_endpointId, endpoint, render);
}

bool TestSamplePlayer::FindEndpoint(ULONG endpointId, IMMDevice** endpoint, bool render)
{
    if (!endpoint) {
        return false;
    }
    *endpoint = nullptr;
    Com<IMMDeviceEnumerator> enumerator;
    Com<IMMDeviceCollection> endpoints;
    UINT count = 0;
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                enumerator.Out())) ||
        FAILED(enumerator.p->EnumAudioEndpoints(render ? eRender : eCapture, DEVICE_STATE_ACTIVE, &endpoints.p)) ||
        FAILED(endpoints.p->GetCount(&count))) {
        return false;
    }
    for (UINT i = 0; i < count; ++i) {
        Com<IMMDevice> device;
        Com<IPropertyStore> store;
        if (FAILED(endpoints.p->Item(i, &device.p)) || FAILED(device.p->OpenPropertyStore(STGM_READ, &store.p))) {
            continue;
        }
        PROPVARIANT value;
        PropVariantInit(&value);
        const bool match = SUCCEEDED(store.p->GetValue(kEndpointIdKey, &value)) && value.vt == VT_UI4 &&
                           value.ulVal == endpointId;
        PropVariantClear(&value);
        if (match) {
            *endpoint = device.p;
            device.p = nullptr;
            return true;
        }
    }
    return false;
}

HRESULT TestSamplePlayer::IsValidFormat(const WAVEFORMATEX* format)
{
    if (!format || format->nChannels == 0 || format->nSamplesPerSec == 0 || format->nAvgBytesPerSec == 0 ||
        format->nBlockAlign == 0 || format->cbSize > kMaxExtraSize) {
        return E_INVALIDARG;
    }
    const ULONGLONG bytesPerSecond =
        ULONGLONG(format->nChannels) * format->nSamplesPerSec * format->wBitsPerSample / 8;
    if (format->wFormatTag == kTagPcm || format->wFormatTag == kTagFloat) {
        return format->cbSize == 0 && format->wBitsPerSample % 8 == 0 && format->nChannels <= 2 &&
                       format->nAvgBytesPerSec == bytesPerSecond
                   ? S_OK
                   : E_INVALIDARG;
    }
    if (format->wFormatTag == kTagExtensible) {
        if (format->cbSize < kExtensibleExtraSize) {
            return E_INVALIDARG;
        }
        const auto& x = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(*format);
        if (x.Samples.wValidBitsPerSample == 0 || x.Samples.wValidBitsPerSample > format->wBitsPerSample) {
            return E_INVALIDARG;
        }
        if ((x.SubFormat == KSDATAFORMAT_SUBTYPE_PCM || x.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) &&
            format->nAvgBytesPerSec != bytesPerSecond) {
            return E_INVALIDARG;
        }
    }
    return S_OK;
}

} // namespace orv
