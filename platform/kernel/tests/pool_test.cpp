#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kernel/kernel_machine.h"
#include "kernel_fixture.h"

using namespace ktest;

namespace {

constexpr ULONG kTagCodec = PoolTag("AzCm");
constexpr ULONG kTagWidget = PoolTag("AzWd");

TEST(Pool, BlocksAreAlignedPatternedAndAccountedByTag)
{
    Machine m;
    auto& pool = m.ctx.Service<sim::Pool>();
    void* a = ExAllocatePoolWithTag(NonPagedPoolNx, 40, kTagCodec);
    void* b = ExAllocatePoolWithTag(PagedPool, 3, kTagCodec);
    void* c = ExAllocatePoolWithTag(NonPagedPool, 100, kTagWidget);
    for (void* p : { a, b, c }) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    }
    unsigned char expected[40];
    std::memset(expected, sim::Pool::kFillPattern, sizeof expected);
    EXPECT_EQ(std::memcmp(a, expected, sizeof expected), 0);  // never zeroed
    EXPECT_EQ(pool.Usage(kTagCodec), (sim::Pool::TagUsage { kTagCodec, 43, 2 }));
    EXPECT_EQ(pool.Usage(kTagWidget), (sim::Pool::TagUsage { kTagWidget, 100, 1 }));
    ExFreePoolWithTag(a, kTagCodec);
    ExFreePool(b);
    ExFreePoolWithTag(c, kTagWidget);
    EXPECT_TRUE(pool.AllUsage().empty());
    EXPECT_EQ(sim::TagName(kTagCodec), "AzCm");
}

TEST(Pool, FailureInjection)
{
    struct Case {
        const char* name;
        sim::FaultInjector::Plan plan;
        ULONG tags[4];
        bool fails[4];
    };
    using When = sim::FaultInjector::When;
    const Case cases[] = {
        { "always, one tag", { .subject = "AzWd" }, { kTagCodec, kTagWidget, kTagCodec, kTagWidget }, { false, true, false, true } },
        { "the third allocation", { .when = When::Nth, .count = 3 }, { kTagCodec, kTagWidget, kTagCodec, kTagWidget }, { false, false, true, false } },
        { "the next two", { .when = When::NextK, .count = 2 }, { kTagWidget, kTagCodec, kTagCodec, kTagWidget }, { true, true, false, false } },
    };
    for (const Case& c : cases) {
        Machine m;
        m.ctx.Faults().Arm("pool", c.plan);
        for (int i = 0; i < 4; ++i) {
            void* p = ExAllocatePoolWithTag(NonPagedPool, 8, c.tags[i]);
            EXPECT_EQ(p == nullptr, c.fails[i]) << c.name << " allocation " << i;
            if (p) {
                ExFreePoolWithTag(p, c.tags[i]);
            }
        }
    }
}

struct BadFreeCase {
    const char* name;
    sim::Rule rule;
    void (*body)();
};
const BadFreeCase kBadFrees[] = {
    { "double free", sim::Rule::PoolDoubleFree,
      [] {
          void* p = ExAllocatePoolWithTag(NonPagedPool, 16, kTagCodec);
          ExFreePoolWithTag(p, kTagCodec);
          ExFreePoolWithTag(p, kTagCodec);
      } },
    { "wrong tag", sim::Rule::PoolWrongTag,
      [] {
          void* p = ExAllocatePoolWithTag(NonPagedPool, 16, kTagCodec);
          ExFreePoolWithTag(p, kTagWidget);
      } },
    { "unknown pointer", sim::Rule::PoolUnknownPointer,
      [] {
          static int notPool;
          ExFreePool(&notPool);
      } },
    { "paged pool at DISPATCH_LEVEL", sim::Rule::PagedPoolAtRaisedIrql,
      [] {
          KIRQL old;
          KeRaiseIrql(DISPATCH_LEVEL, &old);
          ExAllocatePoolWithTag(PagedPool, 16, kTagCodec);
      } },
    { "block freed with an armed timer in it", sim::Rule::PoolFreeActiveObject,
      [] {
          auto* timer = static_cast<KTIMER*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KTIMER), kTagCodec));
          KeInitializeTimer(timer);
          KeSetTimer(timer, Relative(sim::Seconds(1)), nullptr);
          ExFreePoolWithTag(timer, kTagCodec);
      } },
};

TEST(Pool, BadFreesAreViolations)
{
    for (const BadFreeCase& c : kBadFrees) {
        Machine m;
        EXPECT_VIOLATION(m.ctx, c.rule, c.body());
        EXPECT_EQ(sim::LastViolation(m.ctx, c.rule).thread, "test") << c.name;
    }
}

TEST(Pool, LeakAtTeardownNamesTheTag)
{
    sim::Context ctx;
    {
        sim::AttachThread test(ctx);
        ExAllocatePoolWithTag(NonPagedPool, 24, kTagWidget);
        ExAllocatePoolWithTag(NonPagedPool, 8, kTagWidget);
        ExFreePoolWithTag(ExAllocatePoolWithTag(NonPagedPool, 8, kTagCodec), kTagCodec);
    }
    EXPECT_VIOLATION(ctx, sim::Rule::PoolLeak, ctx.Shutdown());
    auto violations = ctx.Verifier().Violations();
    ASSERT_EQ(violations.size(), 1u);  // one per leaking tag
    EXPECT_NE(violations[0].message.find("'AzWd': 2 block(s), 32 bytes"), std::string::npos) << violations[0].message;
}

}  // namespace
