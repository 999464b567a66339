/*
 * Turns a command line into a recording: it boots a simulated machine, streams its capture pin
 * into a byte vector, and writes and measures the result. ParseRecord settles the options or ends
 * the process, and RunRecord then picks the capture source, the format and the length. The source,
 * or the room in its place, is hooked up inside the codec loader callback, so it is in place once
 * the codec is loaded. RecordThroughFilter fills the vector and notes the start time, from which
 * CaptureTimeline computes its times. Device removal and shutdown come before the leak checks and
 * the WAV file, and a failed recording still reaches both.
 */
#include "record_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/run_findings.h"
#include "machine/command_options.h"
#include "base/wide_string.h"
#include "hdaudio/capture_source.h"
#include "hdaudio/hda_controller.h"
#include "hdaudio/wav_file.h"
#include "kernel/io_device_node.h"
#include "kernel/io_manager.h"
#include "kernel/wdm.h"
#include "machine/codec_commands.h"
#include "machine/codec_loader.h"
#include "machine/external_device.h"
#include "machine/machine.h"
#include "machine/qhda64_boot.h"
#include "machine/record_room.h"
#include "machine/wav_compare.h"
#include "portcls/audio_stack.h"
#include "portcls/com_object_tracker.h"
#include "sim/scheduler.h"

namespace qhda {

namespace {

constexpr const char* kRecordUsage =
    "usage: qhda-sim record OUT.wav [--filter NAME] [--source WAVFILE | --tone HZ] [--run SECONDS]\n"
    "                      [--format CHANNELS,BITS,RATE] [--codec FILE] [--registry FILE] [--processors N]\n"
    "                      [--no-effects] [--verbs] [--plug NODE@SECONDS] [--unplug NODE@SECONDS]\n"
    "                      [--far-end WAVFILE] [--far-end-filter NAME] [--echo-delay MS] [--echo-gain G]\n"
    "                      [--near-end WAVFILE] [--talker-angle DEG] [--spacing MM] [--room-noise PEAK]\n"
    "                      [--voice ec,nr,bf,snr] [--external bluetooth|usb|usb-mono]\n"
    "  records the capture pin of a QHDA64 wave filter (default RearLineInWave) for a virtual duration\n"
    "  (default: the source's length, or 1 s) while the codec's capture engines record the source (a PCM\n"
    "  WAV file, a sine tone, or silence); the pin's format defaults to the source file's, else 2,16,48000;\n"
    "  --no-effects starts QHDA64 without its effect chains, so that the recording is the source unchanged;\n"
    "  --plug and --unplug change a pin's jack at a virtual time from the start of the boot (repeatable);\n"
    "  --verbs prints the codec's verb log after the recording; the capture timeline tells, in virtual\n"
    "  seconds from the start of the boot, where the recording holds silence, noise and sound;\n"
    "  --external records from an external audio device's microphone (a 1 kHz tone) through the bridge\n";

// Sets both the size of a client buffer and the pace of the recording loop, so that about one
// buffer completes per turn.
constexpr ULONG kBufferMilliseconds = 10;
constexpr ULONG kBuffersQueued = 4;        // client buffers kept in the pin, as a sound client keeps them

// Ends the process with exit code 2, so callers need no return or recovery path after it. Failures
// past the parsing stage return 1 from RunRecord instead.
[[noreturn]] void Usage(const std::string& message)
{
    std::fprintf(stderr, "qhda-sim: %s\n%s", message.c_str(), kRecordUsage);
    std::exit(2);
}

double Number(std::string_view text, double min, double max, const char* option)
{
    return NumberOrUsage(text, min, max, option, Usage);
}

// Some defaults double as "not given" marks: toneHz 0, seconds -1 and format.channels 0. The
// parser's lower limits (1 Hz, 0.01 s, 1 channel) keep a given value from looking like one of
// them, so a change to those limits has to respect the marks.
struct RecordOptions {
    std::string out;
    std::u16string filter = u"RearLineInWave";
    std::string source;
    double toneHz = 0;
    double seconds = -1;
    sim::WavFormat format;                  // channels 0: not given
    std::string codec = std::string(QHDA_CODEC_DIR) + "/kind1.codec";
    std::string registry;
    ULONG processors = 2;
    bool effects = true;
    bool verbs = false;
    CodecControls controls;
    RoomOptions room;
    ExternalOptions external;
};

// Cuts one field off the front of the text per pass: "2,16,48000" leaves "16,48000", then "48000",
// then nothing.
sim::WavFormat ParseFormat(std::string_view text)
{
    double parts[3] = {};
    for (int i = 0; i < 3; ++i) {
        const size_t comma = text.find(',');
        // Passes 0 and 1 must find a comma and pass 2 must not. "2,16" therefore fails on the
        // second pass, and "2,16,48000,1" on the third.
        if ((i < 2) == (comma == std::string_view::npos)) {
            Usage("--format takes CHANNELS,BITS,RATE");
        }
        constexpr double kMax[3] = { 8, 32, 192000 };
        // On the last pass comma is npos, and substr then takes all the text that is left.
        parts[i] = Number(text.substr(0, comma), 1, kMax[i], "--format");
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    // The range check above lets through widths such as 8 or 20, so the accepted widths are tested
    // by value here.
    if (parts[1] != 16 && parts[1] != 24 && parts[1] != 32) {
        Usage("--format takes 16, 24 or 32 bits");
    }
    return { .sampleRate = ULONG(parts[2]), .channels = USHORT(parts[0]), .containerBits = USHORT(parts[1]) };
}

// Options without a value are handled first, then the value is taken and offered to the room's
// parser, the external device's parser and the local chain in turn. Checks across options wait
// until the loop is over, so the order of arguments does not matter to them.
RecordOptions ParseRecord(int argc, char** argv)
{
    RecordOptions options;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kRecordUsage, stdout);
            std::fputs(kRoomUsage, stdout);
            std::exit(0);
        }
        // With a start position of 0, rfind can match only at the front, which makes this a prefix
        // test. The help test has to come earlier, or "-h" would be taken for the output file.
        if (arg.rfind("--", 0) != 0) {
            if (!options.out.empty()) {
                Usage("one output file only");
            }
            options.out = arg;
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
        // An option that gets this far needs a value, so a new switch without one belongs above
        // this check.
        if (i + 1 >= argc) {
            Usage(std::string(arg) + " needs a value");
        }
        const std::string_view value = argv[++i];
        std::string roomError;
        // True means the name was recognised, even when its value was bad, so the error text has
        // to be looked at separately.
        if (ParseRoomOption(arg, value, &options.room, &roomError)) {
            if (!roomError.empty()) {
                Usage(roomError);
            }
            continue;
        }
        std::string externalError;
        // Here a bad value comes back as false with an error text, unlike the room's parser. False
        // with an empty text lets the argument fall through to the options below.
        if (ParseExternalOption(arg, argv[i], &options.external, &externalError)) {
            continue;
        }
        if (!externalError.empty()) {
            Usage(externalError);
        }
        if (arg == "--filter") {
            // Widens character by character, which suits plain ASCII filter names.
            options.filter.assign(value.begin(), value.end());
        } else if (arg == "--source") {
            options.source = value;
        } else if (arg == "--tone") {
            options.toneHz = Number(value, 1, 20000, "--tone");
        } else if (arg == "--run") {
            options.seconds = Number(value, 0.01, 3600, "--run");
        } else if (arg == "--format") {
            options.format = ParseFormat(value);
        } else if (arg == "--codec") {
            options.codec = value;
        } else if (arg == "--registry") {
            options.registry = value;
        } else if (arg == "--processors") {
            options.processors = ULONG(Number(value, 1, 64, "--processors"));
        } else if (arg == "--plug" || arg == "--unplug") {
            JackChange change;
            if (!ParseJackChange(std::string(value).c_str(), arg == "--plug", &change)) {
                Usage(std::string(arg) + " takes NODE@SECONDS, not '" + std::string(value) + "'");
            }
            // Appended, so repeated --plug and --unplug options add up in command-line order.
            options.controls.jacks.push_back(change);
        } else {
            Usage("unknown argument '" + std::string(arg) + "'");
        }
    }
    if (options.out.empty()) {
        Usage("record needs an output file");
    }
    if (!options.source.empty() && options.toneHz != 0) {
        Usage("--source and --tone exclude each other");
    }
    // The codec loader installs either the room's microphones or a plain source, so a request for
    // both could not be met.
    if (options.room.Any() && (!options.source.empty() || options.toneHz != 0)) {
        Usage("the room's options exclude --source and --tone");
    }
    if (options.external.kind == ExternalKind::None && (!options.external.switches.empty() || !options.external.out.empty())) {
        Usage("--redirect-on, --redirect-off and --external-out need --external");
    }
    return options;
}

// A negative interval means a relative delay in 100 ns units, while a positive one would be an
// absolute time. Adding 0.5 rounds to the nearest unit: 0.01 s becomes -100000.
void Sleep(double seconds)
{
    LARGE_INTEGER interval;
    interval.QuadPart = -LONGLONG(seconds * 1e7 + 0.5);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// Runs the capture pin for `seconds` of virtual time with kBuffersQueued client buffers in it; every
// completed buffer is appended to `recorded` in order.
NTSTATUS RecordThroughFilter(sim::Machine& machine, const RecordOptions& options, const sim::WavFormat& format,
                             double seconds, std::vector<BYTE>* recorded, sim::Ticks* started)
{
    sim::AudioStack stack(machine.Ctx());
    ExternalSession external(machine, options.external);
    for (const sim::AudioStack::FilterInfo& info : stack.Filters()) {
        std::printf("filter: %s\n", sim::ToUtf8(info.name).c_str());
    }
    // The pin is declared after the filter so that it is destroyed first, and both go before the
    // stack they came from.
    std::unique_ptr<sim::KsFilter> filter;
    std::unique_ptr<sim::KsPin> pin;
    // Names the stage for the error message. Each stage runs only while status is a success, so
    // the first failure skips the later ones and still reaches the common stop and report below.
    const char* step = "opening the filter";
    NTSTATUS status = stack.OpenFilter(options.filter, &filter);
    // The data flow is seen from the filter: captured sound leaves it, hence OUT for a capture
    // pin.
    const std::optional<ULONG> pinId = NT_SUCCESS(status) ? filter->FindStreamingPin(KSPIN_DATAFLOW_OUT)
                                                          : std::nullopt;
    if (NT_SUCCESS(status) && !pinId) {
        // A filter without such a pin becomes an ordinary failure status, which also keeps the
        // empty pinId from being dereferenced below.
        status = STATUS_NOT_FOUND;
    }
    if (NT_SUCCESS(status)) {
        step = "opening the capture pin";
        status = filter->OpenPin(*pinId, sim::PcmFormat(format.channels, format.containerBits, format.sampleRate),
                                 &pin);
    }
    const ULONG frameBytes = ULONG(format.channels) * (format.containerBits / 8);
    // Whole frames are worked out before the multiplication by the frame size, so a buffer does
    // not end inside a frame. At 44100 Hz, 16-bit stereo, this is 441 frames of 4 bytes, or 1764
    // bytes.
    const ULONG bufferBytes = format.sampleRate * kBufferMilliseconds / 1000 * frameBytes;
    if (NT_SUCCESS(status)) {
        step = "queueing the client's buffers";
    }
    // The buffers go in before the pin runs, so the first captured data has somewhere to go.
    for (ULONG i = 0; NT_SUCCESS(status) && i < kBuffersQueued; ++i) {
        status = pin->Stream().QueueCaptureBuffer(bufferBytes);
    }
    if (NT_SUCCESS(status)) {
        step = "running the pin";
        status = pin->Transition(KSSTATE_RUN);
        *started = machine.Ctx().Scheduler().Now();
    }
    if (NT_SUCCESS(status)) {
        step = "recording";
    }
    // Empties the pin's completed list into the recording and returns how many buffers that was,
    // so that the loop can queue the same number again.
    const auto takeCompleted = [&] {
        size_t buffers = 0;
        for (const std::vector<BYTE>& buffer : pin->Stream().TakeCompleted()) {
            recorded->insert(recorded->end(), buffer.begin(), buffer.end());
            ++buffers;
        }
        return buffers;
    };
    // Rounded to the nearest step, so that a floating-point result just under a whole number loses
    // no step: 0.25 s gives 25 steps.
    const ULONG steps = ULONG(seconds * 1000 / kBufferMilliseconds + 0.5);
    // This counter hides the outer step text, which therefore still reads "recording" if the loop
    // fails.
    for (ULONG step = 0; NT_SUCCESS(status) && step < steps; ++step) {
        external.Due(double(step) * kBufferMilliseconds / 1000.0);
        Sleep(kBufferMilliseconds / 1000.0);
        // One new buffer goes in for each one taken out, which holds the number in the pin at
        // kBuffersQueued. A failed queueing ends both loops.
        for (size_t done = takeCompleted(); NT_SUCCESS(status) && done > 0; --done) {
            status = pin->Stream().QueueCaptureBuffer(bufferBytes);
        }
    }
    // An open pin is stopped even after an earlier failure, and that earlier status is the one
    // kept. Buffers that completed since the last turn or through the stop are collected
    // afterwards.
    if (pin) {
        const NTSTATUS stopped = pin->Transition(KSSTATE_STOP);
        status = NT_SUCCESS(status) ? stopped : status;
        takeCompleted();
    }
    if (!NT_SUCCESS(status)) {
        std::fprintf(stderr, "qhda-sim: recording through '%s' failed %s with status 0x%08X\n",
                     sim::ToUtf8(options.filter).c_str(), step, unsigned(status));
    }
    // The session is finished after a failed recording too, but its report is asked for only after
    // a good one. A nonzero report turns the success into a failure.
    if (external.Active()) {
        external.Finish();
        if (NT_SUCCESS(status) && external.ReportRecording(*recorded, format) != 0) {
            status = STATUS_UNSUCCESSFUL;
        }
    }
    return status;
}

// "silence A-B s, noise B-C s, sound C-D s": 16-bit frames in 10 ms pieces from the virtual time the pin
// started; a piece is silence when every sample is 0, sound when one reaches a tenth of full scale.
std::string CaptureTimeline(const std::vector<BYTE>& recorded, const sim::WavFormat& format, sim::Ticks started)
{
    // 10 ms of 16-bit sound: at 48000 Hz stereo this is 480 * 2 * 2 = 1920 bytes. The caller must
    // pass 16-bit data.
    const size_t pieceBytes = size_t(format.sampleRate / 100) * format.channels * 2;
    std::string text;
    const char* previous = nullptr;
    size_t runStart = 0;
    // Writes out the run of pieces from runStart up to, but not including, end. With a start of
    // 25000000 ticks (2.5 s), pieces 20 to 50 read "2.700-3.000 s".
    const auto close = [&](size_t end) {
        char piece[64];
        const double from = double(started) / 1e7 + double(runStart) * 0.01;
        std::snprintf(piece, sizeof piece, "%s%s %.3f-%.3f s", text.empty() ? "" : ", ", previous, from,
                      from + double(end - runStart) * 0.01);
        text += piece;
    };
    // A rate below 100 Hz makes pieceBytes 0, which must not be divided by. A last part shorter
    // than a piece is left out of the timeline.
    const size_t pieces = pieceBytes != 0 ? recorded.size() / pieceBytes : 0;
    for (size_t p = 0; p < pieces; ++p) {
        int peak = 0;
        for (size_t i = p * pieceBytes; i + 1 < (p + 1) * pieceBytes; i += 2) {
            // Joins the low and high bytes and reads them as signed, so FF FF is -1. Held in an
            // int, -32768 can be negated below without overflow.
            const int sample = int16_t(USHORT(recorded[i] | recorded[i + 1] << 8));
            peak = std::max(peak, sample < 0 ? -sample : sample);
        }
        const char* kind = peak == 0 ? "silence" : peak < 3276 ? "noise" : "sound";
        // Compares pointers, not text. That works because each kind comes from the same literal in
        // the line above on each pass.
        if (kind != previous) {
            if (previous != nullptr) {
                close(p);
            }
            previous = kind;
            runStart = p;
        }
    }
    // The loop closes a run only when the kind changes, so the last run is still open here.
    if (previous != nullptr) {
        close(pieces);
    }
    return text.empty() ? "nothing recorded" : text;
}

}  // namespace

int RunRecord(int argc, char** argv)
{
    const RecordOptions options = ParseRecord(argc, argv);
    std::shared_ptr<sim::CaptureSource> source = std::make_shared<sim::SilenceSource>();
    sim::WavData sourceWav;
    if (!options.source.empty()) {
        sim::WavReadResult file = sim::ReadWavFile(options.source);
        if (!file.Ok()) {
            std::fprintf(stderr, "qhda-sim: %s: %s\n", options.source.c_str(), file.error.c_str());
            return 1;
        }
        // The copy must come before the move below: the format, the length and the final
        // comparison still need the file's data.
        sourceWav = file.wav;
        source = std::make_shared<sim::WavCaptureSource>(std::move(file.wav), false);
    } else if (options.toneHz != 0) {
        source = std::make_shared<sim::ToneSource>(options.toneHz, 0.5);
    }
    sim::WavFormat format = options.format;
    // The format given on the command line wins, then the source file's, then 48000 Hz 16-bit
    // stereo.
    if (format.channels == 0) {
        format = sourceWav.format.channels != 0 ? sourceWav.format
                                                : sim::WavFormat { .sampleRate = 48000, .channels = 2, .containerBits = 16 };
    }
    const ULONG frameBytes = ULONG(format.channels) * (format.containerBits / 8);
    double seconds = options.seconds;
    if (seconds < 0) {
        seconds = sourceWav.format.channels != 0
                      ? double(sourceWav.samples.size() / frameBytes) / sourceWav.format.sampleRate
                      : 1.0;
    }

    // Declared ahead of the machine because the loader captures it by reference and the machine's
    // configuration holds that loader. Creating it here also reports a bad near-end file before
    // anything boots.
    std::unique_ptr<RecordRoom> room;
    if (options.room.Any()) {
        std::string error;
        room = RecordRoom::Create(options.room, format, &error);
        if (!room) {
            std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
            return 1;
        }
    }

    sim::MachineConfig config;
    config.codecFile = options.codec;
    config.registryFile = options.registry;
    config.processors = options.processors;
    UseQhda64(config);
    // The standard loader runs first, and the capture source is attached only if it succeeds. The
    // source is captured by value, so the callback shares its ownership.
    config.codecLoader = [source, &room](sim::Context& context, const std::string& path, sim::FunctionDeviceConfig* function,
                                         std::string* error) {
        if (!sim::StandardCodecLoader()(context, path, function, error)) {
            return false;
        }
        if (room) {
            room->Install(context);
        } else {
            context.Service<sim::HdaController>().SetCaptureSource(source);
        }
        return true;
    };
    int result = 1;
    std::vector<BYTE> recorded;
    sim::Ticks started = 0;
    // Constructed outside the try block, so that shutdown and the leak checks can still reach it
    // after a verifier stop.
    sim::Machine machine(config);
    try {
        AddQhda64Module(machine, options.effects);
        std::vector<DriverSetting> settings;
        AddBridgeSetting(options.external, &settings);
        if (!StoreDriverSettings(machine, settings)) {
            return 1;
        }
        std::string error;
        if (!machine.Boot(&error)) {
            std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
            return 1;
        }
        if (!ApplyCodecControls(machine, options.controls, &error)) {
            std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
            return 1;
        }
        // A copy, so the checks below go by the state right after the boot.
        const sim::DeviceNode node = *machine.Io().Node(machine.FunctionNode());
        std::printf("driver: %s%s%s\n", sim::DeviceNodeStateName(node.state), node.problem.empty() ? "" : ": ",
                    node.problem.c_str());
        bool roomReady = true;
        // The room starts before the recording so that the far end is already playing when the pin
        // runs. If it fails, the recording is skipped but the teardown below still happens.
        if (room && node.state == sim::DeviceNodeState::Started && !room->Begin(machine, &error)) {
            std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
            roomReady = false;
        }
        if (node.state == sim::DeviceNodeState::Started && roomReady &&
            NT_SUCCESS(RecordThroughFilter(machine, options, format, seconds, &recorded, &started))) {
            result = 0;
        }
        // Also reached when Begin failed or was skipped, which End allows for. It has to precede
        // RemoveFunction, because the room may still hold a pin and a client open on the driver.
        if (room && !room->End(&error)) {
            std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
            result = 1;
        }
        if (options.verbs) {
            PrintVerbLog(machine);
        }
        // Objects are counted after the removal, so the number shows what outlived the device. It
        // is printed for information and does not affect the result.
        machine.RemoveFunction();
        std::printf("teardown: %zu port-class object(s) left\n",
                    machine.Ctx().Service<sim::ComObjectTracker>().LiveCount());
    } catch (const sim::VerifierStop&) {
        // A stop skips the rest of the block, but shutdown, the checks and the WAV file still
        // follow with whatever was recorded by then.
        result = 1;
    }
    machine.Shutdown();
    if (PrintLeaks(machine)) {
        result = 1;
    }
    if (PrintVerifierFindings(machine)) {
        result = 1;
    }
    sim::WavWriter writer;
    if (!writer.Open(options.out, format)) {
        std::fprintf(stderr, "qhda-sim: cannot write %s\n", options.out.c_str());
        return 1;
    }
    writer.Write(recorded.data(), recorded.size());
    writer.Close();
    std::printf("recorded: %zu frames at %u Hz, %u channels, %u bits to %s\n", recorded.size() / frameBytes,
                unsigned(format.sampleRate), unsigned(format.channels), unsigned(format.containerBits),
                options.out.c_str());
    // The measurements below read two bytes per sample, so other widths get just the file and the
    // summary line.
    if (format.containerBits == 16) {
        int peak = 0;
        for (size_t i = 0; i + 1 < recorded.size(); i += 2) {
            const int sample = int16_t(USHORT(recorded[i] | recorded[i + 1] << 8));
            peak = std::max(peak, sample < 0 ? -sample : sample);
        }
        std::printf("peak: %d\n", peak);
        // Where the recording first holds sound (a tenth of full scale), in seconds from its start.
        for (size_t i = 0; i + 1 < recorded.size(); i += 2) {
            const int sample = int16_t(USHORT(recorded[i] | recorded[i + 1] << 8));
            if (sample > 3276 || sample < -3276) {
                // i is a byte offset, and the whole-number division finds its frame whichever
                // channel was loud. In 16-bit stereo at 48000 Hz, offset 96002 is frame 24000, or
                // 0.500 s.
                std::printf("sound from: %.3f s\n", double(i / frameBytes) / format.sampleRate);
                break;
            }
        }
        std::printf("capture timeline: %s\n", CaptureTimeline(recorded, format, started).c_str());
        // The level of the last second, as a call's converged state shows it.
        const size_t tail = std::min(recorded.size() / 2, size_t(format.sampleRate) * format.channels);
        // Starts just above zero so that digital silence does not ask for the logarithm of 0. It
        // prints as a very low level instead, about -249.8 dBFS over 96000 samples.
        double energy = 1e-20;
        for (size_t i = recorded.size() / 2 - tail; i < recorded.size() / 2; ++i) {
            const double sample = int16_t(USHORT(recorded[2 * i] | recorded[2 * i + 1] << 8)) / 32768.0;
            energy += sample * sample;
        }
        if (tail > 0) {
            // Energy over count is the mean square, hence the factor 10 rather than 20. A sine of
            // amplitude 0.5 has a mean square of 0.125 and prints -9.0.
            std::printf("last second: %.1f dBFS\n", 10.0 * std::log10(energy / double(tail)));
        }
    }
    // Without a source file the channel count is 0 and cannot match, so nothing is compared. The
    // comparison is printed but leaves the exit code alone.
    if (sourceWav.format.sampleRate == format.sampleRate && sourceWav.format.channels == format.channels &&
        sourceWav.format.containerBits == format.containerBits) {
        PrintSourceMatch(recorded, sourceWav);
    }
    return result;
}

}  // namespace qhda
