// The strip table itself: replacing it and filling it from a StripOffsets or
// StripByteCounts (TileOffsets, TileByteCounts) array in the file. Used by
// the strip layout (kit/strip_table.cpp) and the tile layout (kit/tiles.cpp).
#include <unistd.h>

#include <memory>

#include "kit/alloc.hpp"
#include "kit/file_io.hpp"
#include "kit/kit_state.hpp"
#include "kit/strip_internal.hpp"
#include "kit/tiff.hpp"

// Replaces the strip table by a zero-filled one of n entries.
bool replace_strip_table(StripState& st, uint32_t n) {
    std::unique_ptr<StripEntry[]> table = kit_alloc_array<StripEntry>(n);
    if (!table) return false;
    st.strip_table = std::move(table);
    st.strip_table_length = n;
    return true;
}

// Seeks to an array of count values and reads them, SHORT zero-extended or
// 32-bit, into the offsets (plus the base offset) or the byte counts of the
// table. Values beyond the table are not stored. As with read_u16/read_u32,
// a value the file does not hold in full has all bits set and sets
// kit_status to -1.
bool read_strip_values(TiffFile& file, const TagEntry& entry, bool offsets) {
    StripState& st = *file.strips;
    const uint32_t position = entry.value;
    const off_t reached = lseek(file.fd, static_cast<off_t>(position), SEEK_SET);
    if (reached < static_cast<off_t>(position)) return false;
    const uint32_t count = trunc16(entry.count);
    const uint32_t base = static_cast<uint32_t>(file.base_offset);
    const uint32_t size = entry.type == TYPE_SHORT ? 2 : 4;
    file_io::read_value_array(file.fd, file.byte_order, size, count, [&](uint64_t i, uint32_t v, bool whole) {
        if (!whole) set_kit_status(-1);
        if (i >= st.strip_table_length) return;
        if (offsets) {
            uint32_t absolute = 0;
            st.strip_table[i].offset = checked_add(v, base, &absolute) ? absolute : UINT32_MAX;
        } else {
            st.strip_table[i].byte_count = v;
        }
    });
    return true;
}
