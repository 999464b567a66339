#pragma once
// The C runtime streams of one process (a process static): each crt::FILE is a file handle of the process
// with a sim::CrtStream attached (user/files/file_handle.h). A FILE stays allocated until fclose, so a
// stale pointer of the same process finds a closed handle, never freed memory.
#include <map>
#include <memory>
#include <mutex>

#include "base/types.h"
#include "user/crt/stdio.h"

namespace crt {

struct FILE {
    HANDLE handle = nullptr;
    std::mutex lock;                    // one call at a time on a stream, as the runtime locks its streams
};

} // namespace crt

namespace sim {

class CrtStreamTable {
public:
    crt::FILE* Add(HANDLE handle);
    // The stream `file` names, or null when it is none of this process's open streams.
    std::shared_ptr<crt::FILE> Find(const crt::FILE* file) const;
    // Takes the stream out of the table (fclose); null when it is not one.
    std::shared_ptr<crt::FILE> Take(const crt::FILE* file);

private:
    mutable std::mutex m_mutex;
    std::map<const crt::FILE*, std::shared_ptr<crt::FILE>> m_streams;
};

} // namespace sim
