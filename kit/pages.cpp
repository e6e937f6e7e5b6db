// The pages of a file: the directories its chain links, from the first.
// Each directory is read no further than its entry count and the link to
// the next; a chain that comes back on itself (a link to a directory seen
// before) is counted once round, found with Brent's cycle search so that
// nothing is kept per directory.
#include <cstdint>

#include "kit/alloc.hpp"
#include "kit/file_io.hpp"
#include "kit/kit_state.hpp"
#include "kit/state_scope.hpp"
#include "kit/tiff.hpp"

namespace {

constexpr uint32_t MOST_PAGES = UINT16_MAX;  // a page number is 16-bit

void say_nothing(const char*) {}

// The directory linked after the one at `position` (0: none), or false
// when that one cannot be read. A directory at the very end of the file
// has no link, as when its directory is read. A classic directory has a
// 16-bit count, 12-byte entries and a 32-bit link; a BigTIFF's a 64-bit
// count, 20-byte entries and a 64-bit link.
bool link_after(const TiffFile& file, uint64_t position, uint64_t& next) {
    const bool big = is_bigtiff(file);
    const uint32_t count_size = big ? 8 : 2, entry_size = big ? 20 : 12, link_size = big ? 8 : 4;
    uint8_t count_bytes[8];
    if (position > file_io::BIGTIFF_REACH ||
        file_io::read_fully_at(file.fd, count_bytes, count_size, position) != count_size)
        return false;
    const uint64_t count =
        big ? decode_u64(count_bytes, file.byte_order) : decode_u16(count_bytes, file.byte_order);
    // Beyond the reach of a file (or a BigTIFF's count beyond what a
    // directory may hold), the link cannot be read.
    uint64_t link = 0;
    uint8_t link_bytes[8];
    const uint64_t reach = big ? file_io::BIGTIFF_REACH : UINT32_MAX;
    if (count > UINT16_MAX || (link = position + count_size + count * entry_size) > reach ||
        file_io::read_fully_at(file.fd, link_bytes, link_size, link) != link_size) {
        next = 0;
        return true;
    }
    const uint64_t value =
        big ? decode_u64(link_bytes, file.byte_order) : decode_u32(link_bytes, file.byte_order);
    uint64_t shifted = 0;
    // A link that would wrap round to the start of the file leads nowhere.
    if (value == 0 || !checked_add(value, static_cast<uint64_t>(file.base_offset), &shifted) ||
        shifted > reach)
        shifted = 0;
    next = shifted;
    return true;
}

uint16_t count_linked(const TiffFile& file) {
    const uint64_t first = file.directory_offset;
    // The hare reads the chain in order; the tortoise waits at the hare's
    // position after each power of two of steps, and the hare meeting it
    // gives the length of the loop.
    uint64_t tortoise = first, hare = first;
    uint32_t pages = 0, power = 1, loop = 0;
    for (;;) {
        uint64_t next = 0;
        if (hare == 0 || !link_after(file, hare, next)) return static_cast<uint16_t>(pages);
        if (++pages == MOST_PAGES) return static_cast<uint16_t>(pages);
        hare = next;
        ++loop;
        if (hare == tortoise) break;
        if (loop == power) {
            tortoise = hare;
            power *= 2;
            loop = 0;
        }
    }
    // The directories before the loop: two walkers `loop` apart from the
    // first meet where the loop begins.
    uint64_t behind = first, ahead = first;
    for (uint32_t i = 0; i < loop; ++i) {
        if (!link_after(file, ahead, ahead)) return static_cast<uint16_t>(pages);
    }
    uint32_t before_loop = 0;
    while (behind != ahead && before_loop < MOST_PAGES) {
        if (!link_after(file, behind, behind) || !link_after(file, ahead, ahead))
            return static_cast<uint16_t>(pages);
        ++before_loop;
    }
    const uint32_t distinct = before_loop + loop;
    return static_cast<uint16_t>(distinct < MOST_PAGES ? distinct : MOST_PAGES);
}

}  // namespace

uint16_t count_pages(const char* path) {
    // A handle of its own, silent: the load of the page says what is wrong.
    KitStateScope scope;
    set_error_handler(say_nothing);
    TiffFile* file = open_tiff(path, OPEN_READ);
    if (file == nullptr) return 0;
    const uint16_t pages = count_linked(*file);
    close_tiff(file);
    return pages;
}
