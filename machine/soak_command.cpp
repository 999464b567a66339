#include "machine/soak_command.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/wide_string.h"
#include "hdaudio/capture_source.h"
#include "hdaudio/hda_controller.h"
#include "hdaudio/render_sink.h"
#include "kernel/wdm.h"
#include "machine/codec_loader.h"
#include "machine/machine.h"
#include "machine/protocol_client.h"
#include "machine/soak_listener.h"
#include "machine/qhda64_boot.h"
#include "portcls/audio_stack.h"
#include "portcls/ks_pin.h"
#include "protocol_records.h"
#include "registry/registry_store.h"
#include "sim/verifier.h"
#include "user/core/process_table.h"
#include "user/core/win32.h"

namespace qhda {
namespace {

constexpr const char* kSoakUsage =
    "usage: qhda-sim soak [--hours H] [--seed S] [--codec FILE]\n"
    "  runs a kind-1 notebook with QHDA64 for H virtual hours (default 1) under random jack changes, two\n"
    "  render streams and a capture stream started, paused and stopped in random formats, valid and\n"
    "  invalid private requests from an administrator's and a standard user's program, and a client\n"
    "  event that is registered and released, and now and then a sleep of a random length with jacks\n"
    "  sometimes changed while asleep; every choice comes from one generator seeded with S\n"
    "  (default 1). It stops at the first finding with the seed and the virtual time.\n";

constexpr LONGLONG kStep = 200'000;                 // 20 ms of virtual time per pass, 100 ns units
constexpr LONGLONG kMs = 10'000;
constexpr LONGLONG kChangeSpacing = 300 * kMs;      // between two jack changes
constexpr LONGLONG kQuietAfterChange = 100 * kMs;   // before the next action of any kind
constexpr LONGLONG kReportDeadline = 1000 * kMs;    // a change must have reached the program by then
constexpr LONGLONG kGapLimit = 200 * kMs;           // render capture may stand still this long at most
constexpr LONGLONG kShortestSleep = 300 * kMs;
constexpr LONGLONG kLongestSleep = 10'000 * kMs;
constexpr LONGLONG kWakeSettle = 1000 * kMs;        // after a wake, before the render capture must move again
constexpr ULONG kBufferMs = 20;
constexpr ULONG kBuffersQueued = 4;

const std::u16string kDriverKey =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";

// Jack events with ports A and B sensed, the microphone jack sensed (it has no event code), two render
// pin instances.
struct Setting {
    const char16_t* name;
    ULONG value;
};
constexpr Setting kSettings[] = {
    { u"Flags", 0x1804 },
    { u"Flags2", 0x100 },
    { u"NumOfSoftStream", 0x102 },
};

struct Jack {
    UCHAR node;
    const char* name;
    ULONG code;     // what the program's query answers for a plug; an unplug answers code << 1; 0: none
};
constexpr Jack kJacks[] = { { 0x11, "port A", AUDIO_EVENT_PORT_A }, { 0x12, "port B", AUDIO_EVENT_PORT_B },
                            { 0x14, "microphone", 0 } };

// Requests that change who hears a jack change, or arm the jacks, stay out of the random mix: the soak
// checks that every change is reported exactly once.
constexpr ULONG kKeptOut[] = {
    IOCTL_ECHOMERE_REGISTER_SOUND_EVENT, IOCTL_ECHOMERE_QUERY_AUDIO_EVENT, IOCTL_ECHOMERE_SET_JACK_CONFIG,
    IOCTL_ECHOMERE_RESET_JACK_CONFIG,    IOCTL_ECHOMERE_HIDE_JACK_CONFIG,  IOCTL_ECHOMERE_REGISTER_MODE_EVENT,
    IOCTL_ECHOMERE_SEND_CODEC_VERBS,     IOCTL_AZAUD_SET_PRIVATE_SETTINGS,
};

[[noreturn]] void Usage(const std::string& message)
{
    std::fprintf(stderr, "qhda-sim: %s\n%s", message.c_str(), kSoakUsage);
    std::exit(2);
}

struct SoakOptions {
    double hours = 1;
    uint64_t seed = 1;
    std::string codec = std::string(QHDA_CODEC_DIR) + "/kind1.codec";
};

SoakOptions Parse(int argc, char** argv)
{
    SoakOptions options;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kSoakUsage, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) {
            Usage(std::string(arg) + " needs a value");
        }
        const std::string value = argv[++i];
        char* end = nullptr;
        if (arg == "--hours") {
            options.hours = std::strtod(value.c_str(), &end);
            if (value.empty() || *end || !(options.hours > 0 && options.hours <= 1000)) {
                Usage("--hours takes a number above 0, at most 1000");
            }
        } else if (arg == "--seed") {
            options.seed = std::strtoull(value.c_str(), &end, 0);
            if (value.empty() || *end || value[0] == '-') {
                Usage("--seed takes a whole number");
            }
        } else if (arg == "--codec") {
            options.codec = value;
        } else {
            Usage("unknown argument '" + std::string(arg) + "'");
        }
    }
    return options;
}

// What the render DMA engines deliver, summed over every engine the controller made.
class RenderCounter {
public:
    class Sink : public sim::RenderSink {
    public:
        explicit Sink(std::atomic<ULONGLONG>& bytes) : m_bytes(bytes) {}
        void Play(std::span<const BYTE> frames, const HDAUDIO_STREAM_FORMAT&) override { m_bytes += frames.size(); }

    private:
        std::atomic<ULONGLONG>& m_bytes;
    };
    std::shared_ptr<sim::RenderSink> NewSink() { return std::make_shared<Sink>(m_bytes); }
    ULONGLONG Bytes() const { return m_bytes.load(); }

private:
    std::atomic<ULONGLONG> m_bytes { 0 };
};

// The verifier's first finding in words, or empty.
std::string FirstViolation(sim::Machine& machine)
{
    const std::vector<sim::Violation> violations = machine.Ctx().Verifier().Violations();
    if (violations.empty()) {
        return {};
    }
    const sim::Violation& v = violations.front();
    return std::string("verifier: ") + sim::RuleName(v.rule) + " in thread '" + v.thread + "': " + v.message;
}

void Sleep(LONGLONG ticks)
{
    LARGE_INTEGER interval;
    interval.QuadPart = -ticks;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

struct Stream {
    const char* name;
    const char16_t* filterName;
    bool capture;
    std::unique_ptr<sim::KsFilter> filter;
    std::unique_ptr<sim::KsPin> pin;
    ULONG bufferBytes = 0;
    ULONGLONG bytes = 0;          // recorded (capture) or queued (render)
};

struct Counts {
    ULONG plugs[std::size(kJacks)] {};
    ULONG unplugs[std::size(kJacks)] {};
    ULONG starts = 0, refused = 0, pauses = 0, resumes = 0, stops = 0;
    ULONG valid = 0, validOk = 0, invalid = 0, invalidOk = 0;
    ULONG registrations = 0, releases = 0;
    ULONG sleeps = 0, wakes = 0, changesAsleep = 0;
    LONGLONG asleep = 0;        // virtual time spent asleep
};

class Soak {
public:
    Soak(sim::Machine& machine, const SoakOptions& options, RenderCounter& render)
        : m_machine(machine), m_options(options), m_rng(options.seed), m_render(render),
          m_program(machine.Processes().Create({ .imageName = u"OrvPanel.exe" })),
          m_tool(machine.Processes().Create({ .imageName = u"tool.exe", .token = sim::TokenKind::StandardUser })),
          m_programClient(m_program), m_toolClient(m_tool), m_listener(m_program), m_stack(machine.Ctx())
    {
        for (const char* name : { "render 1", "render 2" }) {
            m_streams.push_back({ .name = name, .filterName = u"RearLineOutWave", .capture = false });
        }
        m_streams.push_back({ .name = "capture", .filterName = u"RearLineInWave", .capture = true });
    }

    // Runs to the end or the first finding; the finding's text, or empty.
    std::string Run()
    {
        for (ProtocolInterface on : { kOnI, kOnP, kOnO, kOnM }) {
            if (!m_programClient.Open(on) || !m_toolClient.Open(on)) {
                return "a program cannot open the private interfaces";
            }
        }
        for (Stream& s : m_streams) {
            if (!NT_SUCCESS(m_stack.OpenFilter(s.filterName, &s.filter))) {
                return std::string("the filter of ") + s.name + " cannot be opened";
            }
        }
        if (!m_listener.Register()) {
            return "the client event cannot be registered";
        }
        ++m_counts.registrations;
        const LONGLONG end = Now() + LONGLONG(m_options.hours * 3600 * 1e7);
        m_nextAction = Now();
        while (Now() < end) {
            Sleep(kStep);
            if (m_asleep) {
                std::string finding = WhileAsleep();
                if (!finding.empty()) {
                    return finding;
                }
                continue;
            }
            std::string finding = ServiceStreams();
            if (finding.empty()) {
                finding = CheckRenderGap();
            }
            if (finding.empty()) {
                finding = CheckReports(false);
            }
            if (finding.empty()) {
                finding = FirstViolation(m_machine);
            }
            if (finding.empty() && Now() >= m_nextAction) {
                finding = Act();
            }
            if (!finding.empty()) {
                return finding;
            }
        }
        if (m_asleep) {
            if (std::string finding = Wake(); !finding.empty()) {
                return finding;
            }
        }
        Sleep(kReportDeadline);
        std::string finding = CheckReports(true);
        for (Stream& s : m_streams) {
            if (s.pin) {
                (void)s.pin->Transition(KSSTATE_STOP);
                s.pin.reset();
            }
            s.filter.reset();
        }
        if (m_listener.Registered()) {
            m_listener.Release();
            ++m_counts.releases;
        }
        for (ProtocolInterface on : { kOnI, kOnP, kOnO, kOnM }) {
            m_programClient.Close(on);
            m_toolClient.Close(on);
        }
        return finding;
    }

    void Print() const
    {
        const Counts& c = m_counts;
        std::printf("jacks:");
        for (size_t i = 0; i < std::size(kJacks); ++i) {
            std::printf(" %s %u plugs, %u unplugs%s", kJacks[i].name, unsigned(c.plugs[i]), unsigned(c.unplugs[i]),
                        i + 1 < std::size(kJacks) ? ";" : "\n");
        }
        std::printf("client event: registered %u times, released %u times; %zu changes with an event code, %zu reported\n",
                    unsigned(c.registrations), unsigned(c.releases), m_expected.size(), m_checked);
        std::printf("streams: %u starts (%u formats refused), %u pauses, %u resumes, %u stops\n", unsigned(c.starts),
                    unsigned(c.refused), unsigned(c.pauses), unsigned(c.resumes), unsigned(c.stops));
        ULONGLONG queued = 0;
        for (const Stream& s : m_streams) {
            if (!s.capture) {
                queued += s.bytes;
            }
        }
        std::printf("bytes: %llu queued by the programs, %llu played by the render engines, %llu recorded\n",
                    (unsigned long long)queued, (unsigned long long)m_render.Bytes(),
                    (unsigned long long)m_streams.back().bytes);
        std::printf("requests: %u valid (%u succeeded), %u invalid (%u succeeded), every one answered\n",
                    unsigned(c.valid), unsigned(c.validOk), unsigned(c.invalid), unsigned(c.invalidOk));
        std::printf("power: %u sleeps, %u wakes, %.1f s asleep; %u jack changes while asleep\n", unsigned(c.sleeps),
                    unsigned(c.wakes), double(c.asleep) / 1e7, unsigned(c.changesAsleep));
    }

    LONGLONG Now() const { return LONGLONG(KeQueryInterruptTime()); }

private:
    ULONG Pick(ULONG n) { return ULONG(std::uniform_int_distribution<ULONG>(0, n - 1)(m_rng)); }
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_rng) < p; }

    std::string ServiceStreams()
    {
        for (Stream& s : m_streams) {
            if (!s.pin) {
                continue;
            }
            NTSTATUS status = STATUS_SUCCESS;
            if (s.capture) {
                for (const std::vector<BYTE>& done : s.pin->Stream().TakeCompleted()) {
                    s.bytes += done.size();
                    status = NT_SUCCESS(status) ? s.pin->Stream().QueueCaptureBuffer(s.bufferBytes) : status;
                }
            } else {
                // The program keeps its buffers topped up, as a sound client does.
                while (NT_SUCCESS(status) && s.pin->Stream().QueuedBuffers() < kBuffersQueued) {
                    status = QueueRender(s);
                }
            }
            if (!NT_SUCCESS(status)) {
                return std::string(s.name) + ": a buffer was refused with status " + Hex(status);
            }
        }
        return {};
    }

    NTSTATUS QueueRender(Stream& s)
    {
        std::vector<BYTE> buffer(s.bufferBytes);
        for (size_t i = 0; i < buffer.size(); ++i) {
            buffer[i] = BYTE(i * 7 + s.bytes);
        }
        s.bytes += buffer.size();
        return s.pin->Write(buffer);
    }

    bool RenderRunning() const
    {
        for (const Stream& s : m_streams) {
            if (!s.capture && s.pin && s.pin->State() == KSSTATE_RUN) {
                return true;
            }
        }
        return false;
    }

    std::string CheckRenderGap()
    {
        const ULONGLONG bytes = m_render.Bytes();
        const LONGLONG now = Now();
        if (!RenderRunning() || now < m_settledAt) {
            m_runningSince = -1;
        } else if (m_runningSince < 0) {
            m_runningSince = now;
        }
        if (bytes != m_lastRenderBytes) {
            m_lastRenderBytes = bytes;
            m_lastRenderGrowth = now;
        }
        if (m_runningSince >= 0 && now - std::max(m_runningSince, m_lastRenderGrowth) > kGapLimit) {
            return "the render capture stood still for " + std::to_string((now - m_lastRenderGrowth) / kMs) +
                   " ms while a render stream ran";
        }
        return {};
    }

    // Every jack change with an event code reached the program once, in order, within the deadline.
    std::string CheckReports(bool final)
    {
        const std::vector<ULONG> codes = m_listener.Codes();
        const size_t seen = m_reportsBefore + codes.size();
        if (m_asleep && seen > m_checked) {
            return "the program was told of a change while the notebook slept (the answer " + Hex(codes.back()) + ")";
        }
        if (seen > m_expected.size()) {
            return "the program was told of " + std::to_string(seen) + " changes, " + std::to_string(m_expected.size()) +
                   " happened (the last answer " + Hex(codes.back()) + ")";
        }
        for (size_t i = m_checked; i < seen; ++i) {
            const ULONG code = codes[i - m_reportsBefore];
            if (code != m_expected[i].code) {
                return "change " + std::to_string(i + 1) + " (" + m_expected[i].what + ") was reported as " + Hex(code) +
                       ", expected " + Hex(m_expected[i].code);
            }
        }
        m_checked = seen;
        if (seen < m_expected.size() && (final || (!m_asleep && Now() - m_expected[seen].time > kReportDeadline))) {
            return "change " + std::to_string(seen + 1) + " (" + m_expected[seen].what + ") never reached the program";
        }
        return {};
    }

    std::string Act()
    {
        m_nextAction = Now() + std::uniform_int_distribution<LONGLONG>(20 * kMs, 1000 * kMs)(m_rng);
        const ULONG roll = Pick(1000);
        if (roll < 300) {
            return ChangeJack();
        }
        if (roll < 550) {
            return ChangeStream(m_streams[Pick(ULONG(m_streams.size()))]);
        }
        if (roll < 965) {
            return SendRandomRequest();
        }
        if (roll < 985) {
            return ToggleClientEvent();
        }
        return GoToSleep();
    }

    std::string ChangeJack()
    {
        if (!m_listener.Registered() || Now() - m_lastChange < kChangeSpacing || Now() < m_settledAt) {
            return {};
        }
        const ULONG i = Pick(ULONG(std::size(kJacks)));
        const Jack& jack = kJacks[i];
        m_present[i] = !m_present[i];
        sim::HdaController& hda = m_machine.Ctx().Service<sim::HdaController>();
        sim::Codec* codec = hda.CodecAt(hda.CodecAddresses().at(0));
        codec->SetPresence(jack.node, m_present[i]);
        (m_present[i] ? m_counts.plugs : m_counts.unplugs)[i] += 1;
        m_lastChange = Now();
        m_nextAction = std::max(m_nextAction, m_lastChange + kQuietAfterChange);
        if (jack.code != 0) {
            m_expected.push_back({ m_lastChange, m_present[i] ? jack.code : jack.code << 1,
                                   std::string(m_present[i] ? "plug into " : "unplug of ") + jack.name });
        }
        return {};
    }

    std::string ChangeStream(Stream& s)
    {
        if (!s.pin) {
            return StartStream(s);
        }
        const KSSTATE state = s.pin->State();
        const ULONG roll = Pick(3);
        NTSTATUS status = STATUS_SUCCESS;
        if (roll == 0 || state == KSSTATE_STOP || state == KSSTATE_ACQUIRE) {
            status = s.pin->Transition(KSSTATE_STOP);
            s.pin.reset();
            ++m_counts.stops;
        } else if (state == KSSTATE_RUN) {
            status = s.pin->Transition(KSSTATE_PAUSE);
            ++m_counts.pauses;
        } else {
            status = s.pin->Transition(KSSTATE_RUN);
            ++m_counts.resumes;
        }
        return NT_SUCCESS(status) ? std::string() : std::string(s.name) + ": a state change failed with " + Hex(status);
    }

    std::string StartStream(Stream& s)
    {
        // Mostly what the pins accept, now and then what they refuse: render pins propose a format within
        // the range asked for, as they do for the audio stack; capture pins get a format to take or refuse.
        struct Range {
            ULONG minRate, maxRate;
            WORD minBits, maxBits;
        };
        constexpr Range kRenderRanges[] = { { 44100, 44100, 16, 16 }, { 48000, 48000, 16, 16 }, { 8000, 192000, 8, 32 },
                                            { 44100, 96000, 16, 24 }, { 96000, 192000, 24, 32 }, { 32000, 32000, 16, 16 } };
        constexpr WORD kRenderChannels[] = { 2, 2, 2, 1 };
        struct Format {
            WORD channels, bits;
            ULONG rate;
        };
        constexpr Format kCaptureFormats[] = { { 2, 16, 48000 }, { 2, 16, 48000 }, { 2, 16, 44100 }, { 1, 16, 48000 },
                                               { 2, 24, 48000 }, { 2, 16, 96000 } };
        const Range range = kRenderRanges[Pick(ULONG(std::size(kRenderRanges)))];
        const WORD renderChannels = kRenderChannels[Pick(ULONG(std::size(kRenderChannels)))];
        const Format captureFormat = kCaptureFormats[Pick(ULONG(std::size(kCaptureFormats)))];
        const std::optional<ULONG> pinId = s.filter->FindStreamingPin(s.capture ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN);
        if (!pinId) {
            return std::string(s.name) + ": the filter has no streaming pin";
        }
        std::vector<BYTE> format;
        NTSTATUS status;
        if (s.capture) {
            format = sim::PcmFormat(captureFormat.channels, captureFormat.bits, captureFormat.rate);
            status = STATUS_SUCCESS;
        } else {
            // As the audio stack does: the pin proposes a format within the range asked for.
            const KSDATARANGE_AUDIO asked =
                sim::PcmRange(renderChannels, range.minBits, range.maxBits, range.minRate, range.maxRate);
            status = s.filter->Intersect(*pinId, asked.DataRange, &format);
        }
        if (NT_SUCCESS(status)) {
            status = s.filter->OpenPin(*pinId, format, &s.pin);
        }
        if (!NT_SUCCESS(status)) {
            s.pin.reset();
            ++m_counts.refused;
            return {};
        }
        const WAVEFORMATEX* wave = s.pin->Format();
        s.bufferBytes = wave->nSamplesPerSec * kBufferMs / 1000 * wave->nBlockAlign;
        for (ULONG i = 0; NT_SUCCESS(status) && i < kBuffersQueued; ++i) {
            status = s.capture ? s.pin->Stream().QueueCaptureBuffer(s.bufferBytes) : QueueRender(s);
        }
        if (NT_SUCCESS(status)) {
            status = s.pin->Transition(KSSTATE_RUN);
        }
        if (!NT_SUCCESS(status)) {
            // A pin the driver opened but cannot run (the device is busy in another format) is refused
            // as a whole.
            (void)s.pin->Transition(KSSTATE_STOP);
            s.pin.reset();
            ++m_counts.refused;
            return {};
        }
        ++m_counts.starts;
        return {};
    }

    std::string SendRandomRequest()
    {
        ProtocolClient& client = Chance(0.5) ? m_programClient : m_toolClient;
        constexpr ProtocolInterface kOn[] = { kOnI, kOnP, kOnO, kOnM };
        const ProtocolCode* row = nullptr;
        do {
            row = &kProtocolCodes[Pick(ULONG(std::size(kProtocolCodes)))];
        } while (std::find(std::begin(kKeptOut), std::end(kKeptOut), row->code) != std::end(kKeptOut));
        ULONG code = row->code;
        ProtocolInterface on = kOn[Pick(4)];
        const bool valid = Chance(0.6) && row->on != 0;
        DWORD outLength = 0;
        std::vector<BYTE> in;
        if (valid) {
            while ((row->on & on) == 0) {
                on = kOn[Pick(4)];
            }
            in.resize(4 * (1 + Pick(16)));
            for (BYTE& b : in) {
                b = Chance(0.7) ? 0 : BYTE(Pick(256));
            }
            outLength = 4 * (1 + Pick(64));
        } else {
            switch (Pick(3)) {
            case 0: code = 0x220000 | (Pick(0x400) << 2); break;     // not a code of the protocol
            case 1: break;                                          // anything, on any interface, short
            default: on = kOnM; break;
            }
            in.resize(Pick(3));
            outLength = Pick(3);
            if (std::find(std::begin(kKeptOut), std::end(kKeptOut), code) != std::end(kKeptOut)) {
                code = IOCTL_ECHOMERE_NULL_REQUEST;
            }
        }
        if (code == IOCTL_ECHOMERE_SIGNAL_EVENT && !m_listener.Registered()) {
            return {};
        }
        const ProtocolReply reply = client.Send(on, code, in, outLength);
        (valid ? m_counts.valid : m_counts.invalid) += 1;
        (valid ? m_counts.validOk : m_counts.invalidOk) += reply.ok ? 1 : 0;
        if (reply.returned > outLength && code != IOCTL_ECHOMERE_SIGNAL_EVENT) {
            return "request " + Hex(code) + " reported " + std::to_string(reply.returned) + " bytes into a buffer of " +
                   std::to_string(outLength);
        }
        return {};
    }

    // A sleep while the streams run, once every change so far has been reported; it lasts a random time,
    // and a jack may change once while the notebook sleeps.
    std::string GoToSleep()
    {
        if (!RenderRunning() || m_checked < m_expected.size() || Now() - m_lastChange < kReportDeadline ||
            Now() < m_settledAt) {
            return {};
        }
        const NTSTATUS status = m_machine.SetSystemPower(PowerSystemSleeping3);
        if (!NT_SUCCESS(status)) {
            return "the sleep failed with " + Hex(status);
        }
        ++m_counts.sleeps;
        m_asleep = true;
        m_sleptAt = Now();
        m_wakeAt = m_sleptAt + std::uniform_int_distribution<LONGLONG>(kShortestSleep, kLongestSleep)(m_rng);
        m_changeAsleepAt = -1;
        if (Chance(0.7)) {
            m_changeAsleepAt = std::uniform_int_distribution<LONGLONG>(m_sleptAt, m_wakeAt - kStep)(m_rng);
        }
        m_renderAsleep = m_render.Bytes();
        return {};
    }

    // The programs stand still while the notebook sleeps: nothing plays, nothing is reported.
    std::string WhileAsleep()
    {
        std::string finding = CheckReports(false);
        if (finding.empty() && m_render.Bytes() != m_renderAsleep) {
            finding = "the render engines played " + std::to_string(m_render.Bytes() - m_renderAsleep) +
                      " bytes while the notebook slept";
        }
        if (finding.empty()) {
            finding = FirstViolation(m_machine);
        }
        if (finding.empty() && m_changeAsleepAt >= 0 && Now() >= m_changeAsleepAt) {
            m_changeAsleepAt = -1;
            const LONGLONG before = m_lastChange;
            finding = ChangeJack();
            m_counts.changesAsleep += m_lastChange != before ? 1 : 0;
        }
        if (finding.empty() && Now() >= m_wakeAt) {
            finding = Wake();
        }
        return finding;
    }

    // Changes made while asleep are due at the program from the wake on; the render capture gets time to
    // start again.
    std::string Wake()
    {
        const NTSTATUS status = m_machine.SetSystemPower(PowerSystemWorking);
        if (!NT_SUCCESS(status)) {
            return "the wake failed with " + Hex(status);
        }
        ++m_counts.wakes;
        m_asleep = false;
        const LONGLONG now = Now();
        m_counts.asleep += now - m_sleptAt;
        m_settledAt = now + kWakeSettle;
        for (size_t i = m_checked; i < m_expected.size(); ++i) {
            m_expected[i].time = std::max(m_expected[i].time, now);
        }
        m_lastChange = std::max(m_lastChange, now);     // a change made asleep is on its way from here
        m_nextAction = std::max(m_nextAction, now + kQuietAfterChange);
        return {};
    }

    std::string ToggleClientEvent()
    {
        if (m_listener.Registered()) {
            if (Now() - m_lastChange < kReportDeadline) {
                return {};      // the last change is still on its way
            }
            std::string finding = CheckReports(true);
            m_listener.Release();
            m_reportsBefore = m_checked;
            ++m_counts.releases;
            return finding;
        }
        if (!m_listener.Register()) {
            return "the client event cannot be registered again";
        }
        ++m_counts.registrations;
        return {};
    }

    static std::string Hex(ULONG value)
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", unsigned(value));
        return text;
    }

    struct Expected {
        LONGLONG time;
        ULONG code;
        std::string what;
    };

    sim::Machine& m_machine;
    const SoakOptions& m_options;
    std::mt19937_64 m_rng;
    RenderCounter& m_render;
    sim::Process& m_program;
    sim::Process& m_tool;
    ProtocolClient m_programClient;
    ProtocolClient m_toolClient;
    SoakListener m_listener;
    sim::AudioStack m_stack;
    std::vector<Stream> m_streams;
    Counts m_counts;
    bool m_present[std::size(kJacks)] {};
    LONGLONG m_lastChange = -kChangeSpacing;
    LONGLONG m_nextAction = 0;
    LONGLONG m_runningSince = -1;
    ULONGLONG m_lastRenderBytes = 0;
    LONGLONG m_lastRenderGrowth = 0;
    bool m_asleep = false;
    LONGLONG m_sleptAt = 0;
    LONGLONG m_wakeAt = 0;
    LONGLONG m_changeAsleepAt = -1;     // when a jack changes during this sleep; -1: none
    LONGLONG m_settledAt = 0;           // the last wake has settled
    ULONGLONG m_renderAsleep = 0;
    std::vector<Expected> m_expected;
    size_t m_checked = 0;           // reports compared so far
    size_t m_reportsBefore = 0;     // reports of the listener's earlier registrations
};

}  // namespace

int RunSoak(int argc, char** argv)
{
    const SoakOptions options = Parse(argc, argv);
    auto render = std::make_shared<RenderCounter>();
    sim::MachineConfig config;
    config.codecFile = options.codec;
    UseQhda64(config);
    config.codecLoader = [render](sim::Context& context, const std::string& path, sim::FunctionDeviceConfig* function,
                                  std::string* error) {
        if (!sim::StandardCodecLoader()(context, path, function, error)) {
            return false;
        }
        sim::HdaController& hda = context.Service<sim::HdaController>();
        hda.SetRenderSinkFactory([render](const sim::DmaEngineInfo&) { return render->NewSink(); });
        hda.SetCaptureSource(std::make_shared<sim::ToneSource>(1000, 0.5));
        return true;
    };
    sim::Machine machine(config);
    AddQhda64Module(machine);
    const std::u16string oem = kDriverKey + u"\\Settings\\OEM";
    machine.Registry().PutKey(kDriverKey);
    machine.Registry().PutKey(oem);
    for (const Setting& s : kSettings) {
        const BYTE data[4] = { BYTE(s.value), BYTE(s.value >> 8), BYTE(s.value >> 16), BYTE(s.value >> 24) };
        machine.Registry().PutValue(oem, s.name, REG_DWORD, data);
    }
    std::string error;
    if (!machine.Boot(&error)) {
        std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
        return 1;
    }
    std::printf("soak: seed %" PRIu64 ", %g virtual hours on %s\n", options.seed, options.hours, options.codec.c_str());
    std::string finding;
    double failedAt = 0;
    {
        Soak soak(machine, options, *render);
        try {
            finding = soak.Run();
        } catch (const sim::VerifierStop& stop) {
            finding = std::string("verifier stop: ") + stop.what();
        }
        failedAt = double(soak.Now()) / 1e7;
        soak.Print();
    }
    if (finding.empty()) {
        machine.RemoveFunction();
    }
    machine.Shutdown();
    if (finding.empty()) {
        for (const std::string& leak : machine.LeakReport()) {
            finding += (finding.empty() ? "leak report: " : "; ") + leak;
        }
    }
    if (finding.empty()) {
        finding = FirstViolation(machine);
    }
    if (!finding.empty()) {
        std::printf("soak: FAILED at %.7f s of virtual time (seed %" PRIu64 "): %s\n", failedAt, options.seed,
                    finding.c_str());
        return 1;
    }
    std::printf("verifier: no finding; leak report: empty\n");
    std::printf("soak: passed at %.7f s of virtual time (seed %" PRIu64 ")\n", failedAt, options.seed);
    return 0;
}

}  // namespace qhda
