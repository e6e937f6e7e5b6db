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

constexpr uint32_t ENTRY_SIZE = 12;
constexpr uint32_t MOST_PAGES = UINT16_MAX;  // a page number is 16-bit

void say_nothing(const char*) {}

// The directory linked after the one at `position` (0: none), or false
// when that one cannot be read. A directory at the very end of the file
// has no link, as when its directory is read.
bool link_after(const TiffFile& file, uint32_t position, uint32_t& next) {
    uint8_t count_bytes[2];
    if (file_io::read_fully_at(file.fd, count_bytes, sizeof count_bytes, position) != 2) return false;
    const uint64_t link =
        uint64_t{position} + 2 + uint64_t{decode_u16(count_bytes, file.byte_order)} * ENTRY_SIZE;
    uint8_t link_bytes[4];
    if (link > UINT32_MAX || file_io::read_fully_at(file.fd, link_bytes, sizeof link_bytes, link) != 4) {
        next = 0;
        return true;
    }
    const uint32_t value = decode_u32(link_bytes, file.byte_order);
    uint32_t shifted = 0;
    // A link that would wrap round to the start of the file leads nowhere.
    if (value == 0 || !checked_add(value, static_cast<uint32_t>(file.base_offset), &shifted)) shifted = 0;
    next = shifted;
    return true;
}

uint16_t count_linked(const TiffFile& file) {
    const uint32_t first = file.directory_offset;
    // The hare reads the chain in order; the tortoise waits at the hare's
    // position after each power of two of steps, and the hare meeting it
    // gives the length of the loop.
    uint32_t tortoise = first, hare = first;
    uint32_t pages = 0, power = 1, loop = 0;
    for (;;) {
        uint32_t next = 0;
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
    uint32_t behind = first, ahead = first;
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
