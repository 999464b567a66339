// Run by ctest expecting failure: a violation nobody expected must fail the test that caused it, with the
// rule and the offending thread in the report.
#include <gtest/gtest.h>

#include "sim/context.h"

TEST(VerifierListener, UnexpectedViolationFailsTheTest)
{
    sim::Context ctx;
    sim::AttachThread self(ctx, "offender");
    ctx.Verifier().Report(sim::Rule::SpinLockNotHeld, "released twice");
}
