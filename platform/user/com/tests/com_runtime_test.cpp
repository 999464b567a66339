// Apartments, creatable classes, task memory and references left at the end of a process.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/user_memory.h"
#include "sim/context.h"
#include "sim/testing.h"
#include "user/com/objbase.h"
#include "user/core/process.h"
#include "user/core/process_table.h"

namespace {

inline constexpr CLSID kTestClass = sim::GuidFromString("{5A1C0DE0-0000-4000-8000-000000000001}");

class TestObject final : public IUnknown, public sim::ComObject {
public:
    HRESULT QueryInterface(REFIID iid, PVOID* object) override
    {
        if (iid != IID_IUnknown) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    QHDA_COM_REFCOUNT()
    const char* TypeName() const override { return "TestObject"; }
};

void RegisterTestClass(sim::Context& ctx)
{
    ctx.Service<sim::ComClasses>().Register(kTestClass, [](REFIID iid, void** object) {
        auto* created = new TestObject();
        const HRESULT hr = created->QueryInterface(iid, object);
        created->Release();
        return hr;
    });
}

TEST(ComRuntime, ApartmentsAndClassesAnswerAsWindowsDoes)
{
    sim::Context ctx;
    sim::AttachThread test { ctx };
    sim::Process& process = ctx.Service<sim::ProcessTable>().Create({});
    sim::ProcessScope scope { process };
    RegisterTestClass(ctx);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, &object), CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    const GUID unknownClass = sim::GuidFromString("{5A1C0DE0-0000-4000-8000-000000000002}");
    EXPECT_EQ(CoCreateInstance(unknownClass, nullptr, CLSCTX_ALL, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
    ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, &object), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(object)->Release(), 0u);
    CoUninitialize();
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, &object), CO_E_NOTINITIALIZED);

    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_LPWSTR;
    value.pwszVal = sim::TaskMemString(u"Speakers");
    EXPECT_EQ(std::u16string(value.pwszVal), u"Speakers");
    EXPECT_EQ(PropVariantClear(&value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
}

TEST(ComRuntime, AReferenceLeftAtTheEndOfItsProcessIsAFinding)
{
    sim::Context ctx;
    void* kept = nullptr;
    {
        sim::AttachThread test { ctx };
        sim::Process& process = ctx.Service<sim::ProcessTable>().Create({});
        sim::ProcessScope scope { process };
        RegisterTestClass(ctx);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, &kept), S_OK);
        void* released = nullptr;
        ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_ALL, IID_IUnknown, &released), S_OK);
        static_cast<IUnknown*>(released)->Release();
        CoUninitialize();
    }
    auto leak = ctx.Verifier().Expect(sim::Rule::ReferenceLeak);
    ctx.Shutdown();
    ASSERT_TRUE(leak.Seen());
    EXPECT_NE(leak.Last().message.find("TestObject still referenced"), std::string::npos) << leak.Last().message;
    static_cast<IUnknown*>(kept)->Release();   // the memory goes back; nothing of the machine is touched
}

// A 32-bit process's task memory has 4-byte addresses; kernel code copies from one only while it lies in a
// live block of the process that asks, and never past that block's end.
TEST(ComRuntime, TaskMemoryIsCopiedFromOnlyInsideTheCallersLiveBlocks)
{
    sim::Context ctx;
    sim::AttachThread test { ctx };
    sim::ProcessTable& processes = ctx.Service<sim::ProcessTable>();
    sim::Process& panel = processes.Create({});
    sim::Process& other = processes.Create({});
    sim::Process& wide = processes.Create({ .is32Bit = false });
    const sim::UserMemory& table = ctx.Service<sim::UserMemory>();

    BYTE* block = nullptr;
    BYTE* freed = nullptr;
    {
        sim::ProcessScope scope { panel };
        block = static_cast<BYTE*>(CoTaskMemAlloc(20));
        freed = static_cast<BYTE*>(CoTaskMemAlloc(8));
        for (BYTE i = 0; i < 20; ++i) {
            block[i] = BYTE(i + 1);
        }
        CoTaskMemFree(freed);
    }
    void* wideBlock = nullptr;
    {
        sim::ProcessScope scope { wide };
        wideBlock = CoTaskMemAlloc(4);
    }
    EXPECT_EQ(ULONG_PTR(PtrToUlong(block)), reinterpret_cast<ULONG_PTR>(block));
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(block) % 8, 0u);

    struct Case {
        const char* what;
        ULONG process;
        ULONG_PTR address;
        NTSTATUS status;
        SIZE_T copied;
    };
    const ULONG_PTR at = reinterpret_cast<ULONG_PTR>(block);
    const Case kCases[] = {
        { "the whole block", panel.Id(), at, STATUS_SUCCESS, 20 },
        { "from inside, to its end", panel.Id(), at + 15, STATUS_SUCCESS, 5 },
        { "just past its end", panel.Id(), at + 20, STATUS_ACCESS_VIOLATION, 0 },
        { "another process's block", other.Id(), at, STATUS_ACCESS_VIOLATION, 0 },
        { "a freed block", panel.Id(), reinterpret_cast<ULONG_PTR>(freed), STATUS_ACCESS_VIOLATION, 0 },
        { "no block at all", panel.Id(), 0x1000, STATUS_ACCESS_VIOLATION, 0 },
        { "a 64-bit process's own block", wide.Id(), reinterpret_cast<ULONG_PTR>(wideBlock), STATUS_SUCCESS, 4 },
    };
    for (const Case& c : kCases) {
        BYTE out[64];
        std::memset(out, 0xEE, sizeof out);
        SIZE_T copied = 99;
        EXPECT_EQ(table.Copy(c.process, c.address, out, sizeof out, &copied), c.status) << c.what;
        EXPECT_EQ(copied, c.copied) << c.what;
        EXPECT_EQ(out[c.copied], 0xEE) << c.what << ": nothing beyond";
    }
    BYTE out[64] {};
    SIZE_T copied = 0;
    ASSERT_EQ(table.Copy(panel.Id(), at + 15, out, sizeof out, &copied), STATUS_SUCCESS);
    EXPECT_EQ(out[0], 16);
    EXPECT_EQ(out[4], 20);
    {
        sim::ProcessScope scope { panel };
        CoTaskMemFree(block);
    }
    EXPECT_EQ(table.Copy(panel.Id(), at, out, sizeof out, &copied), STATUS_ACCESS_VIOLATION);
    {
        sim::ProcessScope scope { wide };
        CoTaskMemFree(wideBlock);
    }
}

}  // namespace
