#include "user/window/window_class.h"

namespace sim {

WCHAR UpperChar(WCHAR c)
{
    if (c >= u'a' && c <= u'z') {
        return WCHAR(c - 32);
    }
    // Latin-1 lower-case letters, except the division sign and y with diaeresis.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
        return WCHAR(c - 32);
    }
    return c;
}

int CompareNoCase(std::u16string_view a, std::u16string_view b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const WCHAR x = UpperChar(a[i]);
        const WCHAR y = UpperChar(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) { return CompareNoCase(a, b) == 0; }

std::u16string WideFromPointer(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

ATOM ClassTable::Register(ULONG processId, const WNDCLASSEXW& wc, bool system)
{
    if (wc.lpszClassName == nullptr || IS_INTRESOURCE(wc.lpszClassName)) {
        return 0;
    }
    std::u16string name(wc.lpszClassName);
    std::lock_guard lock(m_mutex);
    for (const auto& c : m_classes) {
        if (EqualNoCase(c->name, name) && (system ? c->system : (!c->system && c->processId == processId))) {
            return 0;
        }
    }
    auto c = std::make_shared<WindowClass>();
    c->name = std::move(name);
    c->atom = m_nextAtom++;
    c->processId = processId;
    c->system = system;
    c->style = wc.style;
    c->proc = wc.lpfnWndProc;
    c->classExtra = wc.cbClsExtra > 0 ? wc.cbClsExtra : 0;
    c->windowExtra = wc.cbWndExtra > 0 ? wc.cbWndExtra : 0;
    c->instance = wc.hInstance;
    c->icon = wc.hIcon;
    c->smallIcon = wc.hIconSm;
    c->cursor = wc.hCursor;
    c->background = wc.hbrBackground;
    if (wc.lpszMenuName != nullptr && !IS_INTRESOURCE(wc.lpszMenuName)) {
        c->menuName = wc.lpszMenuName;
    }
    c->extra.assign(size_t(c->classExtra), 0);
    m_classes.push_back(c);
    return c->atom;
}

bool ClassTable::Unregister(ULONG processId, std::u16string_view name)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_classes.begin(); it != m_classes.end(); ++it) {
        if (!(*it)->system && (*it)->processId == processId && EqualNoCase((*it)->name, name)) {
            m_classes.erase(it);
            return true;
        }
    }
    return false;
}

std::shared_ptr<WindowClass> ClassTable::FindLocked(ULONG processId, std::u16string_view name, ATOM atom) const
{
    auto matches = [&](const WindowClass& c) { return atom != 0 ? c.atom == atom : EqualNoCase(c.name, name); };
    for (const auto& c : m_classes) {
        if (!c->system && c->processId == processId && matches(*c)) {
            return c;
        }
    }
    for (const auto& c : m_classes) {
        if (c->system && matches(*c)) {
            return c;
        }
    }
    return nullptr;
}

std::shared_ptr<WindowClass> ClassTable::Find(ULONG processId, LPCWSTR nameOrAtom) const
{
    if (nameOrAtom == nullptr) {
        return nullptr;
    }
    std::lock_guard lock(m_mutex);
    if (IS_INTRESOURCE(nameOrAtom)) {
        return FindLocked(processId, {}, ATOM(reinterpret_cast<ULONG_PTR>(nameOrAtom)));
    }
    return FindLocked(processId, nameOrAtom, 0);
}

std::shared_ptr<WindowClass> ClassTable::Find(ULONG processId, std::u16string_view name) const
{
    std::lock_guard lock(m_mutex);
    return FindLocked(processId, name, 0);
}

}  // namespace sim
