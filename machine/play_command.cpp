/*
 * Plays a WAV file through a simulated audio machine and turns what its driver rendered into an
 * exit code, and also writes sine-wave WAV files to use as input. RunPlay parses the options,
 * reads the file, boots the machine and then takes one of two routes: PlayThroughFilter opens a
 * wave filter's pin directly, while PlayThroughEndpoint plays as an ordinary program would. Both
 * routes read the result from one CaptureSink, which the codec loader attaches during boot, so the
 * sink and the loader must be set up before the machine is built. Exit code 0 means the chosen
 * check passed, 1 that something failed at run time, and 2 that the command line was wrong.
 */
#include "play_command.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/run_findings.h"
#include "machine/command_options.h"
#include "hdaudio/codec_file.h"
#include "machine/codec_commands.h"
#include "machine/codec_loader.h"
#include "hdaudio/hda_controller.h"
#include "hdaudio/render_sink.h"
#include "hdaudio/wav_file.h"
#include "kernel/io_manager.h"
#include "base/wide_string.h"
#include "machine/endpoint_player.h"
#include "machine/external_device.h"
#include "machine/machine.h"
#include "machine/power_controls.h"
#include "machine/qhda64_boot.h"
#include "machine/capture_sink.h"
#include "machine/wav_compare.h"
#include "kernel/wdm.h"
#include "portcls/audio_stack.h"
#include "portcls/com_object_tracker.h"
#include "portcls/portcls_machine.h"
#include "registry/registry_store.h"
#include "sim/context.h"
#include "user/audio/sample_format.h"
#include "kernel/io_device_node.h"
#include "test_adapter_driver.h"

namespace qhda {

namespace {

constexpr const char* kPlayUsage =
    "usage: qhda-sim play WAVFILE [--out WAVFILE] [--codec FILE] [--setting KEY\\NAME=NUMBER]...\n"
    "                    [--no-effects] [--verbs] [--direct [--driver qhda64|test] [--filter NAME] [--run SECONDS]\n"
    "                    [--mapping-sizes N,N,...]]\n"
    "  plays a PCM or float WAV file (8, 16, 24 or 32 bits, 1 to 8 channels, 8 to 192 kHz) on QHDA64 through\n"
    "  a shared-mode audio client on the default playback endpoint, converted by the audio engine, and\n"
    "  compares the analog device's render capture with it (--out keeps the capture);\n"
    "  --direct opens a wave filter's pin instead, in the file's own format: QHDA64's (default filter\n"
    "  RearLineOutWave) or, with --driver test, the port-class test driver's (default TestWave) for a\n"
    "  virtual duration (default: the file's length plus 0.2 s); --setting stores a REG_DWORD under the\n"
    "  driver's software key first; with --direct on QHDA64, --sleep, --wake, --battery and --mains S change the\n"
    "  machine's power at S virtual seconds and the render timeline is printed instead of the comparison;\n"
    "  --no-effects starts QHDA64 without its effect chains, so that what the\n"
    "  streams mix reaches the codec sample for sample; --verbs prints the codec's verb log after the playback;\n"
    "  with --direct on QHDA64, --external plugs an external audio device and reports what it received\n"
    "usage: qhda-sim tone WAVFILE [--seconds S] [--rate HZ] [--channels N] [--bits 8|16|24|32] [--float]\n"
    "  writes a test tone (default 16-bit stereo at 48 kHz, a tone of its own on each channel)\n";

// Must not return: callers rely on that, for instance ParsePlay dereferences the parsed setting
// right after the branch that calls this. Exit code 2 keeps command-line mistakes apart from
// failed playbacks, which give 1.
[[noreturn]] void Usage(const std::string& message)
{
    std::fprintf(stderr, "qhda-sim: %s\n%s", message.c_str(), kPlayUsage);
    std::exit(2);
}

// Hands Usage to the shared parser as its error handler, so a malformed or out-of-range number
// ends the program with the usage text of these two commands.
double Number(const char* text, double min, double max, const char* option)
{
    return NumberOrUsage(text, min, max, option, Usage);
}

struct PlayOptions {
    std::string wav;
    // Holds the test driver's wave name until ParsePlay finishes; with QHDA64 and no --filter it
    // is replaced there by RearLineOutWave.
    std::u16string filter = sim::test::kTestWaveName;
    // Negative means --run was not given. Since --run accepts 0, tests for its presence must use
    // >= 0, not > 0.
    double seconds = -1;
    std::string out;
    std::string codec = std::string(QHDA_CODEC_DIR) + "/kind1.codec";
    std::vector<ULONG> mappingSizes;
    std::vector<DriverSetting> settings;
    std::vector<PowerChange> power;
    ExternalOptions external;
    bool qhda64 = true;
    bool direct = false;
    // Records that --filter was present. The name alone cannot tell, because the filter field
    // already has a default and the user may type that same name.
    bool filterGiven = false;
    bool effects = true;
    bool verbs = false;         // print the codec's verb log after the playback
};

// Starts at argv[2], after the program and command names. Rules that involve several options are
// checked only after the loop, so the options may come in any order.
PlayOptions ParsePlay(int argc, char** argv)
{
    PlayOptions options;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Anything that does not begin with two dashes is taken as the WAV file, even a word with
        // a single dash. The options' own values never reach this test, because they are consumed
        // together with their option.
        if (arg.rfind("--", 0) != 0) {
            if (!options.wav.empty()) {
                Usage("one WAV file only");
            }
            options.wav = arg;
            continue;
        }
        if (arg == "--direct") {
            options.direct = true;
            continue;
        }
        if (arg == "--no-effects") {
            options.effects = false;
            continue;
        }
        if (arg == "--verbs") {
            options.verbs = true;
            continue;
        }
        // The options without a value were handled above, so whatever is left consumes the next
        // argument. An unknown option in last place is therefore reported as lacking a value.
        if (i + 1 >= argc) {
            Usage(std::string(arg) + " needs a value");
        }
        const char* value = argv[++i];
        std::string powerError;
        // The parser is tried on every remaining option. False with an empty error text means the
        // option is not one of its own and the search goes on; false with a text means a bad
        // value. The string is still empty when the external parser reuses it, since Usage does
        // not return.
        if (ParsePowerOption(arg, value, &options.power, &powerError)) {
            continue;
        }
        if (!powerError.empty()) {
            Usage(powerError);
        }
        if (ParseExternalOption(arg, value, &options.external, &powerError)) {
            continue;
        }
        if (!powerError.empty()) {
            Usage(powerError);
        }
        if (arg == "--driver") {
            if (std::string_view(value) != "qhda64" && std::string_view(value) != "test") {
                Usage("--driver takes qhda64 or test");
            }
            options.qhda64 = std::string_view(value) == "qhda64";
        } else if (arg == "--filter") {
            options.filterGiven = true;
            options.filter.clear();
            for (const char* c = value; *c; ++c) {
                // The cast through unsigned char keeps bytes from 0x80 up from being sign-extended
                // where char is signed: 0xE9 becomes 0x00E9, not 0xFFE9. Each byte becomes one
                // UTF-16 unit, with no UTF-8 decoding.
                options.filter.push_back(char16_t(static_cast<unsigned char>(*c)));
            }
        } else if (arg == "--run") {
            options.seconds = Number(value, 0, 3600, "--run");
        } else if (arg == "--out") {
            options.out = value;
        } else if (arg == "--codec") {
            options.codec = value;
        } else if (arg == "--setting") {
            const std::optional<DriverSetting> setting = ParseDriverSetting(value);
            if (!setting) {
                Usage("--setting takes KEY\\NAME=NUMBER with a number from 0 to 0xFFFFFFFF");
            }
            options.settings.push_back(*setting);
        } else if (arg == "--mapping-sizes") {
            // Cuts off one item per turn. For "480,960" the first turn stores 480 and leaves
            // "960"; the second finds no comma, stores 960 and leaves nothing. A trailing comma
            // adds no item, but an empty item before a comma goes to Number as an empty string.
            for (std::string_view rest = value; !rest.empty();) {
                const size_t comma = rest.find(',');
                const std::string item(rest.substr(0, comma));
                options.mappingSizes.push_back(ULONG(Number(item.c_str(), 1, 1 << 20, "--mapping-sizes")));
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        } else {
            Usage("unknown argument '" + std::string(arg) + "'");
        }
    }
    if (options.wav.empty()) {
        Usage("play needs a WAV file");
    }
    if (!options.settings.empty() && !options.qhda64) {
        Usage("--setting needs --driver qhda64");
    }
    // Without --direct no pin is opened by this command, so options that choose or shape one are
    // refused rather than silently ignored.
    if (!options.direct && (!options.qhda64 || options.filterGiven || !options.mappingSizes.empty() || options.seconds >= 0)) {
        Usage("--driver test, --filter, --mapping-sizes and --run need --direct");
    }
    if (!options.power.empty() && (!options.direct || !options.qhda64)) {
        Usage("--sleep, --wake, --battery and --mains need --direct with QHDA64");
    }
    // The first half asks whether any external option was used, the second whether its
    // requirements are unmet. A --redirect-on or --external-out without --external thus fails
    // here, even when --direct is present.
    if ((options.external.kind != ExternalKind::None || !options.external.switches.empty() || !options.external.out.empty()) &&
        (options.external.kind == ExternalKind::None || !options.direct || !options.qhda64)) {
        Usage("--external needs --direct with QHDA64; --redirect-on, --redirect-off and --external-out need --external");
    }
    // Runs after the --setting check above, so that check sees only the settings typed by the
    // user.
    AddBridgeSetting(options.external, &options.settings);

    if (options.qhda64 && !options.filterGiven) {
        options.filter = u"RearLineOutWave";
    }
    return options;
}

// Plays the file through the booted machine's test driver; returns the exit code.
int PlayThroughFilter(sim::Machine& machine, const PlayOptions& options, const sim::WavData& wav, CaptureSink& sink)
{
    sim::AudioStack stack(machine.Ctx());
    ExternalSession external(machine, options.external);
    // The names are printed before the filter is opened, so a run that fails on a wrong --filter
    // still shows which names exist.
    for (const sim::AudioStack::FilterInfo& filter : stack.Filters()) {
        std::printf("filter: %s\n", std::string(filter.name.begin(), filter.name.end()).c_str());
    }
    std::unique_ptr<sim::KsFilter> filter;
    std::unique_ptr<sim::KsPin> pin;
    // From here on status carries the first failure: every later step runs only while it is a
    // success, and the single message below reports it. A new step needs the same guard.
    NTSTATUS status = stack.OpenFilter(options.filter, &filter);
    // QHDA64's render filters stream through pin 0 (pin 2 takes compressed formats only).
    std::optional<ULONG> pinId = !NT_SUCCESS(status) ? std::nullopt
                                 : options.qhda64  ? std::optional<ULONG>(0)
                                                   : filter->FindStreamingPin(KSPIN_DATAFLOW_IN);
    // A filter that opened but has no suitable pin is turned into a failure status here, which is
    // what makes the later dereferences of pinId valid.
    if (NT_SUCCESS(status) && !pinId) {
        status = STATUS_NOT_FOUND;
    }
    if (NT_SUCCESS(status)) {
        if (options.qhda64) {
            // As the audio stack does: the pin proposes the format through its data-range intersection.
            const KSDATARANGE_AUDIO range =
                sim::PcmRange(wav.format.channels, wav.format.containerBits, wav.format.containerBits, 8000, 192000);
            std::vector<BYTE> format;
            // The range fixes the file's channel count and sample size but leaves the rate open
            // from 8 to 192 kHz. The returned format is passed to OpenPin unchanged.
            status = filter->Intersect(*pinId, range.DataRange, &format);
            if (NT_SUCCESS(status)) {
                status = filter->OpenPin(*pinId, format, &pin);
                if (!NT_SUCCESS(status)) {
                    std::fprintf(stderr, "qhda-sim: the pin refuses its own proposal\n");
                }
            }
        } else {
            status = filter->OpenPin(*pinId, sim::PcmFormat(wav.format.channels, wav.format.containerBits,
                                                            wav.format.sampleRate), &pin);
        }
    }
    if (NT_SUCCESS(status)) {
        // Order matters: the mapping sizes are set before any data is written, and the data is
        // written before the pin goes to RUN, so the stream has samples from its start.
        pin->SetMappingSizes(options.mappingSizes);
        status = pin->WriteWav(wav, 10);
    }
    if (NT_SUCCESS(status)) {
        status = pin->Transition(KSSTATE_RUN);
    }
    if (NT_SUCCESS(status)) {
        // Bytes divided by bytes per second: 192000 bytes of 16-bit stereo at 48 kHz are 192000 /
        // (48000 * 2 * 2) = 1 s. With the default margin the run then lasts 1.2 s, which leaves
        // time for the end of the file to come out.
        const double fileSeconds =
            double(wav.samples.size()) / (wav.format.sampleRate * wav.format.channels * (wav.format.containerBits / 8));
        const double seconds = options.seconds >= 0 ? options.seconds : fileSeconds + 0.2;
        // Set up before the run so that the power changes can fall inside it. The run goes through
        // the external session even when no external device was asked for.
        PowerSchedule power(machine, options.power);
        external.Run(seconds);
        power.Finish();
        // Read before the stop transition, while the stream still has its running position. The
        // status of the call is not looked at; zero is what gets printed if it stores nothing.
        ULONGLONG position = 0;
        pin->Position(&position);
        status = pin->Transition(KSSTATE_STOP);
        std::printf("played: %.3f s of virtual time, position %llu bytes\n", seconds, (unsigned long long)position);
    }
    if (!NT_SUCCESS(status)) {
        std::fprintf(stderr, "qhda-sim: playing through '%s' failed with status 0x%08X\n",
                     std::string(options.filter.begin(), options.filter.end()).c_str(), unsigned(status));
        return 1;
    }
    // The pin goes before the filter it was opened on, and both before the capture is examined. On
    // the early return above, the reverse order of declaration gives the same sequence.
    pin.reset();
    filter.reset();
    // With an external device its own report decides the exit code, and the comparisons below are
    // skipped.
    if (external.Active()) {
        external.Finish();
        ULONG codecRate = 0;
        const std::vector<BYTE> codec = sink.FrontPair(&codecRate);
        return external.Report(wav, codec, codecRate, sink.Timeline());
    }
    if (options.qhda64) {
        // The engine runs the analog device at 48 kHz or above and in its own container. At the file's
        // rate the device's frames are placed in the file sample for sample; at another rate the stream
        // converted, and the recording must keep the file's duration and pitch.
        const size_t frameBytes = size_t(wav.format.channels) * (wav.format.containerBits / 8);
        // The rate is asked from the sink first because the frames are then fetched by channel
        // count, rate and sample size together.
        const ULONG deviceRate = sink.DeviceRate(wav.format.channels, wav.format.containerBits);
        const std::vector<BYTE> played = sink.Frames(wav.format.channels, deviceRate, wav.format.containerBits);
        std::printf("render capture: %zu frames at %u Hz\n", played.size() / frameBytes, unsigned(deviceRate));
        if (played.empty()) {
            return 1;
        }
        if (!options.power.empty()) {
            // Sleep stops the devices: the capture is no longer the file end to end, so its timeline is
            // what shows whether the sound went and came back.
            std::printf("render timeline: %s\n", sink.Timeline().c_str());
            // Success here only says that something was captured; whether the sound stopped and
            // resumed at the right times is for the reader of the timeline to judge.
            return 0;
        }
        // A 48 kHz file on a 48 kHz device is compared sample for sample; a 44.1 kHz file on the
        // same device has been resampled, so its samples cannot be equal and only length and pitch
        // are checked.
        if (deviceRate == wav.format.sampleRate) {
            return PrintExactFromFirstSound(played, wav) ? 0 : 1;
        }
        return PrintDurationAndPitch(played, deviceRate, wav) ? 0 : 1;
    }
    const std::vector<BYTE> played = sink.Bytes();
    // The test driver's capture is compared byte for byte from its start, over the shorter of the
    // two lengths. A --run shorter than the file can therefore still match, and what is captured
    // past the file's end is ignored. Requiring compared > 0 keeps an empty capture from passing
    // as a match.
    const size_t compared = std::min(played.size(), wav.samples.size());
    const bool match = compared > 0 && std::equal(wav.samples.begin(), wav.samples.begin() + compared, played.begin());
    std::printf("render capture: %zu bytes, file samples: %zu bytes, first %zu bytes %s\n", played.size(),
                wav.samples.size(), compared, match ? "match" : "DIFFER");
    return match ? 0 : 1;
}

std::string FormatText(const sim::WavFormat& f)
{
    return std::to_string(f.containerBits) + (f.isFloat ? "-bit float, " : "-bit PCM, ") + std::to_string(f.channels) +
           (f.channels == 1 ? " channel, " : " channels, ") + std::to_string(f.sampleRate) + " Hz";
}

// The file as 16-bit frames with `channels` channels at its own rate, the form the render capture is
// compared in.
sim::WavData As16Bit(const sim::WavData& wav, USHORT channels)
{
    const sim::SampleFormat from { .isFloat = wav.format.isFloat, .bits = wav.format.containerBits,
                                   .channels = wav.format.channels, .rate = wav.format.sampleRate };
    const sim::SampleFormat to { .isFloat = false, .bits = 16, .channels = channels, .rate = wav.format.sampleRate };
    // Whole frames only; the division drops an incomplete last frame. One second of 24-bit mono at
    // 48 kHz is 144000 bytes / 3 = 48000 frames, which leave as 48000 * 4 = 192000 bytes of 16-bit
    // stereo.
    const size_t frames = wav.samples.size() / from.BlockAlign();
    std::vector<float> samples(frames * from.channels);
    std::vector<float> mapped(frames * channels);
    // Goes through float so that one channel mapping serves every input format: decode, map the
    // channels, then encode as 16 bits. The rate is left alone.
    sim::ToFloat(wav.samples.data(), frames, from, samples.data());
    sim::MapChannels(samples.data(), from.channels, mapped.data(), channels, frames);
    sim::WavData out { .format = { .sampleRate = to.rate, .channels = channels, .containerBits = 16 } };
    out.samples.resize(frames * to.BlockAlign());
    sim::FromFloat(mapped.data(), frames, to, out.samples.data());
    return out;
}

// Plays the file as a program would, on the default endpoint, and compares the analog render capture.
int PlayThroughEndpoint(sim::Machine& machine, const PlayOptions&, const sim::WavData& wav, CaptureSink& sink)
{
    const EndpointPlayResult played = PlayOnDefaultEndpoint(machine, wav);
    if (!played.ok) {
        std::fprintf(stderr, "qhda-sim: %s: %s\n", FormatText(wav.format).c_str(), played.problem.c_str());
        return 1;
    }
    std::printf("played: %s as %u channels at %u Hz through \"%s\", %llu frames\n", FormatText(wav.format).c_str(),
                unsigned(played.mixChannels), unsigned(played.mixRate), sim::ToUtf8(played.endpoint).c_str(),
                played.frames);
    // The reference is reduced to 16-bit stereo because the capture is read back below as a front
    // pair, four bytes per frame.
    const sim::WavData source = As16Bit(wav, 2);
    // A multichannel device carries the mix's front pair in its first two channels.
    ULONG deviceRate = 0;
    const std::vector<BYTE> capture = sink.FrontPair(&deviceRate);
    std::printf("render capture: %zu frames at %u Hz\n", capture.size() / 4, unsigned(deviceRate));
    if (capture.empty()) {
        return 1;
    }
    // Only length and pitch are compared, even when the rates are equal, since the audio engine
    // converts the stream on this route.
    return PrintDurationAndPitch(capture, deviceRate, source) ? 0 : 1;
}

}  // namespace

int RunTone(int argc, char** argv)
{
    // A leading dash in the file's place means the name was forgotten; without this test an option
    // would become the name of the output file.
    if (argc < 3 || argv[2][0] == '-') {
        Usage("tone needs an output file");
    }
    double seconds = 0.5;
    double rate = 48000;
    double channels = 2;
    double bits = 16;
    bool isFloat = false;
    for (int i = 3; i < argc; i += 2) {
        const std::string_view arg = argv[i];
        if (arg == "--float") {
            isFloat = true;
            bits = 32;
            // The loop advances by two for an option and its value, but this one has no value. At
            // i = 3 the decrement gives 2 and the loop's step 4, the next argument.
            --i;
            continue;
        }
        if (i + 1 >= argc) {
            Usage(std::string(arg) + " needs a value");
        }
        if (arg == "--seconds") {
            seconds = Number(argv[i + 1], 0.001, 600, "--seconds");
        } else if (arg == "--rate") {
            rate = Number(argv[i + 1], 8000, 192000, "--rate");
        } else if (arg == "--channels") {
            channels = Number(argv[i + 1], 1, 8, "--channels");
        } else if (arg == "--bits") {
            bits = Number(argv[i + 1], 8, 32, "--bits");
            // Together with the range 8 to 32, the multiple-of-8 test leaves exactly the four
            // sizes in the message: 20 % 8 is 4 and is refused, 24 % 8 is 0 and passes.
            if (int(bits) % 8 != 0) {
                Usage("--bits takes 8, 16, 24 or 32");
            }
        } else {
            Usage("unknown argument '" + std::string(arg) + "'");
        }
    }
    sim::WavWriter writer;
    const sim::SampleFormat format { .isFloat = isFloat, .bits = WORD(bits), .channels = WORD(channels), .rate = DWORD(rate) };
    if (!writer.Open(argv[2], { .sampleRate = ULONG(rate), .channels = USHORT(channels), .containerBits = USHORT(bits),
                                .isFloat = isFloat })) {
        std::fprintf(stderr, "qhda-sim: cannot write %s\n", argv[2]);
        return 1;
    }
    const size_t frames = size_t(seconds * rate);
    std::vector<float> samples(frames * format.channels);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        for (WORD c = 0; c < format.channels; ++c) {
            // The peak is 12000 / 32768, about 0.37 of full scale, so no sample size clips.
            // Channel c gets 440 + 220 * c Hz: 440 and 660 for stereo, up to 1980 for the eighth
            // channel, still below half of the lowest rate allowed, 8000 Hz.
            samples[i * format.channels + c] = float(12000.0 / 32768 * std::sin(2 * M_PI * (440 + 220 * c) * t));
        }
    }
    std::vector<BYTE> data(frames * format.BlockAlign());
    sim::FromFloat(samples.data(), frames, format, data.data());
    writer.Write(data.data(), data.size());
    writer.Close();
    std::printf("tone: %zu frames at %.0f Hz written to %s\n", frames, rate, argv[2]);
    return 0;
}

int RunPlay(int argc, char** argv)
{
    const PlayOptions options = ParsePlay(argc, argv);
    sim::WavReadResult file = sim::ReadWavFile(options.wav);
    if (!file.Ok()) {
        std::fprintf(stderr, "qhda-sim: %s: %s\n", options.wav.c_str(), file.error.c_str());
        return 1;
    }
    // Checked before any machine is built, so an unsupported format ends with a reason instead of
    // a driver status.
    if (const std::string reason = UnplayableReason(file.wav.format); !reason.empty()) {
        std::fprintf(stderr, "qhda-sim: %s: %s cannot be played: %s\n", options.wav.c_str(),
                     FormatText(file.wav.format).c_str(), reason.c_str());
        return 1;
    }
    // Shared between this function and the codec loader, which copies the pointer. Declared before
    // the machine, so this reference outlives it.
    auto sink = std::make_shared<CaptureSink>(options.out);
    sim::MachineConfig config;
    config.codecFile = options.codec;
    const bool qhda64 = options.qhda64;
    config.codecLoader = [sink, qhda64](sim::Context& context, const std::string& path, sim::FunctionDeviceConfig* function,
                                std::string* error) {
        // The standard loader must run first: it receives the same function configuration, and the
        // service name set afterwards is what binds the device to the chosen driver.
        if (!sim::StandardCodecLoader()(context, path, function, error)) {
            return false;
        }
        // The render capture is the analog device's: the first render engine allocated. The others (the
        // digital output that mirrors it) play elsewhere.
        context.Service<sim::HdaController>().SetFirstRenderSink(sink);
        function->service = qhda64 ? u"QHDA64" : u"TestAudio";
        return true;
    };
    // Starts as failure, so a device that boots but does not reach Started gives exit code 1
    // without further code.
    int result = 1;
    sim::Machine machine(config);
    // Capture times come from the machine's virtual clock, so it is set before boot, when
    // rendering cannot yet have begun.
    sink->SetClock(&machine.Ctx().Scheduler());
    try {
        machine.Catalog().AddDriver(u"TestAudio.sys", sim::test::TestDriverEntry);
        AddQhda64Module(machine, options.effects);
        // The settings go into the registry after the driver module is added and before boot, so
        // that they are in place when the driver starts.
        if (options.qhda64 && !StoreDriverSettings(machine, options.settings)) {
            return 1;
        }
        std::string error;
        if (!machine.Boot(&error)) {
            std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
            return 1;
        }
        const sim::DeviceNode node = *machine.Io().Node(machine.FunctionNode());
        std::printf("driver: %s%s%s\n", sim::DeviceNodeStateName(node.state), node.problem.empty() ? "" : ": ",
                    node.problem.c_str());
        // A successful boot does not imply a working driver; the device node carries its own state
        // and problem, and playback is tried only when it has started.
        if (node.state == sim::DeviceNodeState::Started) {
            result = options.direct ? PlayThroughFilter(machine, options, file.wav, *sink)
                                    : PlayThroughEndpoint(machine, options, file.wav, *sink);
            // Printed before the device is removed, so the log ends with the playback and holds no
            // verbs sent during teardown.
            if (options.verbs) {
                PrintVerbLog(machine);
            }
        }
        // Removal comes before the count, so the objects still alive are those the driver did not
        // release. The number is only printed here and does not itself change the exit code.
        machine.RemoveFunction();
        std::printf("teardown: %zu port-class object(s) left\n",
                    machine.Ctx().Service<sim::ComObjectTracker>().LiveCount());
    } catch (const sim::VerifierStop&) {
        // A verifier stop during boot, playback or removal lands here instead of ending the
        // process, so the shutdown and the printing of findings below still take place.
        result = 1;
    }
    machine.Shutdown();
    // Closed after the shutdown, when the machine can add no more sound, and before Failed is
    // asked, so that an error while finishing the output file is counted too.
    sink->Close();
    if (sink->Failed()) {
        std::fprintf(stderr, "qhda-sim: cannot write %s\n", options.out.c_str());
        result = 1;
    }
    // Findings override a good comparison: a playback that matched still exits with 1 if the
    // verifier recorded something.
    if (PrintVerifierFindings(machine)) {
        result = 1;
    }
    return result;
}

}  // namespace qhda
