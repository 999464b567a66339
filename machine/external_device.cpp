#include "machine/external_device.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "machine/command_options.h"
#include "base/wide_string.h"
#include "codec_ids.h"
#include "kernel/wdm.h"
#include "machine/protocol_client.h"
#include "machine/wav_compare.h"
#include "portcls/external_ks_device.h"
#include "portcls/ks_guids.h"
#include "private_codes.h"
#include "sim/context.h"
#include "user/audio/sample_format.h"
#include "user/core/process_table.h"

namespace qhda {

namespace {

constexpr ULONG kFlags2BridgeAllowed = 0x8000;
// The panel's redirection word: input 5 takes the Bluetooth device, input 7 alone the USB device.
constexpr ULONG kRedirectBluetooth = 0x20;
constexpr ULONG kRedirectUsb = 0x80;
constexpr double kLatencyTail = 1.0;
constexpr double kMicrophoneHz = 1'000;

struct KindRow {
    std::string_view name;
    ExternalKind kind;
    const char* text;
};
constexpr KindRow kKinds[] = {
    { "bluetooth", ExternalKind::Bluetooth, "Bluetooth headset" },
    { "usb", ExternalKind::Usb, "the maker's stereo USB audio device" },
    { "usb-mono", ExternalKind::UsbMono, "a mono USB audio device" },
};

const KindRow& RowOf(ExternalKind kind)
{
    return *std::find_if(std::begin(kKinds), std::end(kKinds), [&](const KindRow& r) { return r.kind == kind; });
}

std::u16string InstanceOf(ExternalKind kind)
{
    switch (kind) {
    case ExternalKind::Bluetooth: return u"BTHENUM\\{0000111E}_BTAUDIO\\8&1";
    case ExternalKind::Usb: {
        std::u16string id = kMakerUsbLinkPattern;
        std::replace(id.begin(), id.end(), u'#', u'\\');
        return id + u"\\5&1";
    }
    case ExternalKind::UsbMono: return u"USB\\Vid_0d8c&Pid_0001\\5&2";
    case ExternalKind::None: break;
    }
    return {};
}

void Pause(double seconds)
{
    if (seconds <= 0) {
        return;
    }
    LARGE_INTEGER interval;
    interval.QuadPart = -LONGLONG(seconds * 1e7 + 0.5);
    (void)KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

double Now(sim::Machine& machine) { return double(machine.Ctx().Scheduler().Now()) / 1e7; }

// The file's frames as 16-bit PCM at its own rate, as the device gets them: the front pair, or for a mono
// device its first channel (what the bridge's converter to one channel keeps).
std::vector<BYTE> AsDeviceGetsIt(const sim::WavData& wav, USHORT channels)
{
    const sim::SampleFormat from { .isFloat = wav.format.isFloat, .bits = wav.format.containerBits,
                                   .channels = wav.format.channels, .rate = wav.format.sampleRate };
    const sim::SampleFormat to { .isFloat = false, .bits = 16, .channels = channels, .rate = wav.format.sampleRate };
    const size_t frames = wav.samples.size() / from.BlockAlign();
    std::vector<float> samples(frames * from.channels);
    std::vector<float> pair(frames * 2);
    sim::ToFloat(wav.samples.data(), frames, from, samples.data());
    sim::MapChannels(samples.data(), from.channels, pair.data(), 2, frames);
    std::vector<float> mapped(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        if (channels == 1) {
            mapped[i] = pair[2 * i];
        } else {
            mapped[2 * i] = pair[2 * i];
            mapped[2 * i + 1] = pair[2 * i + 1];
        }
    }
    std::vector<BYTE> out(frames * to.BlockAlign());
    sim::FromFloat(mapped.data(), frames, to, out.data());
    return out;
}

double PeakOf(const std::vector<BYTE>& pcm16)
{
    double peak = 0;
    for (size_t at = 0; at + 1 < pcm16.size(); at += 2) {
        peak = std::max(peak, std::abs(double(int16_t(uint16_t(pcm16[at]) | uint16_t(pcm16[at + 1]) << 8))));
    }
    return peak;
}

double Decibels(double ratio) { return ratio > 0 ? 20 * std::log10(ratio) : -200; }

// The device's microphone: a 1 kHz tone at half scale in its capture format (16-bit, the Bluetooth
// headset 8 kHz mono, the USB devices 48 kHz, stereo or mono).
std::function<void(std::span<BYTE>, ULONGLONG)> Microphone(ExternalKind kind)
{
    const double rate = kind == ExternalKind::Bluetooth ? 8'000 : 48'000;
    const size_t channels = kind == ExternalKind::Usb ? 2 : 1;
    return [rate, channels](std::span<BYTE> out, ULONGLONG offset) {
        for (size_t at = 0; at + 1 < out.size(); at += 2) {
            const double frame = double((offset + at) / (2 * channels));
            const auto value = uint16_t(int16_t(std::lround(16'384 * std::sin(2 * M_PI * kMicrophoneHz * frame / rate))));
            out[at] = BYTE(value);
            out[at + 1] = BYTE(value >> 8);
        }
    };
}

}  // namespace

const char* const kExternalOptionsUsage =
    "  --external bluetooth|usb|usb-mono  plug a simulated external audio device (a Bluetooth headset, the\n"
    "                   maker's stereo USB device or a mono USB device) and redirect the streams to it; the\n"
    "                   driver's Flags2 allows the bridge unless --setting gives Flags2\n"
    "  --redirect-on S  switch redirection on at S seconds of the playback (repeatable; without one: on at 0)\n"
    "  --redirect-off S switch redirection off at S seconds of the playback (repeatable)\n"
    "  --external-out WAVFILE  keep what the device received\n";

bool ParseExternalOption(std::string_view option, const char* value, ExternalOptions* options, std::string* error)
{
    if (option == "--external") {
        for (const KindRow& row : kKinds) {
            if (row.name == value) {
                options->kind = row.kind;
                return true;
            }
        }
        *error = std::string("--external takes bluetooth, usb or usb-mono, not '") + value + "'";
        return false;
    }
    if (option == "--redirect-on" || option == "--redirect-off") {
        const std::optional<double> seconds = NumberInRange(value, 0, 3600);
        if (!seconds) {
            *error = std::string(option) + " takes a number of seconds from 0 to 3600, not '" + value + "'";
            return false;
        }
        options->switches.push_back({ *seconds, option == "--redirect-on" });
        return true;
    }
    if (option == "--external-out") {
        options->out = value;
        return true;
    }
    return false;
}

void AddBridgeSetting(const ExternalOptions& options, std::vector<DriverSetting>* settings)
{
    if (options.kind == ExternalKind::None) {
        return;
    }
    const bool given = std::any_of(settings->begin(), settings->end(), [](const DriverSetting& s) { return s.name == u"Flags2"; });
    if (!given) {
        settings->push_back({ u"Settings\\OEM", u"Flags2", kFlags2BridgeAllowed });
    }
}

ExternalSession::ExternalSession(sim::Machine& machine, const ExternalOptions& options)
    : m_machine(machine), m_options(options)
{
    if (options.kind == ExternalKind::None) {
        return;
    }
    if (std::none_of(m_options.switches.begin(), m_options.switches.end(), [](const RedirectionSwitch& s) { return s.on; })) {
        m_options.switches.push_back({ 0, true });
    }
    std::stable_sort(m_options.switches.begin(), m_options.switches.end(),
                     [](const RedirectionSwitch& a, const RedirectionSwitch& b) { return a.seconds < b.seconds; });
    sim::ExternalKsDeviceConfig config { .instanceId = InstanceOf(options.kind),
                                         .render = true,
                                         .capture = true,
                                         .pins = { { KSPIN_COMMUNICATION_SINK, KSPIN_DATAFLOW_IN },
                                                   { KSPIN_COMMUNICATION_SINK, KSPIN_DATAFLOW_OUT } },
                                         .topologyNodes = { KSNODETYPE_DAC } };
    m_device = std::make_unique<sim::ExternalKsDevice>(std::move(config));
    m_device->SetCaptureSignal(Microphone(options.kind));
    const NTSTATUS plugged = m_device->Plug();
    m_process = &machine.Processes().Create({ .imageName = u"qhda-sim.exe" });
    m_client = std::make_unique<ProtocolClient>(*m_process);
    m_ready = NT_SUCCESS(plugged) && m_client->Open(kOnO);
    std::printf("external: %s, %s: %s\n", RowOf(options.kind).text, sim::ToUtf8(m_device->Config().instanceId).c_str(),
                !NT_SUCCESS(plugged) ? "cannot be plugged" : m_ready ? "plugged" : "the driver's interface cannot be opened");
    m_start = Now(machine);
}

ExternalSession::~ExternalSession() { Finish(); }

void ExternalSession::Switch(bool on)
{
    if (!on) {
        TakeReceived();   // the bridge closes the device's pins
    }
    const ULONG word = !on ? 0 : m_options.kind == ExternalKind::Bluetooth ? kRedirectBluetooth : kRedirectUsb;
    const ProtocolReply reply = m_client->SendWord(kOnO, IOCTL_ECHOMERE_SET_DSR_INFO, word);
    std::printf("redirection: %s at %.3f s: %s\n", on ? "on" : "off", Now(m_machine) - m_start,
                reply.ok ? "success" : ("error " + std::to_string(reply.error)).c_str());
    m_on = on;
    if (on) {
        m_takenPin = nullptr;   // the bridge opens new pins
    }
    m_done.emplace_back(Now(m_machine) - m_start, on);
}

void ExternalSession::Due(double elapsed)
{
    if (!Active() || !m_ready) {
        return;
    }
    for (; m_nextSwitch < m_options.switches.size() && m_options.switches[m_nextSwitch].seconds <= elapsed; ++m_nextSwitch) {
        Switch(m_options.switches[m_nextSwitch].on);
    }
}

void ExternalSession::Run(double seconds)
{
    if (!Active() || !m_ready) {
        Pause(seconds);
        return;
    }
    const double end = m_start + seconds;
    for (size_t i = m_nextSwitch; i < m_options.switches.size() && m_options.switches[i].seconds <= seconds; ++i) {
        Pause(m_start + m_options.switches[i].seconds - Now(m_machine));
        Due(m_options.switches[i].seconds);
    }
    // The device plays the bridge's latency (under a second) after the codec would have.
    Pause(end + (m_on ? kLatencyTail : 0) - Now(m_machine));
    TakeReceived();
}

void ExternalSession::TakeReceived()
{
    if (sim::ExternalKsPin* pin = m_device->PinOf(0)) {
        m_channels = pin->Format().nChannels;
        m_rate = pin->Format().nSamplesPerSec;
        const std::vector<BYTE> received = pin->Received();
        const size_t from = pin == m_takenPin ? std::min(m_takenBytes, received.size()) : 0;
        m_received.insert(m_received.end(), received.begin() + ptrdiff_t(from), received.end());
        m_takenPin = pin;
        m_takenBytes = received.size();
    }
}

int ExternalSession::ReportRecording(const std::vector<BYTE>& recorded, const sim::WavFormat& format)
{
    if (!m_ready || format.containerBits != 16) {
        return m_ready ? 0 : 1;
    }
    // From the first frame that holds a tenth of full scale: before the bridge opens the codec's own
    // capture is recorded.
    const size_t frameBytes = size_t(format.channels) * 2;
    size_t first = 0;
    while (first + 1 < recorded.size() && std::abs(int(int16_t(uint16_t(recorded[first]) | uint16_t(recorded[first + 1]) << 8))) < 3'277) {
        first += 2;
    }
    first -= first % frameBytes;
    const std::vector<BYTE> tone(recorded.begin() + ptrdiff_t(std::min(first, recorded.size())), recorded.end());
    const SoundMeasure sound = MeasureSound(tone, format.channels, format.sampleRate);
    double onSeconds = 0;
    for (size_t i = 0; i < m_done.size(); ++i) {
        if (m_done[i].second) {
            onSeconds += (i + 1 < m_done.size() ? m_done[i + 1].first : m_end) - m_done[i].first;
        }
    }
    std::printf("device microphone: a %.0f Hz tone; recorded from %.3f s: %.3f s of sound at %.1f Hz, peak %+.1f dB"
                " against it\n", kMicrophoneHz, double(first / frameBytes) / format.sampleRate, sound.seconds,
                sound.frequency, Decibels(PeakOf(tone) / 16'384.0));
    // The bridge takes a moment to open and its capture ring to fill; the tone must be there after that.
    const bool ok = onSeconds == 0 ? sound.seconds == 0
                                   : sound.seconds >= onSeconds - 0.8 && std::abs(sound.frequency - kMicrophoneHz) <= 10;
    std::printf("external: %s\n", ok ? "as expected" : "NOT as expected");
    return ok ? 0 : 1;
}

int ExternalSession::Report(const sim::WavData& wav, const std::vector<BYTE>& codec, ULONG codecRate,
                            const std::string& codecTimeline)
{
    if (!m_ready) {
        return 1;
    }
    if (m_rate == 0) {   // the pin was closed at the end: its format is the device's
        m_channels = m_options.kind == ExternalKind::Bluetooth ? 1 : 2;
        m_rate = m_options.kind == ExternalKind::Bluetooth ? 8'000 : 48'000;
    }
    const size_t frameBytes = size_t(m_channels) * 2;
    std::printf("device received: %zu frames at %u Hz, %u channel(s), 16-bit\n", m_received.size() / frameBytes,
                unsigned(m_rate), unsigned(m_channels));
    if (!m_options.out.empty()) {
        sim::WavWriter writer;
        if (!writer.Open(m_options.out, { .sampleRate = m_rate, .channels = m_channels, .containerBits = 16 })) {
            std::fprintf(stderr, "qhda-sim: cannot write %s\n", m_options.out.c_str());
            return 1;
        }
        writer.Write(m_received.data(), m_received.size());
        writer.Close();
    }
    bool wasOn = false;
    bool wasOff = false;
    for (const auto& [at, on] : m_done) {
        (on ? wasOn : wasOff) = true;
    }
    const std::vector<BYTE> source = AsDeviceGetsIt(wav, m_channels);
    const SoundMeasure device = MeasureSound(m_received, m_channels, m_rate);
    const SoundMeasure file = MeasureSound(source, m_channels, wav.format.sampleRate);
    const double level = Decibels(PeakOf(m_received) / std::max(1.0, PeakOf(source)));
    std::printf("device sound: %.3f s, %.1f Hz, peak %+.1f dB against the file (file: %.3f s, %.1f Hz)\n",
                device.seconds, device.frequency, level, file.seconds, file.frequency);
    const SoundMeasure played = MeasureSound(codec, 2, codecRate);
    std::printf("codec render capture: %.3f s of sound (%s)\n", played.seconds, codecTimeline.c_str());
    bool ok = true;
    if (wasOn) {
        // The bridge plays the mix at -6 dB; the pitch is the file's.
        ok = ok && device.seconds > 0 && std::abs(device.frequency - file.frequency) <= 0.01 * file.frequency &&
             std::abs(level + 6.0) <= 1.0;
        if (!wasOff) {
            // Redirected from the start: the device takes all of it, up to the moments before the bridge opened.
            ok = ok && device.seconds >= file.seconds - 0.3 && device.seconds <= file.seconds + 0.05 &&
                 played.seconds <= 0.3;
        }
    }
    if (wasOff) {
        ok = ok && played.seconds > 0;   // the codec plays again
    }
    std::printf("external: %s\n", ok ? "as expected" : "NOT as expected");
    return ok ? 0 : 1;
}

void ExternalSession::Finish()
{
    if (m_client != nullptr) {
        m_end = Now(m_machine) - m_start;
        if (m_on) {
            (void)m_client->SendWord(kOnO, IOCTL_ECHOMERE_SET_DSR_INFO, 0);
            m_on = false;
            Pause(0.2);   // the bridge thread closes the device
        }
        m_client->Close(kOnO);
        m_client.reset();
    }
    if (m_device != nullptr) {
        std::printf("external: %zu filter(s), %zu pin(s) and %ld request(s) left open on the device\n",
                    m_device->OpenFilters(), m_device->OpenPins(), long(m_device->RequestsInFlight()));
        m_device.reset();
    }
}

}  // namespace qhda
