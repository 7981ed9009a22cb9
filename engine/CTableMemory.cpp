#include "CTableMemory.h"

#include <QtGlobal>

#include <cstdint>
#include <new>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

namespace {

// The address sanitizer guards the end of every block it hands out: a table
// there ends where its block does.
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__)
constexpr bool kAlign = true;
#else
constexpr bool kAlign = false;
#endif

bool aligned(std::size_t _uBytes)
{
    return kAlign && _uBytes >= CTableMemory::kLarge;
}

// Room for the start of the huge page and for the last huge page in full.
std::size_t blockBytes(std::size_t _uBytes)
{
    return _uBytes + 2 * CTableMemory::kHugePage + sizeof(void*);
}

} // namespace

void* CTableMemory::allocate(std::size_t _uBytes)
{
    if (!aligned(_uBytes))
        return ::operator new(_uBytes);
    if (_uBytes > std::size_t(-1) - 2 * kHugePage - sizeof(void*))
        throw std::bad_alloc();

    // The block's own address is kept just before the table.
    void* const pBlock = ::operator new(blockBytes(_uBytes));
    const std::uintptr_t uBlock = reinterpret_cast<std::uintptr_t>(pBlock);
    const std::uintptr_t uTable = (uBlock + sizeof(void*) + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    reinterpret_cast<void**>(uTable)[-1] = pBlock;
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    const std::size_t uAdvised = (_uBytes + kHugePage - 1) & ~(kHugePage - 1);
    madvise(reinterpret_cast<void*>(uTable), uAdvised, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(uTable);
}

void CTableMemory::release(void* _p, std::size_t _uBytes) noexcept
{
    if (!_p)
        return;
    if (!aligned(_uBytes)) {
        ::operator delete(_p);
        return;
    }
    ::operator delete(static_cast<void**>(_p)[-1]);
}
