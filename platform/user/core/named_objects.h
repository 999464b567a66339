#pragma once
// Names of user-mode objects (events, mutexes) in the machine's namespace: "Global\X" is
// "\BaseNamedObjects\X", shared by every session; "Local\X" and a plain "X" are the session's own,
// "\Sessions\<n>\BaseNamedObjects\X" (session 0 uses the global directory). A name lives while some process
// holds a handle to its object.
#include <map>
#include <mutex>
#include <string>

#include "base/types.h"

namespace sim {

class Context;
class Process;

class NamedObjects {
public:
    explicit NamedObjects(Context& context) : m_context(context) {}
    // The namespace name, or empty with the Win32 error in *error for a name the system refuses.
    static std::u16string NamespaceName(const Process& process, std::u16string_view name, DWORD* error);
    void AddHandle(const std::u16string& name);
    void DropHandle(const std::u16string& name);  // the last handle takes the name out of the namespace

private:
    Context& m_context;
    std::mutex m_mutex;
    std::map<std::u16string, ULONG> m_handles;  // by case-folded name
};

}  // namespace sim
