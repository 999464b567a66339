#include "user/services/service_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/wide_string.h"
#include "base/win32_error.h"
#include "registry/machine_registry.h"
#include "sim/context.h"
#include "user/core/win_process.h"
#include "user/services/service_control_manager.h"

namespace {

using sim::Milliseconds;
using sim::Seconds;

class ServiceTest : public ::testing::Test {
protected:
    ServiceTest() : attach(context) {}
    void SetUp() override
    {
        manager = OpenSCManagerW(nullptr, u"ServicesActive", SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager, nullptr);
        for (const char16_t* name : { u"QHDA64", u"AudioSrv", u"Slowpoke", u"Stubborn" }) {
            SC_HANDLE created = CreateServiceW(manager, name, name, SERVICE_ALL_ACCESS,
                                               name[0] == u'Q' ? SERVICE_KERNEL_DRIVER : SERVICE_WIN32_OWN_PROCESS,
                                               SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"%SystemRoot%\\x.exe",
                                               nullptr, nullptr, nullptr, nullptr, nullptr);
            ASSERT_NE(created, nullptr) << GetLastError();
            CloseServiceHandle(created);
        }
        scm().SetBehaviour(u"Slowpoke", { .startDelay = Milliseconds(300), .stopDelay = Seconds(6) });
        scm().SetBehaviour(u"Stubborn", { .acceptsStop = false });
    }
    void TearDown() override { CloseServiceHandle(manager); }
    sim::ServiceControlManager& scm() { return context.Service<sim::ServiceControlManager>(); }
    DWORD State(SC_HANDLE service)
    {
        SERVICE_STATUS status {};
        EXPECT_TRUE(QueryServiceStatus(service, &status));
        return status.dwCurrentState;
    }
    // Polls as a caller with Sleep(500) would, on the virtual clock; returns the milliseconds it took.
    int64_t WaitFor(SC_HANDLE service, DWORD state, int polls)
    {
        const sim::Ticks start = context.Scheduler().Now();
        for (int i = 0; i < polls && State(service) != state; ++i) {
            context.Scheduler().Advance(Milliseconds(500));
        }
        return (context.Scheduler().Now() - start) / 10'000;
    }

    sim::Context context;
    sim::AttachThread attach;
    SC_HANDLE manager = nullptr;
};

TEST_F(ServiceTest, StartAndStopTakeVirtualTime)
{
    SC_HANDLE slow = OpenServiceW(manager, u"slowpoke", SERVICE_ALL_ACCESS);
    ASSERT_NE(slow, nullptr);
    ASSERT_TRUE(StartServiceW(slow, 0, nullptr));
    EXPECT_EQ(State(slow), SERVICE_START_PENDING);
    EXPECT_FALSE(StartServiceW(slow, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
    EXPECT_EQ(WaitFor(slow, SERVICE_RUNNING, 10), 500);

    SERVICE_STATUS status {};
    ASSERT_TRUE(ControlService(slow, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
    EXPECT_EQ(status.dwWaitHint, 6000u);
    EXPECT_FALSE(ControlService(slow, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    // A stop that takes over 5 s: ten 500 ms polls are not enough, twelve are.
    EXPECT_EQ(WaitFor(slow, SERVICE_STOPPED, 10), 5000);
    EXPECT_EQ(State(slow), SERVICE_STOP_PENDING);
    EXPECT_EQ(WaitFor(slow, SERVICE_STOPPED, 10), 1000);
    EXPECT_FALSE(ControlService(slow, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
    CloseServiceHandle(slow);

    SC_HANDLE stubborn = OpenServiceW(manager, u"Stubborn", SERVICE_ALL_ACCESS);
    ASSERT_TRUE(StartServiceW(stubborn, 0, nullptr));
    EXPECT_EQ(State(stubborn), SERVICE_RUNNING);                  // no delay: running at once
    EXPECT_FALSE(ControlService(stubborn, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    CloseServiceHandle(stubborn);
}

TEST_F(ServiceTest, DeletionWaitsForStopAndLastHandle)
{
    const std::u16string key = std::u16string(sim::ServiceControlManager::kServicesKey) + u"\\Slowpoke";
    auto& store = context.Service<sim::MachineRegistry>().Store();
    SC_HANDLE a = OpenServiceW(manager, u"Slowpoke", SERVICE_ALL_ACCESS);
    SC_HANDLE b = OpenServiceW(manager, u"Slowpoke", SERVICE_ALL_ACCESS);
    ASSERT_TRUE(StartServiceW(a, 0, nullptr));
    WaitFor(a, SERVICE_RUNNING, 2);
    ASSERT_TRUE(DeleteService(a));
    EXPECT_FALSE(DeleteService(b));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_EQ(OpenServiceW(manager, u"Slowpoke", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_EQ(CreateServiceW(manager, u"Slowpoke", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, 0, u"x.exe", nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);

    SERVICE_STATUS status {};
    ASSERT_TRUE(ControlService(b, SERVICE_CONTROL_STOP, &status));
    WaitFor(b, SERVICE_STOPPED, 20);
    CloseServiceHandle(a);
    EXPECT_TRUE(store.KeyExists(key));                            // b is still open
    CloseServiceHandle(b);
    EXPECT_FALSE(store.KeyExists(key));
    EXPECT_EQ(OpenServiceW(manager, u"Slowpoke", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceTest, ManagerOpenRules)
{
    EXPECT_EQ(OpenSCManagerW(nullptr, u"ServicesFailed", SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DATABASE_DOES_NOT_EXIST);
    EXPECT_EQ(OpenSCManagerW(u"\\\\other", nullptr, SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    SC_HANDLE weak = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(weak, nullptr);
    EXPECT_EQ(CreateServiceW(weak, u"New", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, 0, u"x.exe", nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenServiceW(weak, u"Nope", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    SC_HANDLE service = OpenServiceW(weak, u"QHDA64", SERVICE_QUERY_STATUS);
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(QueryServiceStatus(weak, nullptr));              // a manager handle is not a service
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseServiceHandle(service);
    CloseServiceHandle(weak);
}

TEST_F(ServiceTest, EnumerationIsByNameWithMoreData)
{
    SC_HANDLE audio = OpenServiceW(manager, u"AudioSrv", SERVICE_ALL_ACCESS);
    ASSERT_TRUE(StartServiceW(audio, 0, nullptr));
    CloseServiceHandle(audio);
    DWORD needed = 0, count = 0;
    EXPECT_FALSE(EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0,
                                       &needed, &count, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
                                      needed, &needed, &count, nullptr, nullptr));
    ASSERT_EQ(count, 3u);                                         // the kernel driver is not a Win32 service
    auto* records = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
    std::vector<std::string> names;
    for (DWORD i = 0; i < count; ++i) {
        names.push_back(sim::ToUtf8(records[i].lpServiceName));
    }
    EXPECT_EQ(names, (std::vector<std::string> { "AudioSrv", "Slowpoke", "Stubborn" }));
    EXPECT_EQ(records[0].ServiceStatusProcess.dwCurrentState, SERVICE_RUNNING);
    ASSERT_TRUE(EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_TYPE_ALL, SERVICE_ACTIVE, buffer.data(),
                                      DWORD(buffer.size()), &needed, &count, nullptr, nullptr));
    EXPECT_EQ(count, 1u);
}

} // namespace
