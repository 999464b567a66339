#include "portcls/com_object_tracker.h"

#include <algorithm>
#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "portcls/unknown.h"
#include "sim/context.h"

namespace sim {

namespace {
std::string TypeName(const CUnknown* object)
{
    const char* mangled = typeid(*object).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}
}  // namespace

ComObjectTracker::ComObjectTracker(Context& context) : m_context(context) {}

ComObjectTracker::~ComObjectTracker()
{
    std::vector<LiveObject> live = Live();
    if (live.empty() || m_context.Verifier().UnexpectedCount() != 0) {
        return;  // a machine stopped by a violation leaves its objects behind anyway
    }
    for (const LiveObject& object : live) {
        m_context.Verifier().RecordAtTeardown(
            Rule::ReferenceLeak, object.type + " still holds " + std::to_string(object.references) + " reference(s)");
    }
}

void ComObjectTracker::Add(const CUnknown* object)
{
    std::lock_guard lock(m_lock);
    m_objects.emplace(object, ++m_created);
}

void ComObjectTracker::Remove(const CUnknown* object)
{
    std::lock_guard lock(m_lock);
    m_objects.erase(object);
}

std::vector<ComObjectTracker::LiveObject> ComObjectTracker::Live() const
{
    std::vector<std::pair<ULONGLONG, const CUnknown*>> ordered;
    {
        std::lock_guard lock(m_lock);
        for (const auto& [object, number] : m_objects) {
            ordered.emplace_back(number, object);
        }
    }
    std::sort(ordered.begin(), ordered.end());
    std::vector<LiveObject> result;
    for (const auto& [number, object] : ordered) {
        result.push_back({ TypeName(object), object->ReferenceCount() });
    }
    return result;
}

size_t ComObjectTracker::LiveCount() const
{
    std::lock_guard lock(m_lock);
    return m_objects.size();
}

}  // namespace sim
