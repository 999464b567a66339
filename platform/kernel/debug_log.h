#pragma once
// What the machine's kernel code printed with DbgPrint, in order.
#include <mutex>
#include <string>
#include <string_view>

namespace sim {

class Context;

class DebugLog {
public:
    explicit DebugLog(Context&) {}
    void Append(std::string_view text)
    {
        std::lock_guard lock(m_mutex);
        m_text += text;
    }
    std::string Text() const
    {
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    bool Contains(std::string_view text) const
    {
        std::lock_guard lock(m_mutex);
        return m_text.find(text) != std::string::npos;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_text.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

}  // namespace sim
