/*
 * Joins the codec's output and input through one acoustic loop and drives the driver's side of a
 * simulated call. ParseRoomOption gathers the settings, and Create checks the near-end file and
 * builds the loop from them. Install then connects the loop to the controller, Begin sends the
 * voice switches and starts playback, and End releases it all and passes on the loop's error. They
 * are meant to run in that order, with the recording between Begin and End. Playback outlives
 * Begin because its stack, filter and pin are members.
 */
#include "machine/record_room.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hdaudio/hda_controller.h"
#include "portcls/ks_pin.h"
#include "private_codes.h"
#include "user/core/process_table.h"

namespace qhda {

const char* const kRoomUsage =
    "  the room (any of these puts speakers and microphones in one acoustic loop; excludes --source, --tone):\n"
    "  --far-end WAVFILE      played through --far-end-filter NAME (default RearLineOutWave) while recording,\n"
    "                         heard back --echo-delay MS later (default 10) at --echo-gain G (default 0.3)\n"
    "  --near-end WAVFILE     the talker at the microphones, one or two channels at the recording's rate;\n"
    "                         with --talker-angle DEG a one-channel talker reaches a microphone pair\n"
    "                         --spacing MM apart (default 50) as a plane wave from that angle\n"
    "  --room-noise PEAK      white noise on every microphone, 0 to 1 of full scale\n"
    "  --voice LIST           switches sent as the effects panel sends them before recording, a comma list of\n"
    "                         ec (echo cancellation), nr (noise reduction), bf (beam forming), snr (speaker\n"
    "                         noise reduction)\n";

namespace {

// Pairs a name accepted by --voice with the control code sent to the driver for it.
struct Switch {
    const char* name;
    ULONG code;
};

// ParseVoice checks names against this table and SendSwitches sends its entries in this order. The
// names are also written out in the usage text and in ParseVoice's messages, so a new entry has to
// be added there too.
constexpr Switch kSwitches[] = {
    { "ec", IOCTL_ECHOMERE_SET_ECHO_CANCELLATION },
    { "nr", IOCTL_ECHOMERE_SET_MIC_NOISE_REDUCTION },
    { "bf", IOCTL_ECHOMERE_SET_BEAM_FORMING },
    { "snr", IOCTL_ECHOMERE_SET_SPEAKER_NR },
};

// Reports a bad number through error and leaves *out alone, so the option keeps its former value.
bool Number(std::string_view text, double min, double max, std::string_view option, double* out, std::string* error)
{
    // strtod needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // Text left after the number, as in "10ms", is refused. The range test is written in the
    // negative because "nan" parses as a number but fails both comparisons, and so is refused too.
    if (copy.empty() || *end != '\0' || !(value >= min && value <= max)) {
        *error = std::string(option) + " takes a number from " + std::to_string(min) + " to " + std::to_string(max);
        return false;
    }
    *out = value;
    return true;
}

// Each --voice replaces the list of an earlier one. "ec,nr" gives two names, "ec," gives one, and
// "ec,,nr" fails on the empty name in the middle. A repeated name stays in the list without
// effect, since SendSwitches looks only for its presence.
bool ParseVoice(std::string_view list, std::vector<std::string>* voice, std::string* error)
{
    voice->clear();
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        const bool known = std::any_of(std::begin(kSwitches), std::end(kSwitches), [&](const Switch& s) { return name == s.name; });
        if (!known) {
            *error = "--voice takes a comma list of ec, nr, bf and snr, not '" + std::string(name) + "'";
            return false;
        }
        voice->emplace_back(name);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    // Reached with no names when the value was empty, because the loop then does not run at all.
    if (voice->empty()) {
        *error = "--voice takes a comma list of ec, nr, bf and snr";
        return false;
    }
    return true;
}

// The WAV file's samples as floats (1.0 = full scale), interleaved.
std::vector<float> Samples(const sim::WavData& wav)
{
    const ULONG bytes = wav.format.containerBits / 8;
    // A width of 0 gives an empty result instead of a division by zero, and bytes short of a whole
    // sample at the end are dropped.
    std::vector<float> samples(bytes == 0 ? 0 : wav.samples.size() / bytes);
    for (size_t i = 0; i < samples.size(); ++i) {
        const BYTE* p = wav.samples.data() + i * bytes;
        if (wav.format.isFloat) {
            std::memcpy(&samples[i], p, sizeof(float));
            continue;
        }
        // 8-bit WAV samples are unsigned with their middle at 128, so 0 becomes -1.0 and 255 about
        // 0.992.
        if (bytes == 1) {
            samples[i] = float(int(p[0]) - 128) / 128.0f;
            continue;
        }
        LONG value = 0;
        std::memcpy(&value, p, bytes);
        // Moves the sample's sign bit to the top of the 32-bit value and back down, which extends
        // the sign. The 24-bit bytes FF FF FF load as 0x00FFFFFF, shift up to 0xFFFFFF00 and come
        // back as -1. The upward shift is done unsigned to avoid signed overflow.
        const int shift = 32 - 8 * int(bytes);
        value = LONG(ULONG(value) << shift) >> shift;
        // Divides by 2 to the power of (bits - 1), 32768 for 16 bits. The division is done in
        // double, which holds any 32-bit sample exactly, so rounding happens once, on the way to
        // float.
        samples[i] = float(double(value) / double(1ull << (8 * bytes - 1)));
    }
    return samples;
}

}  // namespace

bool ParseRoomOption(std::string_view arg, std::string_view value, RoomOptions* options, std::string* error)
{
    if (arg == "--far-end") {
        options->farEnd = value;
    } else if (arg == "--far-end-filter") {
        options->farEndFilter.assign(value.begin(), value.end());
    } else if (arg == "--near-end") {
        options->nearEnd = value;
    } else if (arg == "--talker-angle") {
        // The result of Number can be ignored here and below, because a failure leaves its text in
        // error, and that is what the caller checks.
        Number(value, -90.0, 90.0, arg, &options->talkerAngle, error);
    } else if (arg == "--spacing") {
        Number(value, 1.0, 1000.0, arg, &options->spacingMm, error);
    } else if (arg == "--room-noise") {
        Number(value, 0.0, 1.0, arg, &options->noisePeak, error);
    } else if (arg == "--echo-delay") {
        Number(value, 10.0, 1000.0, arg, &options->echoDelayMs, error);
    } else if (arg == "--echo-gain") {
        Number(value, 0.0, 1.0, arg, &options->echoGain, error);
    } else if (arg == "--voice") {
        ParseVoice(value, &options->voice, error);
    } else {
        return false;
    }
    return true;
}

std::unique_ptr<RecordRoom> RecordRoom::Create(const RoomOptions& options, const sim::WavFormat& format, std::string* error)
{
    // At least one DMA period of delay (10 ms), so that nothing is heard before it plays.
    const ULONG delay = std::max<ULONG>(ULONG(std::lround(options.echoDelayMs * format.sampleRate / 1000.0)), format.sampleRate / 100);
    // The delay is counted in frames, so 25 ms at 48000 Hz is 1200, above the floor of 480. The
    // room itself is a single value, the echo's gain.
    auto loop = std::make_shared<sim::AcousticLoop>(sim::AcousticLoop::Config {
        .delayFrames = delay, .room = { float(options.echoGain) }, .noisePeak = float(options.noisePeak) });
    if (!options.nearEnd.empty()) {
        sim::WavReadResult file = sim::ReadWavFile(options.nearEnd);
        if (!file.Ok()) {
            *error = options.nearEnd + ": " + file.error;
            return nullptr;
        }
        const sim::WavFormat& near = file.wav.format;
        // Samples are used as they are, without resampling, so another rate would change the
        // talker's pitch and speed.
        if (near.sampleRate != format.sampleRate) {
            *error = options.nearEnd + ": the near end is at " + std::to_string(near.sampleRate) + " Hz, the recording at " +
                     std::to_string(format.sampleRate) + " Hz";
            return nullptr;
        }
        // NaN means that no angle was given, which has to be tested with isnan because NaN is
        // unequal even to itself. An angle turns one channel into two, so it cannot be combined
        // with a file that already has two.
        if (near.channels > 2 || (near.channels == 2 && !std::isnan(options.talkerAngle))) {
            *error = options.nearEnd + ": the near end takes one channel, or two without --talker-angle";
            return nullptr;
        }
        std::vector<float> samples = Samples(file.wav);
        if (!std::isnan(options.talkerAngle)) {
            // The spacing is converted from millimetres to metres: 50 becomes 0.05. The result has
            // two channels, as the count passed to SetNearEnd shows.
            samples = sim::AcousticLoop::PlaneWave(samples, format.sampleRate, options.talkerAngle, options.spacingMm / 1000.0);
        }
        loop->SetNearEnd(std::move(samples), std::isnan(options.talkerAngle) ? near.channels : 2);
    }
    // Uses new directly because the constructor is private and make_unique could not call it.
    return std::unique_ptr<RecordRoom>(new RecordRoom(options, std::move(loop)));
}

RecordRoom::~RecordRoom() = default;

void RecordRoom::Install(sim::Context& context)
{
    sim::HdaController& controller = context.Service<sim::HdaController>();
    // Both ends belong to the same loop, which is how the microphones come to hear what the first
    // render engine plays.
    controller.SetCaptureSource(m_loop->Microphones());
    controller.SetFirstRenderSink(m_loop->Speaker());
}

bool RecordRoom::Begin(sim::Machine& machine, std::string* error)
{
    // If a switch is refused, the far end does not start. Whatever was opened by then stays in the
    // members for End to release.
    return SendSwitches(machine, error) && StartFarEnd(machine, error);
}

// Without --voice nothing is sent. With it all four switches are sent, and those not named are
// turned off: "ec,nr" sends 1, 1, 0 and 0 in table order.
bool RecordRoom::SendSwitches(sim::Machine& machine, std::string* error)
{
    if (m_options.voice.empty()) {
        return true;
    }
    sim::Process& program = machine.Processes().Create({ .imageName = u"QEFX.exe" });
    // Held in a member so that the interface stays open during the recording, until End closes it.
    m_client = std::make_unique<ProtocolClient>(program);
    if (!m_client->Open(kOnO)) {
        *error = "the driver's private interface cannot be opened for --voice";
        return false;
    }
    for (const Switch& s : kSwitches) {
        const bool on = std::find(m_options.voice.begin(), m_options.voice.end(), s.name) != m_options.voice.end();
        if (!m_client->SendWord(kOnO, s.code, on ? 1 : 0).ok) {
            *error = std::string("the driver refused the ") + s.name + " switch";
            return false;
        }
        std::printf("voice: %s %s\n", s.name, on ? "on" : "off");
    }
    return true;
}

// Opens, fills and starts the render pin in stages guarded by status, with step naming the stage
// for the error text. On failure the members may be partly set, and End copes with that.
bool RecordRoom::StartFarEnd(sim::Machine& machine, std::string* error)
{
    if (m_options.farEnd.empty()) {
        return true;
    }
    sim::WavReadResult file = sim::ReadWavFile(m_options.farEnd);
    if (!file.Ok()) {
        *error = m_options.farEnd + ": " + file.error;
        return false;
    }
    const sim::WavData& wav = file.wav;
    m_stack = std::make_unique<sim::AudioStack>(machine.Ctx());
    const char* step = "opening the filter";
    NTSTATUS status = m_stack->OpenFilter(m_options.farEndFilter, &m_filter);
    // QHDA64's render filters stream through pin 0, in the format the pin proposes for the file's.
    std::vector<BYTE> format;
    if (NT_SUCCESS(status)) {
        step = "proposing the file's format";
        // The range fixes the file's channels and sample width but spans rates from 8000 to 192000
        // Hz, so the filter may propose another rate than the file's.
        const KSDATARANGE_AUDIO range = sim::PcmRange(wav.format.channels, wav.format.containerBits, wav.format.containerBits, 8000, 192000);
        status = m_filter->Intersect(0, range.DataRange, &format);
    }
    if (NT_SUCCESS(status)) {
        step = "opening the render pin";
        status = m_filter->OpenPin(0, format, &m_pin);
    }
    if (NT_SUCCESS(status)) {
        const WAVEFORMATEX* taken = m_pin->Format();
        // The file is queued without conversion, so a 44100 Hz file on a 48000 Hz pin would play
        // too fast. A mismatch is therefore refused before any data is written.
        if (taken != nullptr && (taken->nSamplesPerSec != wav.format.sampleRate || taken->nChannels != wav.format.channels)) {
            *error = "the render pin of '" + std::string(m_options.farEndFilter.begin(), m_options.farEndFilter.end()) + "' takes " +
                     std::to_string(taken->nChannels) + " channels at " + std::to_string(taken->nSamplesPerSec) + " Hz, not " +
                     m_options.farEnd + "'s " + std::to_string(wav.format.channels) + " at " + std::to_string(wav.format.sampleRate) + " Hz";
            return false;
        }
        step = "queueing the file";
        // The file is queued before the pin runs, so that sound is ready when the engine starts.
        status = m_pin->WriteWav(wav, 10);
    }
    if (NT_SUCCESS(status)) {
        step = "running the pin";
        status = m_pin->Transition(KSSTATE_RUN);
    }
    if (!NT_SUCCESS(status)) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", unsigned(status));
        *error = "playing the far end through '" + std::string(m_options.farEndFilter.begin(), m_options.farEndFilter.end()) +
                 "' failed " + step + " with status " + text;
        return false;
    }
    std::printf("far end: %s playing\n", m_options.farEnd.c_str());
    return true;
}

// Each member is tested or reset in a way that allows null, so this also works after a Begin that
// failed or did not run. The pin goes before its filter and the filter before the stack.
bool RecordRoom::End(std::string* error)
{
    if (m_pin) {
        (void)m_pin->Transition(KSSTATE_STOP);
        m_pin->Close();
        m_pin.reset();
    }
    m_filter.reset();
    m_stack.reset();
    if (m_client) {
        m_client->Close(kOnO);
        m_client.reset();
    }
    *error = m_loop->Error();
    // error now holds the loop's text in place of anything the caller had there, and an empty text
    // means success.
    return error->empty();
}

}  // namespace qhda
