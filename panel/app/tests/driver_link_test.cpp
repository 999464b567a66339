// The driver link against a scripted driver: each row's input and answer field, the texts of zero-byte
// answers, the error code of failed calls, the ways the device is found, and two threads sending at once.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "app/driver_link.h"
#include "kernel/io_device_node.h"
#include "kernel/io_manager.h"
#include "machine/machine.h"
#include "machine/testing/scripted_driver.h"
#include "private_interfaces.h"
#include "user/core/process.h"
#include "user/core/process_table.h"
#include "sim/thread.h"
#include "user/core/win32.h"
#include "user/com/objbase.h"

namespace {

// One byte of the link's SRS block as the driver sees it.
BYTE SrsByte(const orv::DriverLink& link, size_t at) { return reinterpret_cast<const BYTE*>(&link.SrsParameters)[at]; }

using orv::DriverLink;
using namespace qhda;

struct ScriptedNotebook {
    explicit ScriptedNotebook(std::vector<std::pair<GUID, std::u16string>> interfaces,
                              std::vector<std::u16string> links = {})
    {
        config.function.service = sim::kScriptedService;
        machine = std::make_unique<sim::Machine>(config);
        machine->Catalog().AddDriver(sim::kScriptedModule, sim::ScriptedDriverEntry);
        for (auto& [guid, reference] : interfaces) {
            Script().AddInterface(guid, reference);
        }
        for (auto& link : links) {
            Script().AddLink(link);
        }
        std::string error;
        booted = machine->Boot(&error);
        EXPECT_TRUE(booted) << error;
        process = &machine->Processes().Create({ .imageName = u"OrvPanel.exe" });
    }
    sim::DriverScript& Script() { return machine->Ctx().Service<sim::DriverScript>(); }
    std::u16string InstanceId() { return machine->Io().Node(machine->FunctionNode())->instanceId; }

    sim::MachineConfig config;
    std::unique_ptr<sim::Machine> machine;
    sim::Process* process = nullptr;
    bool booted = false;
};

std::vector<BYTE> Word(ULONG w) { return { BYTE(w), BYTE(w >> 8), BYTE(w >> 16), BYTE(w >> 24) }; }

ScriptedNotebook OrvenzaNotebook()
{
    return ScriptedNotebook({ { QtraOrvenzaInterfaceGuid, kQtraOrvenzaReference } });
}

// What the panel sends and where the answer lands, written out from the request list the driver serves.
enum class Sent { Nothing, Zero, Field, Event, Srs };
struct Row {
    ULONG code;
    Sent input;
    ULONG DriverLink::* inputField;
    ULONG DriverLink::* answerField;    // null: nothing kept (scratch or no output), or the SRS block
    bool srsAnswer;
    std::u16string text;                // empty: succeeds whenever the call does
};
const Row kRows[] = {
    { IOCTL_ECHOMERE_GET_EQ_VERSION, Sent::Field, &DriverLink::EqVersionArgument, &DriverLink::EqVersion, false, u"Error get EQ version from driver!" },
    { IOCTL_ECHOMERE_REGISTER_SOUND_EVENT, Sent::Event, nullptr, nullptr, false, u"Error Register Sound Event!" },
    { IOCTL_ECHOMERE_SIGNAL_EVENT, Sent::Nothing, nullptr, nullptr, false, u"Error Signal Echomere Event!" },
    { IOCTL_ECHOMERE_QUERY_AUDIO_EVENT, Sent::Zero, nullptr, &DriverLink::AudioEventCode, false, u"Error Echomere Query Audio Event!" },
    { IOCTL_ECHOMERE_SET_JACK_CONFIG, Sent::Field, &DriverLink::JackConfig, nullptr, false, u"Error Echomere Set Jack Config!" },
    { IOCTL_ECHOMERE_QUERY_NUMBER_OF_JACKS, Sent::Zero, nullptr, &DriverLink::NumberOfJacks, false, u"Error Echomere Query Number of Jacks!" },
    { IOCTL_ECHOMERE_QUERY_CODEC_MODEL, Sent::Zero, nullptr, &DriverLink::CodecModelId, false, u"Error Echomere Query Codec Model!" },
    { IOCTL_ECHOMERE_SET_MIC_NOISE_REDUCTION, Sent::Field, &DriverLink::MicNoiseReduction, nullptr, false, u"Error Echomere Set Mic Noise Reduction!" },
    { IOCTL_ECHOMERE_SET_ECHO_CANCELLATION, Sent::Field, &DriverLink::EchoCancellation, nullptr, false, u"Error Echomere Set Echo Cancellation!" },
    { IOCTL_ECHOMERE_SET_SPEAKER_NR, Sent::Field, &DriverLink::SpeakerNoiseReduction, nullptr, false, u"Error Echomere Set Speaker NR!" },
    { IOCTL_ECHOMERE_SET_BEAM_FORMING, Sent::Field, &DriverLink::BeamForming, nullptr, false, u"Error Echomere Set Beam Forming!" },
    { IOCTL_ECHOMERE_SET_DSR_INFO, Sent::Field, &DriverLink::DsrInfo, nullptr, false, u"Error set DSR info to driver!" },
    { IOCTL_ECHOMERE_GET_SRS_PARAMETERS, Sent::Zero, nullptr, nullptr, true, u"Error talk driver IOCTL_ECHOMERE_GET_SRS_PARAMETERS Get data!" },
    { IOCTL_ECHOMERE_SET_SRS_PARAMETERS, Sent::Srs, nullptr, nullptr, false, u"Error IOCTL_ECHOMERE_SET_SRS_PARAMETERS info to driver!" },
    { IOCTL_ECHOMERE_GET_MIC_NOISE_REDUCTION, Sent::Zero, nullptr, &DriverLink::MicNoiseReduction, false, u"Error Echomere Get Mic Noise Reduction!" },
    { IOCTL_ECHOMERE_GET_ECHO_CANCELLATION, Sent::Zero, nullptr, &DriverLink::EchoCancellation, false, u"Error Echomere Get Echo Cancellation!" },
    { IOCTL_ECHOMERE_GET_SPEAKER_NR, Sent::Zero, nullptr, &DriverLink::SpeakerNoiseReduction, false, u"Error Echomere Get Speaker NR!" },
    { IOCTL_ECHOMERE_GET_BEAM_FORMING, Sent::Zero, nullptr, &DriverLink::BeamForming, false, u"Error Echomere Get Beam Forming!" },
    { IOCTL_ECHOMERE_GET_APO_SETTINGS, Sent::Zero, nullptr, &DriverLink::ApoSettings, false, u"Error Getting APO settings!" },
    { IOCTL_ECHOMERE_SET_EQ_PROFILE, Sent::Field, &DriverLink::EqProfileWord, nullptr, false, u"Error Echomere Set Orvenza EQ Profile!" },
    { IOCTL_ECHOMERE_GET_EQ_PROFILE, Sent::Zero, nullptr, &DriverLink::EqProfileWord, false, u"Error Echomere Get Orvenza EQ Profile!" },
    { IOCTL_ECHOMERE_GET_DSR_INFO, Sent::Zero, nullptr, &DriverLink::DsrInfo, false, u"Error get DSR info to driver!" },
    { IOCTL_ECHOMERE_QUERY_DEVICE_STATUS, Sent::Zero, nullptr, &DriverLink::DeviceStatus, false, u"Error Echomere Query Device Status!" },
    { IOCTL_ECHOMERE_SET_DOLBY_SETTING, Sent::Field, &DriverLink::DolbySetting, nullptr, false, u"Error Echomere Set Dolby Setting!" },
    { IOCTL_ECHOMERE_GET_DOLBY_SETTING, Sent::Zero, nullptr, &DriverLink::DolbySetting, false, u"Error Echomere Get Dolby Setting!" },
    { IOCTL_ECHOMERE_SET_NIGHTMODE_SETTING, Sent::Field, &DriverLink::NightModeSetting, nullptr, false, u"Error Echomere Set NightMode Setting!" },
    { IOCTL_ECHOMERE_GET_NIGHTMODE_SETTING, Sent::Zero, nullptr, &DriverLink::NightModeSetting, false, u"Error Echomere Get NightMode Setting!" },
    { IOCTL_ECHOMERE_GET_RESET_DEFAULTS_SETTING, Sent::Zero, nullptr, &DriverLink::ResetDefaultsWord, false, u"Error Echomere GetResetDefaults Setting!" },
    { IOCTL_ECHOMERE_GET_JACK_CONFIG, Sent::Zero, nullptr, &DriverLink::JackConfigAnswer, false, u"Error Echomere GetJackConfig " },
    { IOCTL_ECHOMERE_RESET_JACK_CONFIG, Sent::Zero, nullptr, nullptr, false, u"Error Echomere ResetJackConfig " },
    { IOCTL_ECHOMERE_HIDE_JACK_CONFIG, Sent::Field, &DriverLink::HideJackConfig, nullptr, false, u"Error Echomere HideJackConfig " },
    { IOCTL_ECHOMERE_GET_JACK_COLORS, Sent::Zero, nullptr, &DriverLink::JackColors, false, u"Error Echomere GetJackColors " },
    { IOCTL_ECHOMERE_SET_GSMARK_LIMITER, Sent::Field, &DriverLink::GsMarkLimiter, nullptr, false, u"" },
    { IOCTL_ECHOMERE_SET_JACK_CONFIG_BUSY, Sent::Field, &DriverLink::JackConfigBusy, nullptr, false, u"Error Echomere Set Jack Config!" },
    { IOCTL_ECHOMERE_SET_MIC_ENHANCEMENT_MODE, Sent::Field, &DriverLink::MicEnhancementMode, nullptr, false, u"" },
};

std::string Hex(ULONG code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", unsigned(code));
    return text;
}

TEST(DriverLink, ItsTableHoldsExactlyTheRequestsThePanelSends)
{
    ASSERT_EQ(DriverLink::Requests().size(), std::size(kRows));
    for (size_t i = 0; i < std::size(kRows); ++i) {
        EXPECT_EQ(DriverLink::Requests()[i].code, kRows[i].code) << i;
        const char16_t* text = DriverLink::Requests()[i].zeroByteText;
        EXPECT_EQ(std::u16string(text ? text : u""), kRows[i].text) << Hex(kRows[i].code);
    }
    // The values the panel is built with, whatever the header's names say.
    EXPECT_EQ(IOCTL_ECHOMERE_GET_EQ_VERSION, 0x22043Cu);
    EXPECT_EQ(IOCTL_ECHOMERE_SIGNAL_EVENT, 0x220463u);
    EXPECT_EQ(IOCTL_ECHOMERE_GET_EQ_PROFILE, 0x220514u);
    EXPECT_EQ(IOCTL_ECHOMERE_SET_MIC_ENHANCEMENT_MODE, 0x220648u);
}

TEST(DriverLink, EachRowSendsItsInputAndKeepsItsAnswerOnlyOnSuccess)
{
    ScriptedNotebook n = OrvenzaNotebook();
    sim::ProcessScope scope(*n.process);
    DriverLink link;
    ASSERT_TRUE(link.OpenDevice());
    link.EventHandle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::memset(&link.SrsParameters, 0x5A, sizeof link.SrsParameters);

    for (const Row& row : kRows) {
        SCOPED_TRACE(Hex(row.code));
        const ULONG marker = 0x1000 + row.code;
        if (row.inputField) {
            link.*row.inputField = marker;
        }
        std::vector<BYTE> reply = Word(0xA0000000 | row.code);
        if (row.srsAnswer) {
            reply.assign(116, 0xC3);
        }
        // The signal has no buffers: the driver's Information alone makes it a success.
        n.Script().SetReply(row.code, { .status = STATUS_SUCCESS, .data = reply,
                                        .information = row.input == Sent::Nothing ? std::optional<ULONG_PTR>(1) : std::nullopt });
        const size_t before = n.Script().Requests().size();
        EXPECT_TRUE(link.SendRequest(row.code));
        const std::vector<sim::ScriptedRequest> log = n.Script().Requests();
        ASSERT_EQ(log.size(), before + 1);
        const sim::ScriptedRequest& sent = log.back();
        EXPECT_EQ(sent.code, row.code);
        switch (row.input) {
        case Sent::Nothing: EXPECT_TRUE(sent.input.empty()); break;
        case Sent::Zero: EXPECT_EQ(sent.input, Word(0)); break;
        case Sent::Field: EXPECT_EQ(sent.input, Word(marker)); break;
        case Sent::Event: EXPECT_EQ(sent.input, Word(ULONG(reinterpret_cast<uintptr_t>(link.EventHandle)))); break;
        case Sent::Srs: EXPECT_EQ(sent.input, std::vector<BYTE>(116, 0x5A)); break;
        }
        EXPECT_EQ(sent.outputLength, row.input == Sent::Nothing ? 0u : row.srsAnswer ? 116u : 4u);
        if (row.answerField) {
            EXPECT_EQ(link.*row.answerField, 0xA0000000 | row.code);
        }
        if (row.srsAnswer) {
            EXPECT_EQ(SrsByte(link, 0), 0xC3);
            EXPECT_EQ(SrsByte(link, 115), 0xC3);
            std::memset(&link.SrsParameters, 0x5A, sizeof link.SrsParameters);
        }

        // A zero-byte answer: the row's text, or success for the two rows that need none.
        n.Script().SetReply(row.code, { .status = STATUS_SUCCESS, .data = Word(0xBAD), .information = 0 });
        link.ErrorText = u"earlier";
        EXPECT_EQ(link.SendRequest(row.code), row.text.empty());
        EXPECT_EQ(link.ErrorText, row.text.empty() ? u"earlier" : row.text);
        // A failed call: its code, the answer kept.
        n.Script().SetReply(row.code, { .status = STATUS_INVALID_PARAMETER, .data = Word(0xBAD) });
        EXPECT_FALSE(link.SendRequest(row.code));
        EXPECT_TRUE(link.HasLastError());
        EXPECT_EQ(link.GetLastErrorCode(), DWORD(ERROR_INVALID_PARAMETER));
        if (row.answerField) {
            EXPECT_EQ(link.*row.answerField, 0xA0000000 | row.code);
        }
        if (row.srsAnswer) {
            EXPECT_EQ(SrsByte(link, 0), 0x5A);
        }
    }
}

TEST(DriverLink, CodesOutsideTheTableAndAClosedDeviceSendNothingAndStoreNothing)
{
    ScriptedNotebook n = OrvenzaNotebook();
    sim::ProcessScope scope(*n.process);
    DriverLink link;
    EXPECT_FALSE(link.SendRequest(IOCTL_ECHOMERE_GET_EQ_PROFILE));      // never opened
    ASSERT_TRUE(link.OpenDevice());
    link.ErrorText = u"kept";
    for (ULONG code : { 0x220430u, 0x220434u, 0x220438u, 0x220448u, 0x220458u, IOCTL_ECHOMERE_PING, 0u }) {
        n.Script().SetReply(code, { .data = Word(1) });
        EXPECT_FALSE(link.SendRequest(code)) << Hex(code);
    }
    EXPECT_TRUE(link.CloseDevice());
    EXPECT_EQ(link.DeviceHandle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(link.EventHandle, INVALID_HANDLE_VALUE);
    n.Script().SetReply(IOCTL_ECHOMERE_QUERY_NUMBER_OF_JACKS, { .data = Word(2) });
    EXPECT_FALSE(link.SendRequest(IOCTL_ECHOMERE_QUERY_NUMBER_OF_JACKS));
    EXPECT_TRUE(n.Script().Requests().empty());
    EXPECT_FALSE(link.HasLastError());
    EXPECT_EQ(link.ErrorText, u"kept");
    EXPECT_EQ(link.NumberOfJacks, 0x3F3F3E00u);
    EXPECT_EQ(link.EqVersionArgument, 1u);
}

TEST(DriverLink, TheLogShowsTheLatestFailureAsTheSystemTextOrTheRowsText)
{
    ScriptedNotebook n = OrvenzaNotebook();
    sim::ProcessScope scope(*n.process);
    DriverLink link;
    ASSERT_TRUE(link.OpenDevice());
    n.Script().SetReply(IOCTL_ECHOMERE_GET_DOLBY_SETTING, { .status = STATUS_INVALID_PARAMETER });
    EXPECT_FALSE(link.SendRequest(IOCTL_ECHOMERE_GET_DOLBY_SETTING));
    WCHAR system[1024];
    ASSERT_NE(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_INVALID_PARAMETER, 0, system, 1024, nullptr), 0u);
    EXPECT_EQ(link.LogText(), system);
    WCHAR small[5];
    EXPECT_EQ(std::u16string(link.FormatLastError(small, 5)), std::u16string(system).substr(0, 4));

    // A zero-byte failure after it: its own text, not the older code's; the code itself stays.
    n.Script().SetReply(IOCTL_ECHOMERE_GET_JACK_COLORS, { .data = Word(1), .information = 0 });
    EXPECT_FALSE(link.SendRequest(IOCTL_ECHOMERE_GET_JACK_COLORS));
    EXPECT_FALSE(link.HasLastError());
    EXPECT_EQ(link.GetLastErrorCode(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(link.LogText(), u"Error Echomere GetJackColors ");

    link.LastErrorCode = 0xFFFF7777;        // a code the system has no text for
    EXPECT_EQ(std::u16string(link.FormatLastError(system, 1024)), u"");
}

TEST(DriverLink, OpensTheFirstOpenableLegacyPathWithoutSharing)
{
    ScriptedNotebook n({}, { u"\\DosDevices\\MERIDIANB", u"\\DosDevices\\VESPRANO" });
    sim::ProcessScope scope(*n.process);
    DriverLink link;
    ASSERT_TRUE(link.OpenDevice());
    EXPECT_EQ(link.PanelDevicePath, u"\\\\.\\MERIDIANB");
    EXPECT_FALSE(link.IsInterfaceDevice());
    EXPECT_TRUE(link.InterfaceDeviceIds.empty());

    link.EventHandle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const HANDLE oldEvent = link.EventHandle;
    ASSERT_TRUE(link.ReopenDevice());
    EXPECT_EQ(link.PanelDevicePath, u"\\\\.\\MERIDIANB");
    EXPECT_NE(link.EventHandle, INVALID_HANDLE_VALUE);
    EXPECT_NE(link.EventHandle, oldEvent);
}

TEST(DriverLink, NothingToOpenLeavesThePathEmpty)
{
    ScriptedNotebook n({});
    sim::ProcessScope scope(*n.process);
    DriverLink link;
    EXPECT_FALSE(link.OpenDevice());
    EXPECT_EQ(link.DeviceHandle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(link.PanelDevicePath.empty());
    EXPECT_FALSE(link.IsInterfaceDevice());
    // A reopen that finds nothing still makes the new event.
    EXPECT_FALSE(link.ReopenDevice());
    EXPECT_NE(link.EventHandle, INVALID_HANDLE_VALUE);
}

TEST(DriverLink, TheInterfaceRouteNamesThePathPelorinAndGathersTheInstanceIds)
{
    for (const auto& [guid, reference] : { std::pair { QtraOrvenzaInterfaceGuid, kQtraOrvenzaReference },
                                           std::pair { QtraPelorinInterfaceGuid, kQtraPelorinReference } }) {
        ScriptedNotebook n({ { guid, reference } });
        sim::ProcessScope scope(*n.process);
        DriverLink link;
        ASSERT_TRUE(link.OpenDevice());
        EXPECT_EQ(link.PanelDevicePath, u"PELORIN");
        EXPECT_TRUE(link.IsInterfaceDevice());
        EXPECT_EQ(link.OpenedInterfaceClass, guid);
        EXPECT_EQ(link.InterfaceDeviceIds, n.InstanceId());
        // Each reopen appends the IDs once more.
        ASSERT_TRUE(link.ReopenDevice());
        EXPECT_EQ(link.InterfaceDeviceIds, n.InstanceId() + n.InstanceId());
        EXPECT_EQ(link.OpenedInterfaceClass, guid);
    }
}

TEST(DriverLink, ReopenPrefersTheOrvenzaClassAsTheFirstOpenDid)
{
    ScriptedNotebook n({ { QtraPelorinInterfaceGuid, kQtraPelorinReference }, { QtraOrvenzaInterfaceGuid, kQtraOrvenzaReference } });
    sim::ProcessScope scope(*n.process);
    DriverLink link;
    ASSERT_TRUE(link.OpenDevice());
    EXPECT_EQ(link.OpenedInterfaceClass, QtraOrvenzaInterfaceGuid);
    ASSERT_TRUE(link.ReopenDevice());
    EXPECT_EQ(link.OpenedInterfaceClass, QtraOrvenzaInterfaceGuid);
    n.Script().SetReply(IOCTL_ECHOMERE_GET_EQ_PROFILE, { .data = Word(7) });
    EXPECT_TRUE(link.SendRequest(IOCTL_ECHOMERE_GET_EQ_PROFILE));
    ASSERT_FALSE(n.Script().Requests().empty());
    EXPECT_NE(n.Script().Requests().back().fileName.find(kQtraOrvenzaReference), std::u16string::npos);
}

TEST(DriverLink, TheConstructorEntersTheThreadsApartment)
{
    ScriptedNotebook n = OrvenzaNotebook();
    sim::ProcessScope scope(*n.process);
    DriverLink link;
    EXPECT_EQ(CoInitialize(nullptr), 1);          // S_FALSE: the link entered the apartment already
    CoUninitialize();
}

TEST(DriverLink, TwoSendersAndALoggerShareTheErrorFields)
{
    ScriptedNotebook n = OrvenzaNotebook();
    sim::ProcessScope scope(*n.process);
    DriverLink link;
    ASSERT_TRUE(link.OpenDevice());
    n.Script().SetReply(IOCTL_ECHOMERE_QUERY_DEVICE_STATUS, { .data = Word(1), .information = 0 });
    n.Script().SetReply(IOCTL_ECHOMERE_GET_DOLBY_SETTING, { .status = STATUS_INVALID_PARAMETER });
    auto sender = [&](ULONG code) {
        sim::AttachThread attach(n.machine->Ctx(), "sender");
        sim::ProcessScope inner(*n.process);
        for (int i = 0; i < 200; ++i) {
            EXPECT_FALSE(link.SendRequest(code));
        }
    };
    std::thread a(sender, IOCTL_ECHOMERE_QUERY_DEVICE_STATUS);
    std::thread b(sender, IOCTL_ECHOMERE_GET_DOLBY_SETTING);
    std::thread logger([&] {
        sim::AttachThread attach(n.machine->Ctx(), "logger");
        sim::ProcessScope inner(*n.process);
        for (int i = 0; i < 200; ++i) {
            const std::u16string text = link.LogText();
            EXPECT_TRUE(text.empty() || text == u"Error Echomere Query Device Status!" || text.find(u"\r\n") != std::u16string::npos);
        }
    });
    a.join();
    b.join();
    logger.join();
    EXPECT_EQ(n.Script().Requests().size(), 400u);
}

}  // namespace
