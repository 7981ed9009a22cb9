#ifndef CTABLEALLOCATOR_H
#define CTABLEALLOCATOR_H

#include "CTableMemory.h"

#include <cstddef>
#include <new>
#include <utility>

// The allocator of a wave source's tables, which are rewritten in full every
// time they are built: an entry is left unset when a table grows, so a fresh
// table is written once, not zeroed first. The memory is CTableMemory's.
template <typename T>
class CTableAllocator
{
public:
    using value_type = T;

    CTableAllocator() noexcept = default;
    template <typename U>
    CTableAllocator(const CTableAllocator<U>&) noexcept {}

    T* allocate(std::size_t _uCount)
    {
        if (_uCount > std::size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T*>(CTableMemory::allocate(_uCount * sizeof(T)));
    }

    void deallocate(T* _p, std::size_t _uCount) noexcept { CTableMemory::release(_p, _uCount * sizeof(T)); }

    // Default-initialisation: no value is written.
    template <typename U>
    void construct(U* _p) noexcept { ::new (static_cast<void*>(_p)) U; }
    template <typename U, typename... Args>
    void construct(U* _p, Args&&... _args) { ::new (static_cast<void*>(_p)) U(std::forward<Args>(_args)...); }

    template <typename U>
    bool operator==(const CTableAllocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!=(const CTableAllocator<U>&) const noexcept { return false; }
};

#endif // CTABLEALLOCATOR_H
