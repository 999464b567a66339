#include "user/audio/audio_service.h"

#include <algorithm>

#include "kernel/io_manager.h"
#include "portcls/ks_guids.h"
#include "registry/machine_registry.h"
#include "registry/registry_store.h"
#include "sim/context.h"
#include "user/audio/endpoint_registry.h"
#include "user/audio/media_category_names.h"
#include "user/core/system_info.h"

namespace sim {

AudioService::AudioService(Context& context) : m_context(context), m_io(context.Service<IoManager>())
{
    m_io.AddInterfaceObserver(this, [this](const DeviceInterface& changed) {
        if (changed.classGuid == KSCATEGORY_AUDIO) {
            Invalidate();
        }
    });
}

AudioService::~AudioService()
{
    m_io.RemoveInterfaceObserver(this);
    std::map<std::tuple<size_t, std::u16string, ULONG>, std::shared_ptr<AudioEngine>> engines;
    {
        std::lock_guard lock(m_lock);
        engines.swap(m_engines);
    }
}

bool AudioService::EndpointModel() const
{
    return m_context.Service<SystemInfo>().Version().major >= 6;   // endpoints from Vista on
}

void AudioService::Invalidate() { m_dirty = true; }

ULONGLONG AudioService::Builds() const
{
    std::lock_guard lock(m_lock);
    return m_builds;
}

AudioDeviceList AudioService::Devices()
{
    std::lock_guard lock(m_lock);
    if (!m_dirty.exchange(false)) {
        return m_list;   // a notice during a build leaves the flag set for the next call
    }
    RegistryStore& registry = m_context.Service<MachineRegistry>().Store();
    MediaCategoryNames names(registry);
    if (!m_seeded) {
        names.Seed();
        m_seeded = true;
    }
    AudioStack stack(m_context);
    const bool endpoints = EndpointModel();
    m_list = AudioDeviceModel(stack, names).Build(endpoints);
    if (endpoints) {
        WriteEndpointKeys(registry, m_list.endpoints);
        // The default device comes first in the wave lists.
        for (AudioFlow flow : { AudioFlow::Render, AudioFlow::Capture }) {
            std::vector<WaveDevice>& devices = flow == AudioFlow::Render ? m_list.waveOut : m_list.waveIn;
            if (std::optional<size_t> chosen = DefaultEndpoint(m_list, flow)) {
                auto it = std::find_if(devices.begin(), devices.end(),
                                       [&](const WaveDevice& d) { return d.endpoint == chosen; });
                if (it != devices.end()) {
                    std::rotate(devices.begin(), it, it + 1);
                }
            }
        }
    }
    ++m_builds;
    return m_list;
}

std::optional<size_t> AudioService::DefaultEndpoint(const AudioDeviceList& list, AudioFlow flow) const
{
    auto chosen = m_defaults.find(flow);
    for (size_t i = 0; chosen != m_defaults.end() && i < list.endpoints.size(); ++i) {
        if (list.endpoints[i].id == chosen->second) {
            return i;
        }
    }
    constexpr FormFactor kRenderRank[] = { FormFactor::Speakers, FormFactor::LineLevel, FormFactor::Spdif };
    constexpr FormFactor kCaptureRank[] = { FormFactor::Microphone, FormFactor::LineLevel, FormFactor::Spdif };
    const std::span<const FormFactor> rank = flow == AudioFlow::Render ? std::span<const FormFactor>(kRenderRank)
                                                                       : std::span<const FormFactor>(kCaptureRank);
    std::optional<size_t> best;
    size_t bestRank = rank.size();
    for (size_t i = 0; i < list.endpoints.size(); ++i) {
        if (list.endpoints[i].path.flow != flow) {
            continue;
        }
        const size_t r = size_t(std::find(rank.begin(), rank.end(), list.endpoints[i].formFactor) - rank.begin());
        if (!best || r < bestRank) {
            best = i;
            bestRank = r;
        }
    }
    return best;
}

void AudioService::SetDefault(AudioFlow flow, std::u16string endpointId)
{
    std::lock_guard lock(m_lock);
    m_defaults[flow] = std::move(endpointId);
    m_dirty = true;
}

std::shared_ptr<AudioEngine> AudioService::EngineFor(const AudioPath& path)
{
    std::lock_guard lock(m_lock);
    auto& slot = m_engines[{ path.device, path.waveFilter, path.streamingPin }];
    if (!slot) {
        slot = std::make_shared<AudioEngine>(m_context, path);
        if (m_deviceFormat) {
            slot->SetDeviceFormat(*m_deviceFormat);
        }
    }
    return slot;
}

void AudioService::SetDeviceFormat(const SampleFormat& format)
{
    std::lock_guard lock(m_lock);
    m_deviceFormat = format;
    for (auto& [key, engine] : m_engines) {
        engine->SetDeviceFormat(format);
    }
}

DWORD AudioService::SpeakerConfig() const
{
    std::lock_guard lock(m_lock);
    return m_speakerConfig;
}

void AudioService::SetSpeakerConfig(DWORD config)
{
    std::lock_guard lock(m_lock);
    m_speakerConfig = config;
}

void AudioService::SetClientScript(AudioClientScript script)
{
    std::lock_guard lock(m_lock);
    m_clientScript = script ? std::make_shared<const AudioClientScript>(std::move(script)) : nullptr;
}

std::shared_ptr<const AudioClientScript> AudioService::ClientScript() const
{
    std::lock_guard lock(m_lock);
    return m_clientScript;
}

}  // namespace sim
