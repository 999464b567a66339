#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "sim/context.h"
#include "sim/testing.h"

namespace {

// A simulated thread that sleeps in steps through the scheduler directly.
void SleepSteps(sim::Context& ctx, std::vector<sim::Ticks>* wakes, int steps, sim::Duration step)
{
    sim::Thread* t = ctx.Scheduler().CreateThread("sleeper", sim::ThreadKind::System);
    t->Start([&ctx, t, wakes, steps, step] {
        for (int i = 0; i < steps; ++i) {
            auto lock = ctx.Scheduler().Lock();
            ctx.Scheduler().Block(lock, *t, nullptr, ctx.Scheduler().Now() + step.ticks, "sleep");
            wakes->push_back(ctx.Scheduler().Now());
        }
    });
}

TEST(Scheduler, ManualClockStepsDeadlineByDeadline)
{
    sim::Context ctx({ .timeMode = sim::TimeMode::Manual });
    std::vector<sim::Ticks> wakes;
    SleepSteps(ctx, &wakes, 3, sim::Milliseconds(10));
    ctx.Scheduler().Advance(sim::Milliseconds(25));
    EXPECT_EQ(ctx.Scheduler().Now(), sim::Milliseconds(25).ticks);
    EXPECT_EQ(wakes, (std::vector<sim::Ticks> { sim::Milliseconds(10).ticks, sim::Milliseconds(20).ticks }));
    ctx.Scheduler().Advance(sim::Milliseconds(5));
    EXPECT_EQ(wakes.size(), 3u);
    ctx.Scheduler().Shutdown();
}

TEST(Scheduler, ManualClockStandsStillWithoutAdvance)
{
    sim::Context ctx({ .timeMode = sim::TimeMode::Manual });
    std::vector<sim::Ticks> wakes;
    SleepSteps(ctx, &wakes, 1, sim::Milliseconds(1));
    ctx.Scheduler().RunUntilIdle();
    EXPECT_EQ(ctx.Scheduler().Now(), 0);
    EXPECT_TRUE(wakes.empty());
    ctx.Scheduler().Advance(sim::Milliseconds(1));
    EXPECT_EQ(wakes.size(), 1u);
}

TEST(Scheduler, AutoClockJumpsOnlyWhenAllBlocked)
{
    sim::Context ctx;
    sim::AttachThread self(ctx);
    std::vector<sim::Ticks> wakes;
    SleepSteps(ctx, &wakes, 4, sim::Seconds(1));
    ctx.Scheduler().Advance(sim::Seconds(10));  // the attached thread sleeps 10 s
    EXPECT_EQ(ctx.Scheduler().Now(), sim::Seconds(10).ticks);
    ASSERT_EQ(wakes.size(), 4u);
    EXPECT_EQ(wakes.back(), sim::Seconds(4).ticks);
}

TEST(Scheduler, ManualModeDeadlockIsReported)
{
    sim::Context ctx({ .timeMode = sim::TimeMode::Manual });
    sim::AttachThread self(ctx, "stuck");
    auto lock = ctx.Scheduler().Lock();
    EXPECT_VIOLATION(ctx, sim::Rule::Deadlock,
                     ctx.Scheduler().Block(lock, self.Get(), nullptr, ctx.Scheduler().Now() + 10, "sleep"));
    EXPECT_EQ(sim::LastViolation(ctx, sim::Rule::Deadlock).thread, "stuck");
}

TEST(FaultInjector, PlansByCountAndSubject)
{
    struct Case {
        sim::FaultInjector::Plan plan;
        std::vector<const char*> subjects;  // one call each
        std::vector<bool> fails;
    };
    using When = sim::FaultInjector::When;
    const Case cases[] = {
        { { .subject = "", .when = When::Always }, { "a", "b" }, { true, true } },
        { { .subject = "b", .when = When::Always }, { "a", "b", "a" }, { false, true, false } },
        { { .subject = "", .when = When::Nth, .count = 2 }, { "a", "a", "a" }, { false, true, false } },
        { { .subject = "b", .when = When::Nth, .count = 2 }, { "b", "a", "b", "b" }, { false, false, true, false } },
        { { .subject = "", .when = When::NextK, .count = 2 }, { "a", "a", "a" }, { true, true, false } },
    };
    for (const Case& c : cases) {
        sim::FaultInjector faults;
        faults.Arm("pool", c.plan);
        for (size_t i = 0; i < c.subjects.size(); ++i) {
            EXPECT_EQ(faults.ShouldFail("pool", c.subjects[i], -1).has_value(), c.fails[i]) << i;
        }
        EXPECT_EQ(faults.Calls("pool"), c.subjects.size());
    }
    sim::FaultInjector faults;
    faults.FailAlways("x", "", STATUS_ACCESS_DENIED);
    EXPECT_EQ(faults.ShouldFail("x", "", STATUS_UNSUCCESSFUL), STATUS_ACCESS_DENIED);
    faults.Disarm("x");
    EXPECT_FALSE(faults.ShouldFail("x", "", STATUS_UNSUCCESSFUL));
    EXPECT_EQ(faults.Failures("x"), 1u);
}

struct TestObject final : sim::Object {
    explicit TestObject(std::atomic<int>* deaths) : Object(sim::ObjectType::Other), deaths(deaths) {}
    ~TestObject() override { (*deaths)++; }
    void* Body() override { return &body; }
    int body = 0;
    std::atomic<int>* deaths;
};

TEST(HandleTable, ReferencesKeepObjectsAlive)
{
    std::atomic<int> deaths { 0 };
    {
        sim::HandleTable table(sim::HandleTable::Kind::Kernel);
        auto* object = new TestObject(&deaths);
        table.Register(object);
        void* body = object->Body();
        HANDLE handle = table.Insert(object);
        EXPECT_TRUE(sim::HandleTable::IsKernelHandle(handle));
        table.Release(object);  // creation reference; the handle keeps it
        NTSTATUS status;
        EXPECT_EQ(table.Reference(handle, sim::ObjectType::Thread, &status), nullptr);
        EXPECT_EQ(status, STATUS_OBJECT_TYPE_MISMATCH);
        sim::Object* referenced = table.Reference(handle, std::nullopt, &status);
        EXPECT_EQ(referenced, object);
        EXPECT_EQ(table.FromBody(body), object);
        EXPECT_EQ(table.Close(handle), STATUS_SUCCESS);
        EXPECT_EQ(table.Close(handle), STATUS_INVALID_HANDLE);
        EXPECT_EQ(deaths.load(), 0);
        table.Release(referenced);
        EXPECT_EQ(deaths.load(), 1);
        EXPECT_EQ(table.FromBody(body), nullptr);
        table.Register(new TestObject(&deaths));  // still known at teardown: deleted with the table
    }
    EXPECT_EQ(deaths.load(), 2);
}

TEST(ObjectNamespace, NamesAreCaseInsensitive)
{
    std::atomic<int> deaths { 0 };
    sim::HandleTable table;
    sim::ObjectNamespace names(table);
    auto* object = new TestObject(&deaths);
    table.Register(object);
    EXPECT_TRUE(names.Insert(u"\\Callback\\PowerState", object));
    EXPECT_FALSE(names.Insert(u"\\CALLBACK\\powerstate", object));
    EXPECT_EQ(names.Find(u"\\callback\\POWERSTATE"), object);
    EXPECT_EQ(names.Find(u"\\Callback\\Other"), nullptr);
    table.Release(object);
    EXPECT_EQ(deaths.load(), 0);  // the name holds it
    EXPECT_TRUE(names.Remove(u"\\Callback\\PowerState"));
    EXPECT_EQ(deaths.load(), 1);
}

}  // namespace

namespace {

TEST(Scheduler, RealTimeClockFollowsTheWallClock)
{
    sim::Context ctx({ .timeMode = sim::TimeMode::RealTime });
    sim::AttachThread self(ctx);
    std::vector<sim::Ticks> wakes;
    SleepSteps(ctx, &wakes, 1, sim::Milliseconds(20));
    auto start = std::chrono::steady_clock::now();
    ctx.Scheduler().Advance(sim::Milliseconds(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_GE(ctx.Scheduler().Now(), sim::Milliseconds(50).ticks);
    ASSERT_EQ(wakes.size(), 1u);
    EXPECT_GE(wakes[0], sim::Milliseconds(20).ticks);
}

}  // namespace

namespace {

std::vector<int>* g_order = nullptr;  // test-local record of destruction order

template <int N>
struct OrderedService {
    explicit OrderedService(sim::Context&) {}
    ~OrderedService() { g_order->push_back(N); }
};

TEST(Context, ServicesAreCreatedOnceAndDestroyedInReverse)
{
    std::vector<int> order;
    g_order = &order;
    {
        sim::Context ctx;
        EXPECT_EQ(ctx.FindService<OrderedService<1>>(), nullptr);
        auto& first = ctx.Service<OrderedService<1>>();
        ctx.Service<OrderedService<2>>();
        EXPECT_EQ(&ctx.Service<OrderedService<1>>(), &first);
        EXPECT_EQ(ctx.FindService<OrderedService<1>>(), &first);
        ctx.Shutdown();
        EXPECT_EQ(order, (std::vector<int> { 2, 1 }));
        EXPECT_THROW(ctx.Service<OrderedService<3>>(), sim::VerifierStop);
    }
    EXPECT_EQ(order.size(), 2u);
    g_order = nullptr;
}

}  // namespace
