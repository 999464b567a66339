#pragma once
// The codec's record of every command it was sent and every unsolicited response it raised, in
// order. Tests assert on ordered subsequences of it; qhda-sim prints it.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/types.h"

namespace sim {

enum class VerbEvent : UCHAR {
    Command,        // a command of a transfer, answered or not
    Unsolicited,    // a response the codec raised on its own
};

struct VerbLogEntry {
    ULONGLONG sequence = 0;      // position in the log, from 0
    VerbEvent event = VerbEvent::Command;
    ULONG batch = 0;             // the transfer the command came in, from 1; 0 for unsolicited responses
    LONGLONG time = 0;           // virtual time in 100-ns units when the codec saw it
    KIRQL irql = 0;              // the sender's IRQL
    bool async = false;          // sent with a completion callback
    ULONG command = 0;           // the whole command word
    UCHAR codecAddress = 0;
    UCHAR node = 0;
    USHORT verb = 0;             // 12-bit id (0x705) or 4-bit id (0x3)
    USHORT payload = 0;
    ULONG response = 0;
    bool valid = false;          // the controller marked the response valid
    bool failed = false;         // the transfer failed before the codec saw the command
    bool handled = false;        // the node knows the verb (unknown verbs are answered with 0)

    std::string Text() const;    // one line for listings
};

// What a test looks for in the log: any field left empty matches everything.
struct VerbFilter {
    std::optional<UCHAR> node;
    std::optional<USHORT> verb;
    std::optional<USHORT> payload;
    std::optional<VerbEvent> event = VerbEvent::Command;

    bool Matches(const VerbLogEntry& entry) const;
};

class VerbLog {
public:
    void Append(VerbLogEntry entry);
    void Clear();
    std::vector<VerbLogEntry> Entries() const;
    std::vector<VerbLogEntry> Select(const VerbFilter& filter) const;
    size_t Count(const VerbFilter& filter) const;
    // True when entries matching the filters appear in this order, with anything in between.
    bool ContainsInOrder(const std::vector<VerbFilter>& filters) const;
    // The command words sent, in order, without those of failed transfers.
    std::vector<ULONG> Commands() const;
    size_t Size() const;
    std::string Text() const;

private:
    mutable std::mutex m_lock;
    std::vector<VerbLogEntry> m_entries;
    ULONGLONG m_next = 0;
};

}  // namespace sim
