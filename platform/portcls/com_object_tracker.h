#pragma once
// The machine's live reference-counted objects. Each CUnknown enters at construction and leaves at
// destruction; one still here when the machine is torn down was never released by someone who held a
// reference, and is reported as a ReferenceLeak with its type and count.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/types.h"

class CUnknown;

namespace sim {

class Context;

class ComObjectTracker {
public:
    explicit ComObjectTracker(Context& context);
    ~ComObjectTracker();
    ComObjectTracker(const ComObjectTracker&) = delete;
    ComObjectTracker& operator=(const ComObjectTracker&) = delete;

    void Add(const CUnknown* object);
    void Remove(const CUnknown* object);

    struct LiveObject {
        std::string type;
        LONG references = 0;
    };
    std::vector<LiveObject> Live() const;  // in creation order
    size_t LiveCount() const;

private:
    Context& m_context;
    mutable std::mutex m_lock;
    std::map<const CUnknown*, ULONGLONG> m_objects;  // object -> creation number
    ULONGLONG m_created = 0;
};

}  // namespace sim
