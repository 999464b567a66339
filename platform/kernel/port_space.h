#pragma once
// The machine's I/O port space. A test scripts what a port returns ("0x02 for 3 reads, then 0x00") and
// reads back what was written, in order. A read past its script returns the script's last value; a port
// with no script reads as all ones, like an empty bus.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "base/types.h"
#include "sim/duration.h"

namespace sim {

class Context;

class PortSpace {
public:
    struct Step {
        ULONG value;
        ULONG reads;  // how many reads return it
    };
    struct Access {
        ULONG_PTR port;
        UCHAR width;  // bytes
        ULONG value;
        Ticks time;
        bool operator==(const Access&) const = default;
    };

    explicit PortSpace(Context& context) : m_context(context) {}

    void ScriptReads(ULONG_PTR port, std::vector<Step> steps);  // appends to the port's script
    ULONG Read(ULONG_PTR port, UCHAR width);
    void Write(ULONG_PTR port, UCHAR width, ULONG value);

    std::vector<Access> Writes() const;
    std::vector<Access> WritesTo(ULONG_PTR port) const;
    uint64_t ReadCount(ULONG_PTR port) const;
    void ClearLog();

private:
    struct Port {
        std::deque<Step> script;
        ULONG last = 0xFFFF'FFFF;
        uint64_t reads = 0;
    };

    Context& m_context;
    mutable std::mutex m_mutex;
    std::map<ULONG_PTR, Port> m_ports;
    std::vector<Access> m_writes;
};

}  // namespace sim
