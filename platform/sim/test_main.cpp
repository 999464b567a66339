// The main of every test binary: GoogleTest plus a listener that fails a test whose machines recorded a
// verifier violation nobody expected, wherever it happened (a DPC, a system thread, machine teardown).
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "sim/verifier.h"

namespace {

class VerifierListener final : public testing::EmptyTestEventListener, public sim::ViolationObserver {
public:
    // Runs before the result printer's OnTestEnd (end events go to listeners in reverse order), so the
    // failure shows on the test's own line. A violation from outside any test (a suite's set-up) fails the
    // next test to end.
    void OnTestEnd(const testing::TestInfo&) override
    {
        std::vector<sim::Violation> unexpected;
        {
            std::lock_guard lock(m_mutex);
            unexpected.swap(m_unexpected);
        }
        for (const sim::Violation& v : unexpected) {
            ADD_FAILURE() << "verifier violation " << sim::RuleName(v.rule) << " in thread '" << v.thread
                          << "' at t=" << sim::ToSeconds(sim::Duration { v.time }) << " s: " << v.message;
        }
    }

    void OnUnexpectedViolation(const sim::Violation& violation) override
    {
        std::lock_guard lock(m_mutex);
        m_unexpected.push_back(violation);
    }

private:
    std::mutex m_mutex;
    std::vector<sim::Violation> m_unexpected;
};

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    auto* listener = new VerifierListener;  // owned by GoogleTest
    testing::UnitTest::GetInstance()->listeners().Append(listener);
    sim::SetThreadViolationObserver(listener);  // machines created on the main thread report to it
    return RUN_ALL_TESTS();
}
