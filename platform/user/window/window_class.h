#pragma once
// A registered window class, and the machine's class table. Classes are per process, looked up by name
// (case-insensitive) or atom; system classes (buttons, statics, the dialog class, the common controls) are
// registered once per machine and found by every process after its own classes.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "user/window/window_types.h"

namespace sim {

struct WindowClass {
    std::u16string name;                         // as registered
    ATOM atom = 0;
    ULONG processId = 0;
    bool system = false;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int classExtra = 0;
    int windowExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON smallIcon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    std::u16string menuName;
    std::vector<BYTE> extra;
};

class ClassTable {
public:
    // Registers a class for the process; 0 with ERROR_CLASS_ALREADY_EXISTS when the process (or the system
    // table, for system classes) already has one of that name.
    ATOM Register(ULONG processId, const WNDCLASSEXW& wc, bool system);
    bool Unregister(ULONG processId, std::u16string_view name);
    // The class by name or atom (an integer atom in the pointer's place), the process's first.
    std::shared_ptr<WindowClass> Find(ULONG processId, LPCWSTR nameOrAtom) const;
    std::shared_ptr<WindowClass> Find(ULONG processId, std::u16string_view name) const;

private:
    std::shared_ptr<WindowClass> FindLocked(ULONG processId, std::u16string_view name, ATOM atom) const;

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<WindowClass>> m_classes;
    ATOM m_nextAtom = 0xC000;
};

// Case-insensitive comparison of window class names, window texts for FindWindowW and sorted list items:
// ordinal on the upper-case forms of the characters.
WCHAR UpperChar(WCHAR c);
int CompareNoCase(std::u16string_view a, std::u16string_view b);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);
std::u16string WideFromPointer(LPCWSTR text);   // empty for null

}  // namespace sim
