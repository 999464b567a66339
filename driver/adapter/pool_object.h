#pragma once
// Driver objects live in pool blocks carrying their kind's tag; these two build one in place and give it
// back. A null result means the pool refused. The block is not zeroed first: an object's lifetime starts
// with its constructor, so bytes written before it are not the object's (an optimising compiler drops
// such writes), and every member must be initialised by the type itself.
#include <cstring>
#include <new>
#include <utility>

#include "kernel/ex_pool.h"

namespace qhda {

template <class T, class... Args>
T* NewPoolObject(POOL_TYPE pool, ULONG tag, Args&&... args)
{
    void* block = ExAllocatePoolWithTag(pool, sizeof(T), tag);
    if (block == nullptr) {
        return nullptr;
    }
    return ::new (block) T(std::forward<Args>(args)...);
}

template <class T>
void DeletePoolObject(T* object, ULONG tag)
{
    if (object != nullptr) {
        object->~T();
        ExFreePoolWithTag(object, tag);
    }
}

// A zero-filled array of plain records from the pool.
template <class T>
T* NewPoolArray(POOL_TYPE pool, size_t count, ULONG tag)
{
    void* block = ExAllocatePoolWithTag(pool, sizeof(T) * count, tag);
    if (block != nullptr) {
        std::memset(block, 0, sizeof(T) * count);
    }
    return static_cast<T*>(block);
}

}  // namespace qhda
