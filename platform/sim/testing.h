#pragma once
// Test helpers for machines. EXPECT_VIOLATION runs `statement` with violations of `rule` expected; the
// VerifierStop the platform throws into the offending thread ends the statement. It fails the test unless
// such a violation was seen. The offending thread and message are then in ctx.Verifier().Violations().
#include <gtest/gtest.h>

#include "sim/context.h"

#define EXPECT_VIOLATION(ctx, rule, statement)                                                          \
    do {                                                                                                \
        auto qhdaExpectation_ = (ctx).Verifier().Expect(rule);                                          \
        try {                                                                                           \
            statement;                                                                                  \
        } catch (const ::sim::VerifierStop&) {                                                          \
        }                                                                                               \
        EXPECT_TRUE(qhdaExpectation_.Seen()) << "expected a verifier violation " << ::sim::RuleName(rule); \
    } while (0)

namespace sim {
// The last violation of `rule` a machine recorded (for asserting on its thread and message).
inline Violation LastViolation(Context& ctx, Rule rule)
{
    auto all = ctx.Verifier().Violations();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->rule == rule) {
            return *it;
        }
    }
    return {};
}
}  // namespace sim
