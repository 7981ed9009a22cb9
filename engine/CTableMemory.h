#ifndef CTABLEMEMORY_H
#define CTABLEMEMORY_H

#include <cstddef>

// Memory for tables of many megabytes that are written in full right after
// they are allocated. On Linux such a block starts on a huge-page boundary and
// carries the advice to back it with huge pages before it is first touched, so
// that fresh memory costs a page fault per 2 MiB rather than one per 4 KiB; a
// block that falls back on small pages is only slower. Everything comes from
// operator new, whose failure passes on as std::bad_alloc.
class CTableMemory
{
public:
    static void* allocate(std::size_t _uBytes);
    // _uBytes as given to allocate.
    static void release(void* _p, std::size_t _uBytes) noexcept;

    // Blocks from this size on are aligned and advised.
    static constexpr std::size_t kLarge = std::size_t(4) << 20;
    static constexpr std::size_t kHugePage = std::size_t(2) << 20;
};

#endif // CTABLEMEMORY_H
