#pragma once
// One machine's audio service (ctx.Service<sim::AudioService>()): the sound devices its Windows release
// builds from the port-class subdevices (rebuilt at the next use after any audio interface was enabled or
// disabled), the endpoints' registry keys, the default devices, one engine per streaming pin and the
// DirectSound speaker configuration. Nothing reaches the host's sound.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "user/audio/audio_client.h"
#include "user/audio/audio_device_model.h"
#include "user/audio/audio_engine.h"

namespace sim {

class Context;
class IoManager;

class AudioService {
public:
    explicit AudioService(Context& context);
    ~AudioService();
    AudioService(const AudioService&) = delete;
    AudioService& operator=(const AudioService&) = delete;

    bool EndpointModel() const;              // Vista and later
    // The current lists (rebuilt first when an interface changed since the last build).
    AudioDeviceList Devices();
    void Invalidate();
    ULONGLONG Builds() const;

    // The default endpoint of a flow: the one a test chose (SetDefault), else the first active one by
    // rank (render: speakers, line out, S/PDIF; capture: microphone, line in, S/PDIF), ties in list order.
    std::optional<size_t> DefaultEndpoint(const AudioDeviceList& list, AudioFlow flow) const;
    void SetDefault(AudioFlow flow, std::u16string endpointId);

    // Shared with the streams of programs, which may outlive the service at teardown.
    std::shared_ptr<AudioEngine> EngineFor(const AudioPath& path);
    // A test's device format for the engines made from now on (and those already made).
    void SetDeviceFormat(const SampleFormat& format);

    // The script of the shared-mode clients activated from now on (audio_client.h); null for none.
    void SetClientScript(AudioClientScript script);
    std::shared_ptr<const AudioClientScript> ClientScript() const;

    DWORD SpeakerConfig() const;
    void SetSpeakerConfig(DWORD config);

private:
    Context& m_context;
    IoManager& m_io;      // asked for first, so it outlives this service
    mutable std::mutex m_lock;
    std::atomic<bool> m_dirty { true };   // set by interface notices without the lock
    bool m_seeded = false;
    ULONGLONG m_builds = 0;
    AudioDeviceList m_list;
    std::map<AudioFlow, std::u16string> m_defaults;
    std::map<std::tuple<size_t, std::u16string, ULONG>, std::shared_ptr<AudioEngine>> m_engines;
    std::optional<SampleFormat> m_deviceFormat;
    std::shared_ptr<const AudioClientScript> m_clientScript;
    DWORD m_speakerConfig = 0x00050004;   // stereo, wide geometry
};

}  // namespace sim
