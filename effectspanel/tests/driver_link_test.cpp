// The panel's effect-state access against a scripted driver: which device it opens on each platform, the
// words and records it sends, what it keeps between requests, and that every request closes its handle.
#include <gtest/gtest.h>

#include <cstring>

#include "effects_panel_driver_link.h"
#include "machine/machine.h"
#include "machine/testing/scripted_driver.h"
#include "private_interfaces.h"
#include "test_render_device.h"
#include "user/audio/effects_component.h"
#include "user/com/objbase.h"
#include "user/core/process_table.h"

namespace {

using qhda::EndpointEffectRecord;
constexpr std::u16string_view kSpeakers = u"{0.0.0.00000000}.{3e1f9a52-55c0-4b6b-a2d1-5f0e7a8c1d42}";

// A default endpoint of the test's choosing (none when the ID is empty).
class FixedEndpoint : public DefaultEndpoint {
public:
    std::u16string id { kSpeakers };
    BOOL GetDefaultEndpointId(LPWSTR* out) override
    {
        *out = nullptr;
        if (id.empty()) {
            return FALSE;
        }
        *out = static_cast<LPWSTR>(CoTaskMemAlloc((id.size() + 1) * sizeof(WCHAR)));
        std::memcpy(*out, id.c_str(), (id.size() + 1) * sizeof(WCHAR));
        return TRUE;
    }
};

struct MachineSetup {
    sim::WindowsRelease windows;
    bool effectsInterface = false;
    bool pelorin = false;
    const char16_t* link = nullptr;            // a legacy name, "\DosDevices\NAME"
    bool component = false;                    // the machine's own effects component (Vista on)
};

class DriverLinkTest : public ::testing::Test {
protected:
    std::unique_ptr<sim::Machine> machine;
    std::unique_ptr<sim::ProcessScope> scope;
    sim::Process* process = nullptr;
    FixedEndpoint endpoint;

    sim::DriverScript& Script() { return machine->Ctx().Service<sim::DriverScript>(); }
    void Boot(const MachineSetup& s, std::vector<std::pair<ULONG, sim::ScriptedReply>> replies)
    {
        scope.reset();
        machine.reset();
        sim::MachineConfig config;
        config.windows = s.windows;
        config.function.service = sim::kScriptedService;
        config.effectsComponent = s.component;
        machine = std::make_unique<sim::Machine>(config);
        machine->Catalog().AddDriver(sim::kScriptedModule, sim::ScriptedDriverEntry);
        if (s.effectsInterface) {
            Script().AddInterface(qhda::QtraEffectsInterfaceGuid, u"Effects");
        }
        if (s.pelorin) {
            Script().AddInterface(qhda::QtraPelorinInterfaceGuid, qhda::kQtraPelorinReference);
        }
        if (s.link) {
            Script().AddLink(s.link);
        }
        for (auto& [code, reply] : replies) {
            Script().SetReply(code, reply);
        }
        std::string error;
        ASSERT_TRUE(machine->Boot(&error)) << error;
        process = &machine->Processes().Create({});
        scope = std::make_unique<sim::ProcessScope>(*process);
    }
    void TearDown() override
    {
        scope.reset();
    }
    static std::vector<BYTE> Bytes(const EndpointEffectRecord& r)
    {
        const BYTE* p = reinterpret_cast<const BYTE*>(&r);
        return { p, p + sizeof r };
    }
    static ULONG At(const std::vector<BYTE>& bytes, size_t offset)
    {
        ULONG v = 0;
        std::memcpy(&v, &bytes[offset], 4);
        return v;
    }
};

// Before Vista: the Pelorin interface, one word each way; a refused write is now reported.
TEST_F(DriverLinkTest, BeforeVistaTheWordTravelsThroughThePelorinInterface)
{
    Boot({ .windows = sim::WindowsRelease::Xp, .pelorin = true },
         { { qhda::IOCTL_ECHOMERE_GET_DOLBY_SETTING, { .data = { 10, 0, 0, 0 } } } });
    EffectsPanelDriverLink link(endpoint, false);
    const size_t handles = process->Handles().Count();
    DWORD word = 0;
    ASSERT_EQ(link.GetDolbySetting(&word), S_OK);
    EXPECT_EQ(word, 10u);
    EXPECT_EQ(link.SetDolbySetting(2), E_FAIL);  // the script refuses the write
    EXPECT_TRUE(link.m_error);
    EXPECT_EQ(link.m_lastError, DWORD(ERROR_INVALID_FUNCTION));
    EXPECT_EQ(process->Handles().Count(), handles);   // closed after each request
    const auto requests = Script().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].fileName, u"\\QtraPelorinInterface");
    EXPECT_EQ(requests[0].outputLength, 4u);
    EXPECT_EQ(requests[1].code, qhda::IOCTL_ECHOMERE_SET_DOLBY_SETTING);
    EXPECT_EQ(requests[1].input, (std::vector<BYTE> { 2, 0, 0, 0 }));
}

// From Vista on: the get keys the record by the default endpoint's ID; the set sends the component's
// bytes back with the panel's fields written and offset 0 the kept ID's address.
TEST_F(DriverLinkTest, FromVistaTheRecordComesBackWithThePanelsFields)
{
    EndpointEffectRecord answer {};
    BYTE* raw = reinterpret_cast<BYTE*>(&answer);
    for (size_t i = 0; i < sizeof answer; ++i) {
        raw[i] = BYTE(0x40 + i);
    }
    answer.VirtualizerOn = 7;
    Boot({ .windows = sim::WindowsRelease::Vista, .effectsInterface = true },
         { { qhda::IOCTL_ECHOMERE_GET_ENDPOINT_EFFECT, { .data = Bytes(answer) } },
           { qhda::IOCTL_ECHOMERE_SET_ENDPOINT_EFFECT, {} } });
    EffectsPanelDriverLink link(endpoint, true);
    const size_t handles = process->Handles().Count();

    // A set before any get: zeros apart from the fields it writes.
    ASSERT_EQ(link.SetDolbySetting(2), S_OK);
    DWORD word = 0;
    ASSERT_EQ(link.GetDolbySetting(&word), S_OK);
    EXPECT_EQ(word, 2u);                         // offset 56 non-zero
    ASSERT_EQ(link.SetDolbySetting(8), S_OK);    // bypass has no field: everything off
    EXPECT_EQ(process->Handles().Count(), handles);

    const auto requests = Script().Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.fileName, u"\\Effects");
    }
    const std::vector<BYTE>& first = requests[0].input;
    ASSERT_EQ(first.size(), 112u);
    for (size_t i = 4; i < 112; ++i) {
        const bool field = i / 4 == 2 || i / 4 == 14;
        EXPECT_EQ(first[i], field && i % 4 == 0 ? 1 : 0) << "byte " << i;
    }
    const std::vector<BYTE>& get = requests[1].input;
    ASSERT_EQ(get.size(), 150u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(get.data())), kSpeakers);
    EXPECT_EQ(get[149], 0);
    EXPECT_EQ(requests[1].outputLength, 112u);

    const std::vector<BYTE>& set = requests[2].input;
    ASSERT_EQ(set.size(), 112u);
    EXPECT_EQ(At(set, 0), ULONG(reinterpret_cast<ULONG_PTR>(link.m_endpointId)));
    for (size_t offset : { 8, 16, 20, 48, 56 }) {
        EXPECT_EQ(At(set, offset), 0u) << "offset " << offset;
    }
    for (size_t i = 4; i < 112; ++i) {
        const size_t word4 = i / 4;
        if (word4 == 2 || word4 == 4 || word4 == 5 || word4 == 12 || word4 == 14) {
            continue;
        }
        EXPECT_EQ(set[i], raw[i]) << "byte " << i << " as the component gave it";
    }
}

// From Vista on a legacy driver name comes before the interface class; with neither, no default endpoint
// or an ID too long for the request, nothing is sent.
TEST_F(DriverLinkTest, FromVistaNothingIsSentWithoutADeviceOrAnEndpoint)
{
    struct Case {
        const char* what;
        MachineSetup setup;
        std::u16string id;
        HRESULT expect;
        size_t sent;
        const char16_t* fileName;
    };
    const Case kCases[] = {
        { "legacy name first", { sim::WindowsRelease::Seven, true, false, u"\\DosDevices\\MERIDIANB" },
          std::u16string(kSpeakers), S_OK, 1, u"" },
        { "no device", { sim::WindowsRelease::Seven, false, true, nullptr }, std::u16string(kSpeakers), E_FAIL, 0,
          nullptr },
        { "no default endpoint", { sim::WindowsRelease::Seven, true, false, nullptr }, u"", E_FAIL, 0, nullptr },
        { "ID over 74 characters", { sim::WindowsRelease::Seven, true, false, nullptr }, std::u16string(75, u'x'),
          E_FAIL, 0, nullptr },
        { "ID of 74 characters", { sim::WindowsRelease::Seven, true, false, nullptr }, std::u16string(74, u'x'),
          S_OK, 1, u"\\Effects" },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Boot(c.setup, { { qhda::IOCTL_ECHOMERE_GET_ENDPOINT_EFFECT, { .data = std::vector<BYTE>(112, 0) } } });
        FixedEndpoint fixed;                     // its kept ID belongs to this machine
        fixed.id = c.id;
        EffectsPanelDriverLink link(fixed, true);
        const size_t handles = process->Handles().Count();
        DWORD word = 99;
        EXPECT_EQ(link.GetDolbySetting(&word), c.expect);
        EXPECT_EQ(process->Handles().Count(), handles);
        const auto requests = Script().Requests();
        ASSERT_EQ(requests.size(), c.sent);
        if (c.sent) {
            EXPECT_EQ(requests[0].fileName, c.fileName);
            EXPECT_EQ(word, 0u);
        }
    }
}

// Against the machine's effects component, with two playback devices: the record follows the default
// endpoint, a set names the endpoint by the kept ID's address, and after the default moves only the new
// endpoint's record changes.
TEST_F(DriverLinkTest, TheComponentsRecordFollowsTheDefaultEndpoint)
{
    Boot({ .windows = sim::WindowsRelease::Vista, .component = true }, {});
    TestRenderDevice a(*machine, u"A");
    TestRenderDevice b(*machine, u"B");
    sim::EffectsComponent& component = machine->Ctx().Service<sim::EffectsComponent>();
    sim::AudioService& audio = machine->Ctx().Service<sim::AudioService>();
    audio.SetDefault(sim::AudioFlow::Render, a.endpoint);
    {
        DefaultEndpoint endpoints;
        endpoints.CreateEndpointEnumerator();
        ASSERT_TRUE(endpoints.HasEnumerator());
        EffectsPanelDriverLink link(endpoints, true);
        const size_t handles = process->Handles().Count();
        struct Step {
            const char* what;
            const std::u16string* makeDefault;   // null: the default stays
            std::optional<DWORD> set;            // unset: a get
            DWORD word;                          // what the get answers
            bool aOn, bOn;
        };
        const Step kSteps[] = {
            { "a first get", nullptr, std::nullopt, 0, false, false },
            { "on", nullptr, 2, 0, true, false },
            { "read back", nullptr, std::nullopt, 2, true, false },
            { "on, after the move", &b.endpoint, 2, 0, true, true },
            { "off", nullptr, 0, 0, true, false },
            { "bypass has no field", nullptr, 8, 0, true, false },
            { "back on A", &a.endpoint, std::nullopt, 2, true, false },
        };
        for (const Step& step : kSteps) {
            SCOPED_TRACE(step.what);
            if (step.makeDefault) {
                audio.SetDefault(sim::AudioFlow::Render, *step.makeDefault);
            }
            if (step.set) {
                EXPECT_EQ(link.SetDolbySetting(*step.set), S_OK);
            } else {
                DWORD word = 99;
                EXPECT_EQ(link.GetDolbySetting(&word), S_OK);
                EXPECT_EQ(word, step.word);
            }
            EXPECT_EQ(component.VirtualizerOn(a.endpoint), step.aOn);
            EXPECT_EQ(component.VirtualizerOn(b.endpoint), step.bOn);
        }
        EXPECT_FALSE(link.m_error);
        EXPECT_EQ(process->Handles().Count(), handles);
        const std::u16string* named[] = { &a.endpoint, &a.endpoint, &a.endpoint, &b.endpoint,
                                          &b.endpoint, &b.endpoint, &a.endpoint };
        const auto requests = component.Requests();
        ASSERT_EQ(requests.size(), std::size(named));
        for (size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].endpointId, *named[i]) << "request " << i;
            EXPECT_EQ(requests[i].processId, process->Id()) << "request " << i;
        }
    }
}

}  // namespace
