#include "user/crt/crt_stream_table.h"

namespace sim {

crt::FILE* CrtStreamTable::Add(HANDLE handle)
{
    auto file = std::make_shared<crt::FILE>();
    file->handle = handle;
    std::lock_guard lock(m_mutex);
    m_streams.emplace(file.get(), file);
    return file.get();
}

std::shared_ptr<crt::FILE> CrtStreamTable::Find(const crt::FILE* file) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_streams.find(file);
    return it == m_streams.end() ? nullptr : it->second;
}

std::shared_ptr<crt::FILE> CrtStreamTable::Take(const crt::FILE* file)
{
    std::lock_guard lock(m_mutex);
    auto it = m_streams.find(file);
    if (it == m_streams.end()) {
        return nullptr;
    }
    std::shared_ptr<crt::FILE> taken = std::move(it->second);
    m_streams.erase(it);
    return taken;
}

} // namespace sim
