#pragma once
// Named fault points. A platform service asks ShouldFail(point, subject) before doing its work; a test
// arms a point with a plan: which subjects it applies to (a pool tag, an object type, a name; empty means
// any) and when it fires (always, on the n-th matching call, or on the next k matching calls). Counting
// starts when the plan is armed. Points in use: "pool" (subject: the tag), "thread.create",
// "object.reference" (subject: the object type), "power.info".
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/ntstatus.h"

namespace sim {

class FaultInjector {
public:
    enum class When { Always, Nth, NextK };
    struct Plan {
        std::string subject;           // empty: every call of the point
        When when = When::Always;
        uint64_t count = 1;            // n for Nth, k for NextK
        NTSTATUS status = 0;           // the status the failing call returns; 0: the point's own choice
    };

    void Arm(std::string_view point, Plan plan)
    {
        std::lock_guard lock(m_mutex);
        Point& p = m_points[std::string(point)];
        p.plan = std::move(plan);
        p.matched = 0;
    }
    void FailAlways(std::string_view point, std::string_view subject = {}, NTSTATUS status = 0)
    {
        Arm(point, { .subject = std::string(subject), .when = When::Always, .status = status });
    }
    void FailNth(std::string_view point, uint64_t n, std::string_view subject = {}, NTSTATUS status = 0)
    {
        Arm(point, { .subject = std::string(subject), .when = When::Nth, .count = n, .status = status });
    }
    void FailNext(std::string_view point, uint64_t k, std::string_view subject = {}, NTSTATUS status = 0)
    {
        Arm(point, { .subject = std::string(subject), .when = When::NextK, .count = k, .status = status });
    }
    void Disarm(std::string_view point)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_points.find(std::string(point));
        if (it != m_points.end()) {
            it->second.plan.reset();
        }
    }

    // Counts the call and returns the status to fail it with, or nothing to let it through.
    std::optional<NTSTATUS> ShouldFail(std::string_view point, std::string_view subject, NTSTATUS defaultStatus)
    {
        std::lock_guard lock(m_mutex);
        Point& p = m_points[std::string(point)];
        p.calls++;
        if (!p.plan || (!p.plan->subject.empty() && p.plan->subject != subject)) {
            return std::nullopt;
        }
        uint64_t n = ++p.matched;
        bool fail = p.plan->when == When::Always || (p.plan->when == When::Nth && n == p.plan->count) ||
                    (p.plan->when == When::NextK && n <= p.plan->count);
        if (!fail) {
            return std::nullopt;
        }
        p.failures++;
        return p.plan->status != 0 ? p.plan->status : defaultStatus;
    }

    uint64_t Calls(std::string_view point) const { return Get(point, &Point::calls); }
    uint64_t Failures(std::string_view point) const { return Get(point, &Point::failures); }

private:
    struct Point {
        std::optional<Plan> plan;
        uint64_t matched = 0;   // matching calls since the plan was armed
        uint64_t calls = 0;     // every call of the point
        uint64_t failures = 0;  // calls that were made to fail
    };
    uint64_t Get(std::string_view point, uint64_t Point::*field) const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_points.find(std::string(point));
        return it == m_points.end() ? 0 : it->second.*field;
    }

    mutable std::mutex m_mutex;
    std::map<std::string, Point, std::less<>> m_points;
};

}  // namespace sim
