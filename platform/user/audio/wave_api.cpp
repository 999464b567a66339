// waveOut and waveIn: shims over the calling process's open wave devices and the machine's audio service.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "sim/context.h"
#include "user/audio/audio_service.h"
#include "user/audio/mmsystem.h"
#include "user/audio/wave_stream.h"
#include "user/core/process.h"
#include "user/core/process_table.h"

namespace sim {
namespace {

// A process's wave devices. The callbacks come first so that they outlive the streams posting to them.
struct WaveProcessState {
    explicit WaveProcessState(Process& process) : callbacks(process) {}
    AudioCallbacks callbacks;
    std::mutex lock;
    // Shared: a call that found a stream (a callback re-queueing, say) keeps it while waveInClose removes it.
    std::map<UINT_PTR, std::shared_ptr<WaveStream>> streams;
    UINT_PTR next = 0x1000;
};

WaveProcessState& State(const char* service) { return RequireProcess(service).Statics<WaveProcessState>(); }

std::shared_ptr<WaveStream> Find(const char* service, HANDLE handle)
{
    WaveProcessState& state = State(service);
    std::lock_guard lock(state.lock);
    auto it = state.streams.find(UINT_PTR(handle));
    return it == state.streams.end() ? nullptr : it->second;
}

bool HeaderSizeOk(UINT size) { return size == sizeof(WAVEHDR) || size == kWaveHdrSize32; }

std::optional<WaveDevice> DeviceOf(AudioFlow flow, UINT id, AudioService& service)
{
    const AudioDeviceList list = service.Devices();
    const std::vector<WaveDevice>& devices = flow == AudioFlow::Render ? list.waveOut : list.waveIn;
    const size_t index = id == WAVE_MAPPER ? 0 : id;
    if (index >= devices.size()) {
        return std::nullopt;
    }
    return devices[index];
}

std::u16string OwnerOf(const WaveDevice& device, AudioService& service)
{
    if (device.endpoint) {
        return service.Devices().endpoints[*device.endpoint].id;
    }
    return device.path.waveFilter;
}

MMRESULT Open(AudioFlow flow, HANDLE* out, UINT id, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
              DWORD flags, const char* service)
{
    AudioService& audio = RequireContext(service).Service<AudioService>();
    const std::optional<WaveDevice> device = DeviceOf(flow, id, audio);
    if (!device) {
        return MMSYSERR_BADDEVICEID;
    }
    if (format == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    const std::optional<SampleFormat> client = SampleFormatOf(*format);
    if (!client) {
        return WAVERR_BADFORMAT;
    }
    if (flags & WAVE_FORMAT_QUERY) {
        return MMSYSERR_NOERROR;
    }
    const DWORD type = flags & CALLBACK_TYPEMASK;
    if (type != CALLBACK_NULL && type != CALLBACK_FUNCTION) {
        return MMSYSERR_NOTSUPPORTED;
    }
    if (out == nullptr || (type == CALLBACK_FUNCTION && callback == 0)) {
        return MMSYSERR_INVALPARAM;
    }
    WaveProcessState& state = State(service);
    std::shared_ptr<AudioEngine> engine = audio.EngineFor(device->path);
    auto stream = std::make_shared<WaveStream>(
        std::move(engine), *device, OwnerOf(*device, audio), *client,
        WaveCallback { .type = type, .function = reinterpret_cast<WAVECALLBACK>(callback), .instance = instance },
        state.callbacks);
    UINT_PTR handle = 0;
    {
        std::lock_guard lock(state.lock);
        handle = state.next;
        state.next += 4;
    }
    const MMRESULT result = stream->Open(reinterpret_cast<HANDLE>(handle));
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    std::lock_guard lock(state.lock);
    state.streams[handle] = std::move(stream);
    *out = reinterpret_cast<HANDLE>(handle);
    return MMSYSERR_NOERROR;
}

MMRESULT Prepare(const char* service, HANDLE handle, LPWAVEHDR header, UINT size)
{
    if (Find(service, handle) == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (header == nullptr || !HeaderSizeOk(size) || header->lpData == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT Unprepare(const char* service, HANDLE handle, LPWAVEHDR header, UINT size)
{
    const std::shared_ptr<WaveStream> stream = Find(service, handle);
    if (stream == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (header == nullptr || !HeaderSizeOk(size)) {
        return MMSYSERR_INVALPARAM;
    }
    if (stream->Queued(header)) {
        return WAVERR_STILLPLAYING;
    }
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT Queue(const char* service, HANDLE handle, LPWAVEHDR header, UINT size)
{
    const std::shared_ptr<WaveStream> stream = Find(service, handle);
    if (stream == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (header == nullptr || !HeaderSizeOk(size)) {
        return MMSYSERR_INVALPARAM;
    }
    if (!(header->dwFlags & WHDR_PREPARED)) {
        return WAVERR_UNPREPARED;
    }
    if (stream->Queued(header)) {
        return WAVERR_STILLPLAYING;
    }
    return stream->Queue(header);
}

template <class Call>
MMRESULT WithStream(const char* service, HANDLE handle, Call call)
{
    const std::shared_ptr<WaveStream> stream = Find(service, handle);
    return stream == nullptr ? MMSYSERR_INVALHANDLE : call(*stream);
}

MMRESULT Close(const char* service, HANDLE handle)
{
    const std::shared_ptr<WaveStream> stream = Find(service, handle);
    if (stream == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    const MMRESULT result = stream->Close();
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    std::shared_ptr<WaveStream> closed;
    WaveProcessState& state = State(service);
    std::lock_guard lock(state.lock);
    auto it = state.streams.find(UINT_PTR(handle));
    if (it != state.streams.end()) {
        closed = std::move(it->second);
        state.streams.erase(it);
    }
    return MMSYSERR_NOERROR;
}

template <class Caps>
MMRESULT Capabilities(AudioFlow flow, UINT_PTR id, Caps* caps, UINT size, const char* service)
{
    AudioService& audio = RequireContext(service).Service<AudioService>();
    const std::optional<WaveDevice> device = DeviceOf(flow, UINT(id), audio);
    if (!device) {
        return MMSYSERR_BADDEVICEID;
    }
    if (caps == nullptr || size == 0) {
        return MMSYSERR_INVALPARAM;
    }
    Caps full {};
    full.wMid = 1;
    full.wPid = flow == AudioFlow::Render ? 100 : 101;
    full.vDriverVersion = 0x0600;
    std::memcpy(full.szPname, device->name.c_str(), std::min<size_t>(device->name.size(), MAXPNAMELEN - 1) * sizeof(WCHAR));
    full.dwFormats = WAVE_FORMAT_4S16 | WAVE_FORMAT_48S16;
    full.wChannels = 2;
    std::memcpy(caps, &full, std::min<size_t>(size, sizeof full));
    return MMSYSERR_NOERROR;
}

UINT Count(AudioFlow flow, const char* service)
{
    const AudioDeviceList list = RequireContext(service).Service<AudioService>().Devices();
    return UINT((flow == AudioFlow::Render ? list.waveOut : list.waveIn).size());
}

}  // namespace
}  // namespace sim

using sim::AudioFlow;

UINT waveOutGetNumDevs() { return sim::Count(AudioFlow::Render, "waveOutGetNumDevs"); }
UINT waveInGetNumDevs() { return sim::Count(AudioFlow::Capture, "waveInGetNumDevs"); }

MMRESULT waveOutGetDevCapsW(UINT_PTR uDeviceID, LPWAVEOUTCAPSW pwoc, UINT cbwoc)
{
    return sim::Capabilities(AudioFlow::Render, uDeviceID, pwoc, cbwoc, "waveOutGetDevCapsW");
}

MMRESULT waveInGetDevCapsW(UINT_PTR uDeviceID, LPWAVEINCAPSW pwic, UINT cbwic)
{
    return sim::Capabilities(AudioFlow::Capture, uDeviceID, pwic, cbwic, "waveInGetDevCapsW");
}

MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                     DWORD fdwOpen)
{
    return sim::Open(AudioFlow::Render, reinterpret_cast<HANDLE*>(phwo), uDeviceID, pwfx, dwCallback, dwInstance,
                     fdwOpen, "waveOutOpen");
}

MMRESULT waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                    DWORD fdwOpen)
{
    return sim::Open(AudioFlow::Capture, reinterpret_cast<HANDLE*>(phwi), uDeviceID, pwfx, dwCallback, dwInstance,
                     fdwOpen, "waveInOpen");
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh)
{
    return sim::Prepare("waveOutPrepareHeader", hwo, pwh, cbwh);
}
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh)
{
    return sim::Unprepare("waveOutUnprepareHeader", hwo, pwh, cbwh);
}
MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) { return sim::Queue("waveOutWrite", hwo, pwh, cbwh); }
MMRESULT waveOutReset(HWAVEOUT hwo)
{
    return sim::WithStream("waveOutReset", hwo, [](sim::WaveStream& s) { return s.Reset(); });
}
MMRESULT waveOutClose(HWAVEOUT hwo) { return sim::Close("waveOutClose", hwo); }

MMRESULT waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh)
{
    return sim::Prepare("waveInPrepareHeader", hwi, pwh, cbwh);
}
MMRESULT waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh)
{
    return sim::Unprepare("waveInUnprepareHeader", hwi, pwh, cbwh);
}
MMRESULT waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) { return sim::Queue("waveInAddBuffer", hwi, pwh, cbwh); }
MMRESULT waveInStart(HWAVEIN hwi)
{
    return sim::WithStream("waveInStart", hwi, [](sim::WaveStream& s) { return s.Start(); });
}
MMRESULT waveInStop(HWAVEIN hwi)
{
    return sim::WithStream("waveInStop", hwi, [](sim::WaveStream& s) { return s.Stop(); });
}
MMRESULT waveInReset(HWAVEIN hwi)
{
    return sim::WithStream("waveInReset", hwi, [](sim::WaveStream& s) { return s.Reset(); });
}
MMRESULT waveInClose(HWAVEIN hwi) { return sim::Close("waveInClose", hwi); }
