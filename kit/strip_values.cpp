// The strip table itself: replacing it and filling it from a StripOffsets or
// StripByteCounts (TileOffsets, TileByteCounts) array in the file. Used by
// the strip layout (kit/strip_table.cpp) and the tile layout (kit/tiles.cpp).
#include <algorithm>
#include <memory>

#include "kit/alloc.hpp"
#include "kit/file_io.hpp"
#include "kit/kit_state.hpp"
#include "kit/strip_internal.hpp"
#include "kit/tiff.hpp"

namespace {

// Stores value i of the array into the table: an offset plus the base
// offset (the furthest position when the sum goes beyond the file's
// offsets: past 2^32 in a classic file, beyond any file in a BigTIFF), or a
// byte count (at most UINT32_MAX).
void store_value(TiffFile& file, uint64_t i, uint64_t v, bool offsets) {
    StripState& st = *file.strips;
    if (i >= st.strip_table_length) return;
    if (offsets) {
        const uint64_t most = is_bigtiff(file) ? file_io::BIGTIFF_REACH : UINT32_MAX;
        uint64_t absolute = 0;
        const bool fits =
            checked_add(v, static_cast<uint64_t>(file.base_offset), &absolute) && absolute <= most;
        st.strip_table[i].offset = fits ? absolute : most;
    } else {
        st.strip_table[i].byte_count = v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
    }
}

}  // namespace

// Replaces the strip table by a zero-filled one of n entries.
bool replace_strip_table(StripState& st, uint32_t n) {
    std::unique_ptr<StripEntry[]> table = kit_alloc_array<StripEntry>(n);
    if (!table) return false;
    st.strip_table = std::move(table);
    st.strip_table_length = n;
    return true;
}

uint64_t stored_value_count(const TiffFile& file, const TagEntry& entry) {
    return is_bigtiff(file) ? entry.count : trunc16(static_cast<uint32_t>(entry.count));
}

// Reads the entry's values, SHORT zero-extended, LONG or LONG8, into the
// offsets (plus the base offset) or the byte counts of the table: from the
// entry when it holds them, else from the array it points at. Values beyond
// the table are not stored (nor read, in a BigTIFF, whose counts are not cut
// to 16 bits). As with read_u16/read_u32, a value the file does not hold in
// full has all bits set and sets kit_status to -1.
bool read_strip_values(TiffFile& file, const TagEntry& entry, bool offsets) {
    StripState& st = *file.strips;
    if (entry.held) {
        // At most two SHORTs, one LONG or one LONG8.
        const uint64_t n = std::min<uint64_t>(entry.count, entry.type == TYPE_SHORT ? 2 : 1);
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t v = entry.type == TYPE_SHORT  ? (entry.value >> (16 * i)) & 0xFFFFu
                               : entry.type == TYPE_LONG ? entry.value & UINT32_MAX
                                                         : entry.value;
            store_value(file, i, v, offsets);
        }
        return true;
    }
    // Any position a seek reaches: a classic file's arrays are not held to
    // its directories' reach.
    if (!file_io::seek_to(file.fd, entry.value, file_io::BIGTIFF_REACH)) return false;
    uint64_t count = stored_value_count(file, entry);
    if (is_bigtiff(file)) count = std::min<uint64_t>(count, st.strip_table_length);
    const uint32_t size = entry.type == TYPE_SHORT ? 2 : entry.type == TYPE_LONG8 ? 8 : 4;
    file_io::read_value_array(file.fd, file.byte_order, size, count, [&](uint64_t i, uint64_t v, bool whole) {
        if (!whole) set_kit_status(-1);
        store_value(file, i, v, offsets);
    });
    return true;
}
