#include "registry/zw_registry.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "base/status_mapping.h"
#include "base/wide_string.h"
#include "kernel/wdm.h"
#include "registry/machine_registry.h"
#include "sim/testing.h"

namespace {

constexpr std::u16string_view kDriverKey =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";

class ZwRegistryTest : public ::testing::Test {
protected:
    ZwRegistryTest() : test(ctx) {}
    void SetUp() override
    {
        ASSERT_EQ(Store().PutKey(kDriverKey), STATUS_SUCCESS);
        handlesAtStart = ctx.Handles().HandleCount();
    }
    void TearDown() override
    {
        EXPECT_EQ(ctx.Handles().HandleCount(), handlesAtStart) << "a key handle was left open";
        for (const std::u16string& path : Store().OpenKeyPaths()) {
            ADD_FAILURE() << "key left open: " << sim::ToUtf8(path);
        }
    }
    sim::RegistryStore& Store() { return ctx.Service<sim::MachineRegistry>().Store(); }

    NTSTATUS Open(std::u16string_view path, HANDLE root, HANDLE* handle, ACCESS_MASK access = KEY_ALL_ACCESS)
    {
        UNICODE_STRING name { USHORT(path.size() * 2), USHORT(path.size() * 2), const_cast<PWSTR>(path.data()) };
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
        return ZwOpenKey(handle, access, &attributes);
    }
    NTSTATUS Create(std::u16string_view path, HANDLE root, HANDLE* handle, ULONG* disposition)
    {
        UNICODE_STRING name { USHORT(path.size() * 2), USHORT(path.size() * 2), const_cast<PWSTR>(path.data()) };
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
        return ZwCreateKey(handle, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, disposition);
    }

    sim::Context ctx;
    sim::AttachThread test;
    size_t handlesAtStart = 0;
};

TEST_F(ZwRegistryTest, DriverSettingsRoundTrip)
{
    HANDLE driver = nullptr;
    ASSERT_EQ(Open(kDriverKey, nullptr, &driver, KEY_READ), STATUS_SUCCESS);
    HANDLE oem = nullptr;
    ULONG disposition = 0;
    EXPECT_EQ(Create(u"Settings\\OEM", driver, &oem, &disposition), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(oem, nullptr);
    HANDLE settings = nullptr;
    ASSERT_EQ(Create(u"Settings", driver, &settings, &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, ULONG(REG_CREATED_NEW_KEY));
    ASSERT_EQ(Create(u"OEM", settings, &oem, &disposition), STATUS_SUCCESS);

    UNICODE_STRING name = RTL_CONSTANT_STRING(u"MicMuteState");
    ULONG data = 1;
    ASSERT_EQ(ZwSetValueKey(oem, &name, 0, REG_BINARY, &data, sizeof(data)), STATUS_SUCCESS);

    // The two-step read: a header-sized probe, then the size it reports.
    KEY_VALUE_PARTIAL_INFORMATION probe;
    ULONG needed = 0;
    EXPECT_EQ(ZwQueryValueKey(oem, &name, KeyValuePartialInformation, &probe, 0, &needed), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, 16u);
    EXPECT_EQ(ZwQueryValueKey(oem, &name, KeyValuePartialInformation, &probe, 12, &needed), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(probe.DataLength, 4u);
    EXPECT_EQ(probe.Type, ULONG(REG_BINARY));
    std::vector<BYTE> buffer(needed);
    ASSERT_EQ(ZwQueryValueKey(oem, &name, KeyValuePartialInformation, buffer.data(), needed, &needed), STATUS_SUCCESS);
    EXPECT_EQ(reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer.data())->Data[0], 1);

    // The same key through its absolute path, in another letter case.
    const std::u16string absolute = sim::WideUpcase(std::u16string(kDriverKey) + u"\\settings\\oem");
    const std::optional<sim::RegistryValue> stored = Store().GetValue(absolute, u"micmutestate");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->data.size(), 4u);

    UNICODE_STRING missing = RTL_CONSTANT_STRING(u"AppsUpdates");
    EXPECT_EQ(ZwQueryValueKey(oem, &missing, KeyValuePartialInformation, buffer.data(), needed, &needed),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwSetValueKey(driver, &name, 0, REG_BINARY, &data, sizeof(data)), STATUS_ACCESS_DENIED);   // KEY_READ

    for (HANDLE handle : { oem, settings, driver }) {
        EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    }
    EXPECT_EQ(ZwClose(driver), STATUS_INVALID_HANDLE);
}

TEST_F(ZwRegistryTest, EnumerationAndKeyInformation)
{
    HANDLE key = nullptr;
    ASSERT_EQ(Open(kDriverKey, nullptr, &key), STATUS_SUCCESS);
    for (std::u16string_view child : { u"Settings", u"AmpControl" }) {
        HANDLE handle = nullptr;
        ASSERT_EQ(Create(child, key, &handle, nullptr), STATUS_SUCCESS);
        ZwClose(handle);
    }
    UNICODE_STRING value = RTL_CONSTANT_STRING(u"DriverDesc");
    const char16_t text[] = u"Audio";
    ASSERT_EQ(ZwSetValueKey(key, &value, 0, REG_SZ, const_cast<char16_t*>(text), sizeof(text)), STATUS_SUCCESS);

    std::array<BYTE, 128> buffer {};
    ULONG length = 0;
    ASSERT_EQ(ZwEnumerateKey(key, 0, KeyBasicInformation, buffer.data(), ULONG(buffer.size()), &length), STATUS_SUCCESS);
    const auto* basic = reinterpret_cast<const KEY_BASIC_INFORMATION*>(buffer.data());
    EXPECT_EQ(std::u16string_view(basic->Name, basic->NameLength / 2), u"AmpControl");
    EXPECT_EQ(ZwEnumerateKey(key, 2, KeyBasicInformation, buffer.data(), ULONG(buffer.size()), &length),
              STATUS_NO_MORE_ENTRIES);

    ASSERT_EQ(ZwEnumerateValueKey(key, 0, KeyValueFullInformation, buffer.data(), ULONG(buffer.size()), &length),
              STATUS_SUCCESS);
    const auto* full = reinterpret_cast<const KEY_VALUE_FULL_INFORMATION*>(buffer.data());
    EXPECT_EQ(full->DataLength, sizeof(text));                  // REG_SZ with its stored terminator
    EXPECT_EQ(ZwEnumerateValueKey(key, 1, KeyValueFullInformation, buffer.data(), ULONG(buffer.size()), &length),
              STATUS_NO_MORE_ENTRIES);

    ASSERT_EQ(ZwQueryKey(key, KeyFullInformation, buffer.data(), ULONG(buffer.size()), &length), STATUS_SUCCESS);
    EXPECT_EQ(reinterpret_cast<const KEY_FULL_INFORMATION*>(buffer.data())->SubKeys, 2u);
    ASSERT_EQ(ZwQueryKey(key, KeyNameInformation, buffer.data(), ULONG(buffer.size()), &length), STATUS_BUFFER_OVERFLOW);
    std::vector<BYTE> name(length);
    ASSERT_EQ(ZwQueryKey(key, KeyNameInformation, name.data(), length, &length), STATUS_SUCCESS);
    const auto* info = reinterpret_cast<const KEY_NAME_INFORMATION*>(name.data());
    EXPECT_EQ(std::u16string_view(info->Name, info->NameLength / 2), kDriverKey);
    EXPECT_EQ(ZwFlushKey(key), STATUS_SUCCESS);
    ZwClose(key);
}

TEST_F(ZwRegistryTest, DeleteRulesThroughHandles)
{
    HANDLE parent = nullptr;
    HANDLE child = nullptr;
    ASSERT_EQ(Open(kDriverKey, nullptr, &parent), STATUS_SUCCESS);
    ASSERT_EQ(Create(u"Doomed", parent, &child, nullptr), STATUS_SUCCESS);
    HANDLE grandchild = nullptr;
    ASSERT_EQ(Create(u"Leaf", child, &grandchild, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteKey(child), STATUS_CANNOT_DELETE);
    EXPECT_EQ(RtlNtStatusToDosError(STATUS_CANNOT_DELETE), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ZwDeleteKey(grandchild), STATUS_SUCCESS);
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"x");
    ULONG data = 0;
    EXPECT_EQ(ZwSetValueKey(grandchild, &name, 0, REG_DWORD, &data, 4), STATUS_KEY_DELETED);
    ASSERT_EQ(ZwSetValueKey(child, &name, 0, REG_DWORD, &data, 4), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteValueKey(child, &name), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteValueKey(child, &name), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwDeleteKey(child), STATUS_SUCCESS);
    for (HANDLE handle : { grandchild, child, parent }) {
        EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    }
}

TEST_F(ZwRegistryTest, WrongHandlesAndInjectedFaults)
{
    HANDLE event = sim::CreateEventHandle(ctx, NotificationEvent, false);
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"x");
    ULONG length = 0;
    std::array<BYTE, 32> buffer {};
    EXPECT_EQ(ZwQueryValueKey(event, &name, KeyValuePartialInformation, buffer.data(), 32, &length),
              STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(ZwQueryValueKey(reinterpret_cast<HANDLE>(0xFFFFFFFF80004444ull), &name, KeyValuePartialInformation,
                              buffer.data(), 32, &length), STATUS_INVALID_HANDLE);
    ZwClose(event);

    Store().InjectFault({ .operation = sim::RegistryOperation::Write, .keyPath = std::u16string(kDriverKey),
                          .valueName = u"x", .status = STATUS_INSUFFICIENT_RESOURCES, .count = 1 });
    Store().InjectFault({ .operation = sim::RegistryOperation::Open, .keyPath = std::u16string(kDriverKey),
                          .status = STATUS_ACCESS_DENIED, .skip = 1, .count = 1 });
    HANDLE key = nullptr;
    ASSERT_EQ(Open(kDriverKey, nullptr, &key), STATUS_SUCCESS);
    ULONG data = 7;
    EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, &data, 4), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, &data, 4), STATUS_SUCCESS);
    HANDLE again = nullptr;
    EXPECT_EQ(Open(u"", key, &again), STATUS_ACCESS_DENIED);                    // the same key, relative
    EXPECT_EQ(again, nullptr);
    ZwClose(key);
}

TEST_F(ZwRegistryTest, RegistryCallsAbovePassiveLevelAreViolations)
{
    HANDLE key = nullptr;
    ASSERT_EQ(Open(kDriverKey, nullptr, &key), STATUS_SUCCESS);
    ZwClose(key);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_VIOLATION(ctx, sim::Rule::IrqlTooHigh, Open(kDriverKey, nullptr, &key));
    const sim::Violation violation = sim::LastViolation(ctx, sim::Rule::IrqlTooHigh);
    EXPECT_NE(violation.message.find("ZwOpenKey"), std::string::npos) << violation.message;
    EXPECT_EQ(violation.thread, "test");
    KeLowerIrql(old);
}

} // namespace

namespace {

TEST(ZwRegistryTeardown, KeyHandleLeftOpenAtShutdownIsSafe)
{
    // The machine tears down its services (the store) before its handle table; the leaked key's object is
    // deleted after the store is gone and must not touch it.
    sim::Context ctx;
    sim::AttachThread test(ctx);
    const std::u16string path = u"\\REGISTRY\\MACHINE\\SOFTWARE";
    UNICODE_STRING name { USHORT(path.size() * 2), USHORT(path.size() * 2), const_cast<PWSTR>(path.data()) };
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE key = nullptr;
    ASSERT_EQ(ZwOpenKey(&key, KEY_READ, &attributes), STATUS_SUCCESS);
    EXPECT_EQ(ctx.Service<sim::MachineRegistry>().Store().OpenKeyCount(), 1u);
}

} // namespace
