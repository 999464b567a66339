#include "engine/chain_builder.h"
#include "testing/pass_machine.h"

#include <algorithm>
#include <cstring>

#include "adapter/driver_entry.h"
#include "adapter/driver_state.h"
#include "engine/effect_creators.h"
#include "hdaudio/codec.h"
#include "hdaudio/hda_controller.h"
#include "kernel/dpc_engine.h"
#include "kernel/io_manager.h"
#include "kernel/wdm.h"
#include "machine/codec_loader.h"
#include "registry/registry_store.h"

namespace ptest {

namespace {

constexpr char16_t kDriverKey[] =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";
constexpr ULONG kFirstServicePhase = 4;

}  // namespace

void RecordingSink::Play(std::span<const BYTE> frames, const HDAUDIO_STREAM_FORMAT& format)
{
    if (m_also) {
        m_also->Play(frames, format);
    }
    std::lock_guard lock(m_lock);
    if (m_chunks.empty() || std::memcmp(&m_chunks.back().format, &format, sizeof format) != 0) {
        m_chunks.push_back({ format, {} });
    }
    m_chunks.back().bytes.insert(m_chunks.back().bytes.end(), frames.begin(), frames.end());
}

std::vector<LONG> RecordingSink::Samples32(USHORT channels) const
{
    std::lock_guard lock(m_lock);
    std::vector<LONG> out;
    for (const Chunk& chunk : m_chunks) {
        if (chunk.format.ContainerSize != 32 || chunk.format.NumberOfChannels != channels) {
            continue;
        }
        const size_t count = chunk.bytes.size() / 4;
        const size_t at = out.size();
        out.resize(at + count);
        std::memcpy(out.data() + at, chunk.bytes.data(), count * 4);
    }
    return out;
}

std::vector<float> RecordingSink::Frames(USHORT channels) const
{
    std::lock_guard lock(m_lock);
    std::vector<float> out;
    for (const Chunk& chunk : m_chunks) {
        const ULONG bytes = chunk.format.ContainerSize / 8;
        const ULONG have = chunk.format.NumberOfChannels;
        if ((bytes != 2 && bytes != 4) || have == 0) {
            continue;
        }
        const size_t frames = chunk.bytes.size() / (bytes * have);
        for (size_t f = 0; f < frames; ++f) {
            for (ULONG c = 0; c < channels; ++c) {
                float v = 0;
                if (c < have) {
                    const BYTE* at = chunk.bytes.data() + (f * have + c) * bytes;
                    if (bytes == 2) {
                        SHORT x;
                        std::memcpy(&x, at, 2);
                        v = float(x) / 32768.0f;
                    } else {
                        LONG x;
                        std::memcpy(&x, at, 4);
                        v = float(double(x) / 2147483648.0);
                    }
                }
                out.push_back(v);
            }
        }
    }
    return out;
}

HDAUDIO_STREAM_FORMAT RecordingSink::LastFormat() const
{
    std::lock_guard lock(m_lock);
    return m_chunks.empty() ? HDAUDIO_STREAM_FORMAT {} : m_chunks.back().format;
}

size_t RecordingSink::Bytes() const
{
    std::lock_guard lock(m_lock);
    size_t bytes = 0;
    for (const Chunk& chunk : m_chunks) {
        bytes += chunk.bytes.size();
    }
    return bytes;
}

void RampSource::Record(std::span<BYTE> frames, const HDAUDIO_STREAM_FORMAT& format)
{
    const ULONG bytes = format.ContainerSize / 8;
    for (size_t at = 0; at + bytes <= frames.size(); at += bytes) {
        const LONG value = LONG(Value(m_sample++)) << (bytes == 4 ? 16 : 0);
        std::memcpy(frames.data() + at, &value, bytes);
    }
}

StreamDouble::StreamDouble(qhda::StreamEngine* engine, qhda::StreamSlotType type, USHORT channels, ULONG rate)
    : m_engine(engine), m_type(type), m_channels(channels), m_rate(rate)
{
    using qhda::StreamMode;
    using qhda::StreamSlotType;
    m_mode = type == StreamSlotType::Capture     ? StreamMode::Capture
             : type == StreamSlotType::Exclusive ? StreamMode::DigitalRender
             : type == StreamSlotType::Tap       ? StreamMode::Tap
                                                 : StreamMode::AnalogRender;
}

NTSTATUS StreamDouble::GetWaveFormat(PVOID format40)
{
    BYTE format[40] = {};
    const USHORT tag = 1;
    const USHORT bits = 16;
    const USHORT align = USHORT(m_channels * bits / 8);
    const ULONG average = m_rate * align;
    std::memcpy(format, &tag, 2);
    std::memcpy(format + 2, &m_channels, 2);
    std::memcpy(format + 4, &m_rate, 4);
    std::memcpy(format + 8, &average, 4);
    std::memcpy(format + 12, &align, 2);
    std::memcpy(format + 14, &bits, 2);
    std::memcpy(format40, format, sizeof format);
    return STATUS_SUCCESS;
}

NTSTATUS StreamDouble::SetSlotId(ULONG id)
{
    std::lock_guard lock(m_lock);
    m_id = id;
    return STATUS_SUCCESS;
}

ULONG StreamDouble::GetSlotId()
{
    std::lock_guard lock(m_lock);
    return m_id;
}

NTSTATUS StreamDouble::EngineService(ULONG phase)
{
    std::function<NTSTATUS(ULONG)> hook;
    {
        std::lock_guard lock(m_lock);
        if (phase < std::size(m_services)) {
            ++m_services[phase];
        }
        hook = m_hook;
    }
    if (hook) {
        return hook(phase);
    }
    if (phase != kFirstServicePhase) {
        return STATUS_SUCCESS;
    }
    const bool capture = m_mode == qhda::StreamMode::Capture;
    ULONGLONG limit = 0;
    ULONGLONG device = 0;
    if (!NT_SUCCESS(m_engine->GetPositionFrames(capture ? 2 : 0, &limit)) ||
        !NT_SUCCESS(m_engine->GetDeviceFrames(capture ? 2 : 0, &device))) {
        return STATUS_SUCCESS;
    }
    std::lock_guard lock(m_lock);
    if (m_ring == nullptr || m_ringWords == 0 || m_bankLock == nullptr) {
        return STATUS_SUCCESS;
    }
    KIRQL irql;
    KeAcquireSpinLock(m_bankLock, &irql);
    if (capture) {
        for (; m_position < limit; ++m_position) {
            m_captured.push_back(m_ring[m_position % m_ringWords]);
        }
    } else {
        // A producer the hardware has overtaken goes on from the hardware: the ring holds one buffer.
        if (m_feeding && m_next < m_feed.size()) {
            m_position = std::max(m_position, device);
        }
        for (; m_feeding && m_position < limit && m_next < m_feed.size(); ++m_position) {
            m_ring[m_position % m_ringWords] += m_feed[m_next++];
            if (m_loop && m_next == m_feed.size()) {
                m_next = 0;
            }
        }
    }
    KeReleaseSpinLock(m_bankLock, irql);
    return STATUS_SUCCESS;
}

NTSTATUS StreamDouble::SetEngineBuffer(PVOID buffer, ULONG length, qhda::StreamMode)
{
    std::lock_guard lock(m_lock);
    m_ring = static_cast<float*>(buffer);
    m_ringWords = length;
    ++m_bufferCalls;
    return STATUS_SUCCESS;
}

NTSTATUS StreamDouble::SyncStartPosition(ULONGLONG position)
{
    std::lock_guard lock(m_lock);
    m_position = position / m_sampleBytes;
    return STATUS_SUCCESS;
}

NTSTATUS StreamDouble::SetEngineFormat(const qhda::DmaChannelFormat* format)
{
    std::lock_guard lock(m_lock);
    m_sampleBytes = std::max<ULONG>(1, format->Stream.ContainerSize / 8u);
    return STATUS_SUCCESS;
}

NTSTATUS StreamDouble::SetBankLock(PKSPIN_LOCK lock)
{
    std::lock_guard hold(m_lock);
    m_bankLock = lock;
    return STATUS_SUCCESS;
}

ULONGLONG StreamDouble::GetEnginePosition()
{
    std::function<ULONGLONG()> reported;
    {
        std::lock_guard lock(m_lock);
        if (!m_reportedPosition) {
            return m_position;
        }
        reported = m_reportedPosition;
    }
    return reported();
}

void StreamDouble::SetPosition(std::function<ULONGLONG()> position)
{
    std::lock_guard lock(m_lock);
    m_reportedPosition = std::move(position);
}

NTSTATUS StreamDouble::RewindEnginePosition(ULONGLONG position)
{
    std::lock_guard lock(m_lock);
    m_position = position / m_sampleBytes;
    return STATUS_SUCCESS;
}

NTSTATUS StreamDouble::OnPassTick()
{
    std::lock_guard lock(m_lock);
    ++m_ticks;
    return STATUS_SUCCESS;
}

void StreamDouble::Feed(std::vector<float> samples, bool loop)
{
    std::lock_guard lock(m_lock);
    m_feed = std::move(samples);
    m_next = 0;
    m_loop = loop;
}

void StreamDouble::SetFeeding(bool on)
{
    std::lock_guard lock(m_lock);
    m_feeding = on;
}

std::vector<float> StreamDouble::Captured() const
{
    std::lock_guard lock(m_lock);
    return m_captured;
}

void StreamDouble::SetServiceHook(std::function<NTSTATUS(ULONG)> hook)
{
    std::lock_guard lock(m_lock);
    m_hook = std::move(hook);
}

ULONG StreamDouble::Services(ULONG phase) const
{
    std::lock_guard lock(m_lock);
    return phase < std::size(m_services) ? m_services[phase] : 0;
}

ULONG StreamDouble::Ticks() const
{
    std::lock_guard lock(m_lock);
    return m_ticks;
}

ULONG StreamDouble::Rebinds() const
{
    std::lock_guard lock(m_lock);
    return m_bufferCalls > 0 ? m_bufferCalls - 1 : 0;
}

bool StreamDouble::HasBuffer() const
{
    std::lock_guard lock(m_lock);
    return m_ring != nullptr && m_ringWords != 0;
}

namespace {

}  // namespace

ModuleDouble::ModuleDouble(char name, BufferRole input, BufferRole output, std::vector<char>* log, std::mutex* logLock)
    : EffectModule(m_noPool, 0), m_name(name), m_input(input), m_output(output), m_log(log), m_logLock(logLock)
{
}

NTSTATUS ModuleDouble::SetInputBuffer(float*, ULONG)
{
    std::lock_guard lock(m_lock);
    ++m_rebinds;
    return STATUS_SUCCESS;
}

NTSTATUS ModuleDouble::SetOutputBuffer(float*, ULONG)
{
    std::lock_guard lock(m_lock);
    ++m_rebinds;
    return STATUS_SUCCESS;
}

NTSTATUS ModuleDouble::GetInputPosition(ULONGLONG* position) { return GetOutputPosition(position); }

NTSTATUS ModuleDouble::GetOutputPosition(ULONGLONG* position)
{
    std::function<ULONGLONG()> source;
    {
        std::lock_guard lock(m_lock);
        source = m_position;
    }
    if (!source) {
        return STATUS_UNSUCCESSFUL;
    }
    *position = source();
    return STATUS_SUCCESS;
}

NTSTATUS ModuleDouble::Process()
{
    {
        std::lock_guard lock(*m_logLock);
        m_log->push_back(m_name);
    }
    std::lock_guard lock(m_lock);
    if (m_more > 0) {
        --m_more;
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    return STATUS_SUCCESS;
}

NTSTATUS ModuleDouble::SetFormat(const EffectFormat*)
{
    std::lock_guard lock(m_lock);
    return m_failSetFormat ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
}

NTSTATUS ModuleDouble::GetFormat(EffectFormat* format)
{
    *format = { .OutputRole = m_output, .InputRole = m_input };
    return STATUS_SUCCESS;
}

NTSTATUS ModuleDouble::OnChainRestart()
{
    std::lock_guard lock(m_lock);
    ++m_restarts;
    return STATUS_SUCCESS;
}

NTSTATUS ModuleDouble::SetEnabled(ULONG flag)
{
    std::lock_guard lock(m_lock);
    m_enabled = flag;
    m_enabledCalls.push_back(flag);
    return STATUS_SUCCESS;
}

ULONG ModuleDouble::IsEnabled()
{
    std::lock_guard lock(m_lock);
    return m_enabled;
}

void ModuleDouble::AnswerMoreProcessing(ULONG times)
{
    std::lock_guard lock(m_lock);
    m_more = times;
}

void ModuleDouble::FailSetFormat(bool fail)
{
    std::lock_guard lock(m_lock);
    m_failSetFormat = fail;
}

void ModuleDouble::SetPosition(std::function<ULONGLONG()> position)
{
    std::lock_guard lock(m_lock);
    m_position = std::move(position);
}

ULONG ModuleDouble::Restarts() const
{
    std::lock_guard lock(m_lock);
    return m_restarts;
}

ULONG ModuleDouble::Rebinds() const
{
    std::lock_guard lock(m_lock);
    return m_rebinds;
}

std::vector<ULONG> ModuleDouble::EnabledCalls() const
{
    std::lock_guard lock(m_lock);
    return m_enabledCalls;
}

namespace {

sim::MachineConfig Config(const PassSetup& setup, std::shared_ptr<RecordingSink> sink, std::shared_ptr<RecordingSink> others)
{
    sim::MachineConfig config;
    config.codecFile = setup.codec.starts_with("/") ? setup.codec : std::string(QHDA_CODEC_DIR) + "/" + setup.codec;
    config.processors = setup.processors;
    config.timeMode = setup.timeMode;
    config.function.service = u"QHDA64";
    config.codecLoader = [sink, others, codecSetup = setup.codecSetup, sources = setup.captureSources,
                          source = setup.captureSource](
                             sim::Context& context, const std::string& path, sim::FunctionDeviceConfig* function, std::string* error) {
        if (!sim::StandardCodecLoader()(context, path, function, error)) {
            return false;
        }
        if (codecSetup) {
            sim::HdaController& hda = context.Service<sim::HdaController>();
            codecSetup(*hda.CodecAt(hda.CodecAddresses().at(0)));
        }
        // The engine allocates the analog device's DMA engine first; the digital output plays elsewhere.
        context.Service<sim::HdaController>().SetFirstRenderSink(sink, others);
        if (sources) {
            auto order = std::make_shared<ULONG>(0);
            context.Service<sim::HdaController>().SetCaptureSourceFactory(
                [sources, order](const sim::DmaEngineInfo&) { return sources((*order)++); });
        } else {
            context.Service<sim::HdaController>().SetCaptureSource(source ? source : std::make_shared<RampSource>());
        }
        return true;
    };
    return config;
}

// The creator table the machine's driver builds its chains with.
struct PassCreators {
    explicit PassCreators(sim::Context&) {}
    const qhda::EffectCreatorTable* table = nullptr;
};

NTSTATUS DriverEntryWithCreators(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    NTSTATUS status = qhda::DriverEntry(driver, registryPath);
    if (NT_SUCCESS(status)) {
        qhda::SetEffectCreatorOverride(driver, sim::RequireContext("test").Service<PassCreators>().table);
    }
    return status;
}

}  // namespace

PassMachine::PassMachine(const PassSetup& setup)
    : m_realChains(setup.realChains || setup.creators != nullptr),
      machine(Config(setup, m_sink = std::make_shared<RecordingSink>(setup.speakerRoom), m_digitalSink = std::make_shared<RecordingSink>()))
{
    machine.Ctx().Service<PassCreators>().table =
        setup.creators != nullptr ? setup.creators : setup.realChains ? nullptr : &qhda::kNoEffectCreators;
    machine.Catalog().AddDriver(u"QHDA64.sys", DriverEntryWithCreators);
    machine.Registry().PutKey(kDriverKey);
    for (const RegistryWord& word : setup.words) {
        const std::u16string key = std::u16string(kDriverKey) + u"\\" + word.subPath;
        const BYTE data[] = { BYTE(word.value), BYTE(word.value >> 8), BYTE(word.value >> 16), BYTE(word.value >> 24) };
        machine.Registry().PutKey(key);
        machine.Registry().PutValue(key, word.name, 4, data);
    }
    if (setup.beforeBoot) {
        setup.beforeBoot(machine);
    }
    std::string error;
    booted = machine.Boot(&error) && Adapter() != nullptr && Adapter()->Engine() != nullptr;
    EXPECT_TRUE(booted) << error;
}

PassMachine::~PassMachine() { Shutdown(); }

sim::Codec& PassMachine::Codec()
{
    sim::HdaController& hda = machine.Ctx().Service<sim::HdaController>();
    return *hda.CodecAt(hda.CodecAddresses().at(0));
}

std::u16string PassMachine::DriverKey() { return kDriverKey; }

qhda::AudioAdapter* PassMachine::Adapter() const
{
    PDRIVER_OBJECT driver = machine.FunctionDriver();
    PDEVICE_OBJECT fdo = driver != nullptr ? driver->DeviceObject : nullptr;
    return fdo != nullptr ? qhda::ExtensionOf(fdo)->adapter : nullptr;
}

void PassMachine::Run(double milliseconds)
{
    if (machine.Ctx().Scheduler().Mode() == sim::TimeMode::Manual) {
        machine.Ctx().Scheduler().Advance(sim::Ticks100ns(LONGLONG(milliseconds * 10'000 + 0.5)));
        return;
    }
    LARGE_INTEGER interval;
    interval.QuadPart = -LONGLONG(milliseconds * 10'000 + 0.5);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

StreamDouble* PassMachine::AddStream(qhda::StreamSlotType type, USHORT channels, ULONG rate)
{
    auto stream = std::make_unique<StreamDouble>(&Engine(), type, channels, rate);
    ULONG id = 0;
    if (!NT_SUCCESS(Engine().AllocateSlot(type, &id))) {
        ADD_FAILURE() << "no slot for a stream of type " << ULONG(type);
        return nullptr;
    }
    stream->SetSlotId(id);
    EXPECT_EQ(Engine().AttachStream(stream.get(), id), STATUS_SUCCESS);
    m_streams.push_back(std::move(stream));
    return m_streams.back().get();
}

uint64_t PassMachine::DpcRuns() { return machine.Ctx().Service<sim::DpcEngine>().RunCount(); }

void PassMachine::SetChain(qhda::EngineChain chain, std::vector<ModuleDouble*> modules)
{
    EffectModule* next = nullptr;
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) {
        (*it)->Next = next;
        next = *it;
    }
    Engine().ChainHead(ULONG(chain)) = next;
}

void PassMachine::Free(StreamDouble* stream)
{
    Engine().SetSlotState(stream->Id(), 0);
    EXPECT_EQ(Engine().FreeSlot(stream->Id()), STATUS_SUCCESS);
    m_freed.push_back(stream);
}

NTSTATUS PassMachine::SetState(StreamDouble* stream, LONG state) { return Engine().SetSlotState(stream->Id(), state); }

std::vector<std::string> PassMachine::Shutdown()
{
    if (m_shutDown) {
        return {};
    }
    m_shutDown = true;
    if (booted) {
        for (const auto& stream : m_streams) {
            if (std::find(m_freed.begin(), m_freed.end(), stream.get()) != m_freed.end()) {
                continue;
            }
            Engine().SetSlotState(stream->Id(), 0);
            Engine().FreeSlot(stream->Id());
        }
        // The last stop's drain (what was mixed ahead, then the fade) ends, and the timer with it, before
        // the chains of module doubles are emptied under the engine; real chains go with the engine.
        Run(300);
        if (!m_realChains) {
            qhda::ChainBuilder::RemoveChainsForTest(&Engine());
        }
    }
    machine.RemoveFunction();
    machine.Shutdown();
    return machine.LeakReport();
}

std::vector<float> StereoRamp(ULONG frames)
{
    std::vector<float> samples(size_t(frames) * 2);
    for (ULONG k = 0; k < frames; ++k) {
        const float value = float(1 + k % 30000) / 32768.0f;
        samples[2 * size_t(k)] = value;
        samples[2 * size_t(k) + 1] = -value;
    }
    return samples;
}

}  // namespace ptest
