#include "machine/test_sound_command.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/command_options.h"
#include "machine/run_findings.h"
#include "app/test_sample_player.h"
#include "hdaudio/hda_controller.h"
#include "hdaudio/wav_file.h"
#include "machine/capture_sink.h"
#include "machine/codec_loader.h"
#include "machine/machine.h"
#include "machine/qhda64_boot.h"
#include "machine/wav_compare.h"
#include "registry/machine_registry.h"
#include "sim/verifier.h"
#include "user/audio/audio_client.h"
#include "user/audio/audio_service.h"
#include "user/audio/endpoint_registry.h"
#include "user/core/process.h"
#include "user/core/process_table.h"
#include "user/core/system_info.h"
#include "user/core/win32.h"
#include "user/files/file_system.h"

namespace qhda {
namespace {

constexpr const char* kUsage =
    "usage: qhda-sim testsound WAVFILE [--windows V] [--seconds S] [--id N] [--setting KEY\\NAME=NUMBER]...\n"
    "                         [--out OUT.wav]\n"
    "  plays WAVFILE with the control panel's test-sample player on a kind-1 notebook with QHDA64\n"
    "  --windows V   the Windows release (default vista)\n"
    "  --seconds S   virtual seconds before the player is stopped (default 10)\n"
    "  --id N        the endpoint identifier the player looks for (default 16, which the command puts on\n"
    "                \"Speakers\" as the package's installation does)\n"
    "  --setting     a REG_DWORD stored under the driver's software key before boot, e.g.\n"
    "                GlobalSettings\\SpdifOut\\ExternalSpdifReceiverSupportedSampleRates48000=1\n"
    "  --out F       saves what the analog device played as a WAV file\n";

constexpr char16_t kMediaFolder[] = u"C:\\Windows\\Media";
constexpr char16_t kSoundPath[] = u"C:\\Windows\\Media\\testsound.wav";
constexpr char16_t kIdentifierProperty[] = u"{a4a2c5a8-d979-4939-b4d5-aa85d6f08162},0";
constexpr DWORD kSpeakersId = 16;

struct Options {
    std::string wav;
    sim::WindowsRelease windows = sim::WindowsRelease::Vista;
    double seconds = 10;
    unsigned long id = kSpeakersId;
    std::vector<DriverSetting> settings;
    std::string out;
};

[[noreturn]] void Usage(const std::string& problem)
{
    std::fprintf(stderr, "qhda-sim testsound: %s\n%s", problem.c_str(), kUsage);
    std::exit(2);
}

Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            std::printf("%s", kUsage);
            std::exit(0);
        }
        if (arg.empty() || arg[0] != '-') {
            if (!o.wav.empty()) {
                Usage("one WAV file only");
            }
            o.wav = arg;
            continue;
        }
        if (i + 1 >= argc) {
            Usage(std::string(arg) + " needs a value");
        }
        const std::string value = argv[++i];
        char* end = nullptr;
        if (arg == "--windows") {
            o.windows = WindowsReleaseOrUsage(value, Usage);
        } else if (arg == "--seconds") {
            o.seconds = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(o.seconds > 0 && o.seconds <= 3600)) {
                Usage("--seconds takes a number above 0, at most 3600");
            }
        } else if (arg == "--id") {
            o.id = std::strtoul(value.c_str(), &end, 0);
            if (value.empty() || *end != '\0' || value[0] == '-') {
                Usage("--id takes a number, not '" + value + "'");
            }
        } else if (arg == "--setting") {
            const std::optional<DriverSetting> setting = ParseDriverSetting(value);
            if (!setting) {
                Usage("--setting takes KEY\\NAME=NUMBER with a number from 0 to 0xFFFFFFFF");
            }
            o.settings.push_back(*setting);
        } else if (arg == "--out") {
            o.out = value;
        } else {
            Usage("unknown option '" + std::string(arg) + "'");
        }
    }
    if (o.wav.empty()) {
        Usage("testsound needs a WAV file");
    }
    return o;
}

std::string AnswerText(HRESULT hr)
{
    if (hr == S_OK) {
        return "S_OK (the file's own format)";
    }
    if (hr == S_FALSE) {
        return "S_FALSE (converted to the mix format)";
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(hr));
    return text;
}

// Every shared-mode client the player makes, kept for the report.
struct ClientRecord {
    // Before the panel's process ends: a program's objects do not outlive it.
    void ReleaseAll()
    {
        std::lock_guard guard(lock);
        for (sim::AudioClient* c : clients) {
            c->Release();
        }
        clients.clear();
    }
    std::mutex lock;
    std::vector<sim::AudioClient*> clients;
};

void PutIdentifier(sim::Machine& machine, DWORD id)
{
    for (const sim::AudioEndpoint& e : machine.Ctx().Service<sim::AudioService>().Devices().endpoints) {
        if (e.path.flow == sim::AudioFlow::Render && e.path.name == u"Speakers") {
            machine.Registry().PutValue(sim::EndpointKey(e.path.flow, e.guid) + u"\\Properties", kIdentifierProperty,
                                        REG_DWORD, { reinterpret_cast<const BYTE*>(&id), 4 });
        }
    }
}

// Plays the file through the panel's player in a program's process; answers how long Stop took and
// whether the play thread ended.
bool PlayInPanelProcess(sim::Machine& machine, const Options& options, DWORD* stopMs)
{
    sim::Process& process = machine.Processes().Create({ .imageName = u"OrvPanel.exe" });
    sim::ProcessScope scope(process);
    HANDLE initLock = CreateEventW(nullptr, TRUE, FALSE, u"InitLock");
    bool ended = false;
    {
        orv::TestSamplePlayer player;
        player.Start(options.id, kSoundPath);
        Sleep(DWORD(options.seconds * 1000 + 0.5));
        const DWORD before = GetTickCount();
        player.Stop();
        *stopMs = GetTickCount() - before;
        ended = WaitForSingleObject(initLock, 0) == WAIT_OBJECT_0;
    }
    CloseHandle(initLock);
    return ended;
}

}  // namespace

int RunTestSound(int argc, char** argv)
{
    const Options options = Parse(argc, argv);
    sim::WavReadResult file = sim::ReadWavFile(options.wav);
    if (!file.Ok()) {
        std::fprintf(stderr, "qhda-sim: %s: %s\n", options.wav.c_str(), file.error.c_str());
        return 1;
    }
    std::vector<BYTE> bytes;
    if (FILE* f = std::fopen(options.wav.c_str(), "rb")) {
        BYTE chunk[65536];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        std::fclose(f);
    }

    auto sink = std::make_shared<CaptureSink>(options.out);
    sim::MachineConfig config;
    config.windows = options.windows;
    config.codecFile = std::string(QHDA_CODEC_DIR) + "/kind1.codec";
    config.codecLoader = [sink](sim::Context& context, const std::string& path, sim::FunctionDeviceConfig* function,
                                std::string* error) {
        if (!sim::StandardCodecLoader()(context, path, function, error)) {
            return false;
        }
        // The analog device is the first render engine allocated; the digital output mirrors it elsewhere.
        context.Service<sim::HdaController>().SetFirstRenderSink(sink);
        return true;
    };
    UseQhda64(config);
    sim::Machine machine(config);
    sink->SetClock(&machine.Ctx().Scheduler());
    AddQhda64Module(machine);
    if (!StoreDriverSettings(machine, options.settings)) {
        return 1;
    }
    std::string error;
    if (!machine.Boot(&error)) {
        std::fprintf(stderr, "qhda-sim: %s\n", error.c_str());
        return 1;
    }
    sim::FileSystem& files = machine.Ctx().Service<sim::FileSystem>();
    files.CreateDirectories(kMediaFolder);
    if (files.WriteAll(kSoundPath, bytes) != ERROR_SUCCESS) {
        std::fprintf(stderr, "qhda-sim: cannot put the file into the notebook\n");
        machine.Shutdown();
        return 1;
    }
    PutIdentifier(machine, kSpeakersId);
    auto record = std::make_shared<ClientRecord>();
    machine.Ctx().Service<sim::AudioService>().SetClientScript([record](sim::AudioClient& client, std::string_view call) {
        if (call == "Initialize") {
            std::lock_guard lock(record->lock);
            client.AddRef();
            record->clients.push_back(&client);
        }
        return S_OK;
    });

    DWORD stopMs = 0;
    const bool ended = PlayInPanelProcess(machine, options, &stopMs);
    int result = ended ? 0 : 1;
    {
        std::lock_guard lock(record->lock);
        if (record->clients.empty()) {
            std::printf("engine: no client (no endpoint carries identifier %lu, or the file is refused)\n", options.id);
            result = 1;
        }
        for (sim::AudioClient* client : record->clients) {
            const std::vector<HRESULT> answers = client->FormatAnswers();
            const sim::SampleFormat f = client->Format();
            std::printf("engine: %s; client %u-bit %s, %u channels, %lu Hz\n",
                        answers.empty() ? "not asked" : AnswerText(answers.front()).c_str(), unsigned(f.bits),
                        f.isFloat ? "float" : "PCM", unsigned(f.channels), static_cast<unsigned long>(f.rate));
        }
    }
    const ULONG rate = sink->DeviceRate(2, 16);
    std::printf("wave stream: %lu Hz\n", static_cast<unsigned long>(rate));
    std::printf("render DMA: %s\n", sink->Timeline().c_str());
    if (rate != 0) {
        const SoundMeasure measure = MeasureSound(sink->Frames(2, rate, 16), 2, rate);
        std::printf("sound: %.3f s at %.1f Hz\n", measure.seconds, measure.frequency);
    }
    std::printf("stop: %lu ms%s\n", static_cast<unsigned long>(stopMs), ended ? "" : ", the play thread still runs");
    record->ReleaseAll();
    machine.Shutdown();
    if (PrintVerifierFindings(machine)) {
        result = 1;
    }
    sink->Close();
    if (sink->Failed()) {
        std::fprintf(stderr, "qhda-sim: cannot write %s\n", options.out.c_str());
        result = 1;
    } else if (!options.out.empty()) {
        std::printf("saved: %s\n", options.out.c_str());
    }
    return result;
}

}  // namespace qhda
