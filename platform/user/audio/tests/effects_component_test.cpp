// The effects component on the port-class test adapter: one record per active render endpoint, kept across
// requests and callers, and every request that names its endpoint wrongly refused with nothing changed.
#include <cstring>

#include "audio_test_adapter.h"
#include "kernel/io_manager.h"
#include "user/audio/effects_component.h"
#include "user/com/objbase.h"
#include "user/core/win_device_io.h"
#include "user/core/win32.h"

namespace {

using sim::EffectsRecord;

ULONG DwordAt(const BYTE* bytes, size_t offset)
{
    ULONG v = 0;
    std::memcpy(&v, bytes + offset, 4);
    return v;
}

void PutDword(BYTE* bytes, size_t offset, ULONG value) { std::memcpy(bytes + offset, &value, 4); }

class EffectsComponentTest : public ::testing::Test {
protected:
    atest::AudioTestAdapter m;
    sim::Process& panel = m.ctx.Service<sim::ProcessTable>().Create({ .imageName = u"panel.exe" });
    sim::Process& other = m.ctx.Service<sim::ProcessTable>().Create({ .imageName = u"other.exe" });
    sim::Process& wide = m.ctx.Service<sim::ProcessTable>().Create({ .imageName = u"wide.exe", .is32Bit = false });
    ULONG node = 0;
    PDRIVER_OBJECT driver = nullptr;
    std::u16string speakers;
    std::u16string microphone;

    void SetUp() override
    {
        sim::DeviceNode n;
        n.instanceId = u"ROOT\\AUDIOEFFECTS\\0000";
        n.service = sim::kEffectsComponentService;
        node = m.io.AddNode(n, 1);
        PDEVICE_OBJECT pdo = m.io.CreatePhysicalDevice(node);
        ASSERT_EQ(m.io.LoadDriver(n.service, sim::EffectsComponentDriverEntry, &driver), STATUS_SUCCESS);
        ASSERT_EQ(driver->DriverExtension->AddDevice(driver, pdo), STATUS_SUCCESS);
        ASSERT_EQ(m.io.SendPnp(node, IRP_MN_START_DEVICE).status, STATUS_SUCCESS);
        for (const sim::AudioEndpoint& e : m.Audio().Devices().endpoints) {
            (e.path.flow == sim::AudioFlow::Render ? speakers : microphone) = e.id;
        }
        ASSERT_FALSE(speakers.empty());
    }
    void TearDown() override
    {
        m.io.SendPnp(node, IRP_MN_REMOVE_DEVICE);
        m.io.UnloadDriver(driver);
        m.io.DeletePhysicalDevice(node);
    }

    sim::EffectsComponent& Component() { return m.ctx.Service<sim::EffectsComponent>(); }

    // One request through the component's interface from `process`; the status is the Win32 error.
    DWORD Send(sim::Process& process, ULONG code, const void* input, DWORD inBytes, void* output = nullptr,
               DWORD outBytes = 0, DWORD* returned = nullptr)
    {
        sim::ProcessScope scope { process };
        std::u16string path;
        for (const sim::DeviceInterface& i : m.io.Interfaces()) {
            if (i.classGuid == sim::kEffectsComponentInterface && i.enabled) {
                path = u"\\\\?\\" + i.linkName.substr(4);
            }
        }
        HANDLE device = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(device, INVALID_HANDLE_VALUE);
        DWORD got = 0;
        const BOOL ok = DeviceIoControl(device, code, const_cast<void*>(input), inBytes, output, outBytes, &got, nullptr);
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        CloseHandle(device);
        if (returned) {
            *returned = got;
        }
        return error;
    }
    // The ID block of a get.
    static std::vector<BYTE> IdBlock(std::u16string_view id)
    {
        std::vector<BYTE> block(sim::kEffectsIdBlockBytes, 0);
        std::memcpy(block.data(), id.data(), std::min(id.size() * 2, block.size()));
        return block;
    }
    EffectsRecord Get(sim::Process& process, std::u16string_view id)
    {
        EffectsRecord record {};
        const std::vector<BYTE> block = IdBlock(id);
        DWORD returned = 0;
        EXPECT_EQ(Send(process, sim::kEffectsGetRecord, block.data(), DWORD(block.size()), record.data(),
                       DWORD(record.size()), &returned),
                  DWORD(ERROR_SUCCESS));
        EXPECT_EQ(returned, sim::kEffectsRecordBytes);
        return record;
    }
    // A copy of `text` (no terminator added) in the process's task memory.
    static WCHAR* TaskText(sim::Process& process, std::u16string_view text, bool terminated = true)
    {
        sim::ProcessScope scope { process };
        const size_t chars = text.size() + (terminated ? 1 : 0);
        auto* out = static_cast<WCHAR*>(CoTaskMemAlloc(chars * sizeof(WCHAR)));
        std::memcpy(out, text.data(), text.size() * sizeof(WCHAR));
        if (terminated) {
            out[text.size()] = 0;
        }
        return out;
    }
    static void Free(sim::Process& process, void* block)
    {
        sim::ProcessScope scope { process };
        CoTaskMemFree(block);
    }
};

// A first get shows the virtualizer off and the component's own bytes; a set switches it and leaves those
// bytes as they were, whatever the set carried there; the record stays for the next caller.
TEST_F(EffectsComponentTest, OneRecordPerEndpointKeptAcrossRequests)
{
    const EffectsRecord first = Get(panel, speakers);
    for (size_t i = 0; i < first.size(); ++i) {
        const bool field = i / 4 == 2 || i / 4 == 4 || i / 4 == 5 || i / 4 == 12 || i / 4 == 14;
        EXPECT_EQ(first[i] == 0, field) << "byte " << i;
    }
    WCHAR* id = TaskText(panel, speakers);
    EffectsRecord set {};                        // zeros where the component has its own bytes
    PutDword(set.data(), 0, PtrToUlong(id));
    PutDword(set.data(), 8, 1);
    PutDword(set.data(), 56, 1);
    PutDword(set.data(), 16, 1);
    EXPECT_EQ(Send(panel, sim::kEffectsSetRecord, set.data(), DWORD(set.size())), DWORD(ERROR_SUCCESS));
    const EffectsRecord on = Get(other, speakers);
    EXPECT_EQ(DwordAt(on.data(), 8), 1u);
    EXPECT_EQ(DwordAt(on.data(), 56), 1u);
    EXPECT_EQ(DwordAt(on.data(), 16), 1u);
    for (size_t i = 60; i < on.size(); ++i) {
        EXPECT_EQ(on[i], first[i]) << "byte " << i;
    }
    EXPECT_TRUE(Component().VirtualizerOn(speakers));

    // Off again by the dword at 56, whatever 8 says.
    PutDword(set.data(), 56, 0);
    EXPECT_EQ(Send(panel, sim::kEffectsSetRecord, set.data(), DWORD(set.size())), DWORD(ERROR_SUCCESS));
    EXPECT_FALSE(Component().VirtualizerOn(speakers));
    EXPECT_EQ(DwordAt(Get(panel, speakers).data(), 8), 0u);
    Free(panel, id);

    const auto requests = Component().Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[1].code, sim::kEffectsSetRecord);
    EXPECT_EQ(requests[1].processId, panel.Id());
    EXPECT_EQ(requests[1].endpointId, speakers);
    EXPECT_EQ(requests[2].processId, other.Id());
}

// Sets and gets that name their endpoint wrongly: refused, and the record (switched on first) unchanged.
TEST_F(EffectsComponentTest, RequestsNamingNoLiveRenderEndpointAreRefused)
{
    WCHAR* id = TaskText(panel, speakers);
    WCHAR* foreign = TaskText(other, speakers);
    WCHAR* freed = TaskText(panel, speakers);
    Free(panel, freed);
    WCHAR* wideId = TaskText(wide, speakers);
    WCHAR* longText = TaskText(panel, std::u16string(80, u'x'));
    WCHAR* unterminated = TaskText(panel, speakers.substr(0, 9), false);   // 18 bytes, no terminator
    WCHAR* capture = TaskText(panel, microphone);
    EffectsRecord on {};
    PutDword(on.data(), 0, PtrToUlong(id));
    PutDword(on.data(), 56, 1);
    ASSERT_EQ(Send(panel, sim::kEffectsSetRecord, on.data(), DWORD(on.size())), DWORD(ERROR_SUCCESS));
    const EffectsRecord before = *Component().Record(speakers);

    struct Case {
        const char* what;
        sim::Process* caller;
        const void* address;
        DWORD bytes;
        DWORD error;
    };
    const Case kCases[] = {
        { "shorter than a record", &panel, id, 111, ERROR_INVALID_PARAMETER },
        { "a 64-bit caller", &wide, wideId, 112, ERROR_NOT_SUPPORTED },
        { "address 0", &panel, nullptr, 112, ERROR_INVALID_PARAMETER },
        { "another process's memory", &panel, foreign, 112, ERROR_INVALID_PARAMETER },
        { "a freed block", &panel, freed, 112, ERROR_INVALID_PARAMETER },
        { "an odd address", &panel, reinterpret_cast<const BYTE*>(id) + 1, 112, ERROR_INVALID_PARAMETER },
        { "not terminated within 75 characters", &panel, longText, 112, ERROR_INVALID_PARAMETER },
        { "not terminated within its block", &panel, unterminated, 112, ERROR_INVALID_PARAMETER },
        { "a capture endpoint", &panel, capture, 112, ERROR_INVALID_PARAMETER },
    };
    for (const Case& c : kCases) {
        EffectsRecord off {};
        PutDword(off.data(), 0, PtrToUlong(c.address));
        EXPECT_EQ(Send(*c.caller, sim::kEffectsSetRecord, off.data(), c.bytes), c.error) << c.what;
        EXPECT_EQ(*Component().Record(speakers), before) << c.what;
    }

    // Gets: an ID without a terminator in its block, one naming nothing, an answer that does not fit.
    std::vector<BYTE> full(sim::kEffectsIdBlockBytes, 'x');
    EffectsRecord out {};
    DWORD returned = 99;
    EXPECT_EQ(Send(panel, sim::kEffectsGetRecord, full.data(), DWORD(full.size()), out.data(), 112, &returned),
              DWORD(ERROR_INVALID_PARAMETER));
    const std::vector<BYTE> nobody = IdBlock(u"{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(Send(panel, sim::kEffectsGetRecord, nobody.data(), DWORD(nobody.size()), out.data(), 112, &returned),
              DWORD(ERROR_INVALID_PARAMETER));
    const std::vector<BYTE> named = IdBlock(speakers);
    EXPECT_EQ(Send(panel, sim::kEffectsGetRecord, named.data(), DWORD(named.size()), out.data(), 111, &returned),
              DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_FALSE(Component().Record(u"{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}"));
    EXPECT_FALSE(Component().Record(microphone));
    EXPECT_TRUE(Component().VirtualizerOn(speakers));

    for (WCHAR* p : { id, longText, unterminated, capture }) {
        Free(panel, p);
    }
    Free(other, foreign);
    Free(wide, wideId);
}

}  // namespace
