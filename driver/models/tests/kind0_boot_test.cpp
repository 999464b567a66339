// A kind-0 notebook boots on both variants with the endpoints the kind lays out and shuts down clean.
#include <gtest/gtest.h>

#include "testing/kind0_machine.h"

namespace {

using namespace k0test;

TEST(Kind0Boot, BothVariantsStartAndRemoveCleanly)
{
    struct Case {
        const char* codec;
        ULONG slot;
        ULONG code;
    };
    for (const Case& c : { Case { kFourChannel, 1, 4 }, Case { kSixChannel, 2, 6 } }) {
        Kind0Machine m(k0test::Setup(c.codec));
        ASSERT_TRUE(m.booted) << c.codec;
        EXPECT_EQ(m.State(), sim::DeviceNodeState::Started) << c.codec << " " << m.Problem();
        EXPECT_NE(m.Adapter()->Endpoint(c.slot), nullptr) << c.codec;
        EXPECT_NE(m.Adapter()->Endpoint(5), nullptr) << c.codec;
        EXPECT_EQ(m.Model().RenderEndpointCode(), c.code) << c.codec;
        EXPECT_TRUE(RemovesCleanly(m)) << c.codec;
    }
}

}  // namespace
