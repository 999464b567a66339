#include "hdaudio/verb_log.h"

#include <cstdio>

namespace sim {

std::string VerbLogEntry::Text() const
{
    char line[160];
    const double ms = double(time) / 10'000.0;
    if (event == VerbEvent::Unsolicited) {
        std::snprintf(line, sizeof line, "%10.3f ms  unsol  codec %u node %3u  tag %2u  response %08X", ms,
                      codecAddress, node, response >> 26, response);
        return line;
    }
    const char* result = failed ? "failed" : (valid ? "valid" : "no response");
    std::snprintf(line, sizeof line, "%10.3f ms  #%-5u %s irql %u  %08X  node %3u verb %03X payload %04X -> %08X %s%s",
                  ms, batch, async ? "async" : "sync ", irql, command, node, verb, payload, response, result,
                  handled || failed ? "" : " (unknown verb)");
    return line;
}

bool VerbFilter::Matches(const VerbLogEntry& entry) const
{
    return (!event || entry.event == *event) && (!node || entry.node == *node) && (!verb || entry.verb == *verb) &&
           (!payload || entry.payload == *payload);
}

void VerbLog::Append(VerbLogEntry entry)
{
    std::lock_guard guard(m_lock);
    entry.sequence = m_next++;
    m_entries.push_back(entry);
}

void VerbLog::Clear()
{
    std::lock_guard guard(m_lock);
    m_entries.clear();
}

std::vector<VerbLogEntry> VerbLog::Entries() const
{
    std::lock_guard guard(m_lock);
    return m_entries;
}

std::vector<VerbLogEntry> VerbLog::Select(const VerbFilter& filter) const
{
    std::lock_guard guard(m_lock);
    std::vector<VerbLogEntry> selected;
    for (const VerbLogEntry& entry : m_entries) {
        if (filter.Matches(entry)) {
            selected.push_back(entry);
        }
    }
    return selected;
}

size_t VerbLog::Count(const VerbFilter& filter) const
{
    return Select(filter).size();
}

bool VerbLog::ContainsInOrder(const std::vector<VerbFilter>& filters) const
{
    std::lock_guard guard(m_lock);
    size_t next = 0;
    for (const VerbLogEntry& entry : m_entries) {
        if (next < filters.size() && filters[next].Matches(entry)) {
            ++next;
        }
    }
    return next == filters.size();
}

std::vector<ULONG> VerbLog::Commands() const
{
    std::lock_guard guard(m_lock);
    std::vector<ULONG> commands;
    for (const VerbLogEntry& entry : m_entries) {
        if (entry.event == VerbEvent::Command && !entry.failed) {
            commands.push_back(entry.command);
        }
    }
    return commands;
}

size_t VerbLog::Size() const
{
    std::lock_guard guard(m_lock);
    return m_entries.size();
}

std::string VerbLog::Text() const
{
    std::string text;
    for (const VerbLogEntry& entry : Entries()) {
        text += entry.Text();
        text += '\n';
    }
    return text;
}

}  // namespace sim
