// The main of every test binary: GoogleTest plus a listener that fails a test whose machines recorded a
// verifier violation nobody expected, wherever it happened (a DPC, a system thread, machine teardown).
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "sim/verifier.h"

namespace {

class VerifierListener final : public testing::EmptyTestEventListener, public sim::ViolationObserver {
public:
    void OnTestStart(const testing::TestInfo&) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_unexpected.clear();
        }
        sim::SetThreadViolationObserver(this);
    }

    // Runs before the result printer's OnTestEnd (end events go to listeners in reverse order), so the
    // failure shows on the test's own line.
    void OnTestEnd(const testing::TestInfo&) override
    {
        sim::SetThreadViolationObserver(nullptr);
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
    testing::UnitTest::GetInstance()->listeners().Append(new VerifierListener);
    return RUN_ALL_TESTS();
}
