#pragma once
// The root of the class hierarchy and the run-time class information that IsKindOf and DYNAMIC_DOWNCAST
// read. A class's CRuntimeClass is a constant record; it holds no state.
#include "mfc/afx_types.h"

class CObject;

struct CRuntimeClass {
    const char* m_lpszClassName;
    const CRuntimeClass* m_pBaseClass;
    CObject* (*m_pfnCreateObject)();             // null unless the class is DECLARE_DYNCREATE

    bool IsDerivedFrom(const CRuntimeClass* base) const
    {
        for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass) {
            if (c == base) {
                return true;
            }
        }
        return false;
    }
    CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
};

class CObject {
public:
    virtual ~CObject() = default;
    static const CRuntimeClass classCObject;
    virtual const CRuntimeClass* GetRuntimeClass() const { return &classCObject; }
    BOOL IsKindOf(const CRuntimeClass* c) const { return GetRuntimeClass()->IsDerivedFrom(c) ? TRUE : FALSE; }

protected:
    CObject() = default;
};

inline const CRuntimeClass CObject::classCObject { "CObject", nullptr, nullptr };

#define RUNTIME_CLASS(theClass) (&theClass::class##theClass)

#define DECLARE_DYNAMIC(theClass)                                                                    \
public:                                                                                             \
    static const CRuntimeClass class##theClass;                                                     \
    const CRuntimeClass* GetRuntimeClass() const override { return &class##theClass; }

#define DECLARE_DYNCREATE(theClass)                                                                  \
    DECLARE_DYNAMIC(theClass)                                                                        \
    static CObject* CreateObject() { return new theClass; }

#define IMPLEMENT_DYNAMIC(theClass, baseClass)                                                       \
    const CRuntimeClass theClass::class##theClass { #theClass, RUNTIME_CLASS(baseClass), nullptr };

#define IMPLEMENT_DYNCREATE(theClass, baseClass)                                                     \
    const CRuntimeClass theClass::class##theClass { #theClass, RUNTIME_CLASS(baseClass), &theClass::CreateObject };

template <class T>
T* AfxDynamicDownCast(const CRuntimeClass* c, CObject* object)
{
    return object && object->IsKindOf(c) ? static_cast<T*>(object) : nullptr;
}
#define DYNAMIC_DOWNCAST(theClass, object) AfxDynamicDownCast<theClass>(RUNTIME_CLASS(theClass), object)
#define STATIC_DOWNCAST(theClass, object) static_cast<theClass*>(object)
