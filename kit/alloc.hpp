// Allocation and checked arithmetic for sizes taken from a file.
//
// Every allocation of the kit goes through kit_alloc_array, kit_new or
// kit_make_room: they return null or false instead of throwing, so the
// caller can report its own message. A test can make the Nth allocation
// from now fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

// The test hook: which allocation from now fails. A record of its own,
// apart from KitState, so that a saved and restored KitState leaves the
// count of allocations alone; its reset is kit_fail_allocation_after(0).
struct AllocationHook {
    int fail_countdown = 0;  // the allocation that fails, counted from 1; 0: none
};
namespace kit_alloc_detail {
extern AllocationHook allocation_hook;
bool should_fail();
}  // namespace kit_alloc_detail
inline AllocationHook& allocation_hook() { return kit_alloc_detail::allocation_hook; }

// Makes the nth allocation from now fail (1: the next one); 0 switches it off.
void kit_fail_allocation_after(int n);

// A value-initialised (zero-filled) array of count elements, or null.
template <class T>
std::unique_ptr<T[]> kit_alloc_array(size_t count) {
    if (kit_alloc_detail::should_fail()) return nullptr;
    if (count == 0) count = 1;
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

// A value-initialised record, or null.
template <class T>
std::unique_ptr<T> kit_new() {
    if (kit_alloc_detail::should_fail()) return nullptr;
    return std::unique_ptr<T>(new (std::nothrow) T());
}

// Room for `count` more elements in a list (a std::vector) without a
// reallocation, growing it as push_back would (to twice its size, or to
// size + count when that is more) when it is short. Growing is an
// allocation, which the test hook can make fail; false when the room cannot
// be had. With the room made, the next `count` push_backs and inserts
// allocate nothing and cannot throw.
template <class List>
bool kit_make_room(List& list, size_t count = 1) {
    if (list.capacity() - list.size() >= count) return true;
    if (kit_alloc_detail::should_fail()) return false;
    try {
        list.reserve(list.size() + (list.size() > count ? list.size() : count));
    } catch (...) {
        return false;
    }
    return true;
}

// Checked arithmetic: false when the result does not fit.
template <class T>
bool checked_mul(T a, T b, T* out) {
    return !__builtin_mul_overflow(a, b, out);
}
template <class T>
bool checked_add(T a, T b, T* out) {
    return !__builtin_add_overflow(a, b, out);
}

// The 16-bit wrap-around that some sizes of the format rely on.
constexpr uint16_t trunc16(uint32_t v) { return static_cast<uint16_t>(v & 0xFFFFu); }
