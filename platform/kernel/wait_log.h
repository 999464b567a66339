#pragma once
// The machine's most recent kernel waits, as they were asked for (the raw time-out) and how they ended,
// so a test can check that code asked for "-15,000,000" without waiting 1.5 s of wall time.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/types.h"
#include "sim/duration.h"

namespace sim {

class Context;

class WaitLog {
public:
    static constexpr size_t kCapacity = 1024;  // the oldest records go first

    struct Record {
        std::string thread;
        const char* service;             // "KeWaitForSingleObject", "KeDelayExecutionThread", ...
        std::optional<LONGLONG> timeout; // as passed, in 100-ns units; none: wait forever
        Ticks start;
        Ticks end;
        NTSTATUS status;
    };

    explicit WaitLog(Context&) {}
    void Add(Record record)
    {
        std::lock_guard lock(m_mutex);
        if (m_records.size() == kCapacity) {
            m_records.pop_front();
        }
        m_records.push_back(std::move(record));
    }
    std::vector<Record> Records() const
    {
        std::lock_guard lock(m_mutex);
        return { m_records.begin(), m_records.end() };
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_records.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::deque<Record> m_records;
};

}  // namespace sim
