// Inside the strip layer: what its parts share (the strip table and set-up,
// kit/strip_table.cpp; the row hand-out, kit/strip_rows.cpp; the temporary
// strip file, kit/temp_file.cpp) and share with the layer that puts rows
// together from tiles and planes (kit/tiles.cpp), and the operations of that
// layer the strip layer calls.
#pragma once

#include <cstdint>

#include "kit/kit_state.hpp"
#include "kit/tiff.hpp"

// Replaces the strip table by a zero-filled one of n entries; false when it
// cannot be allocated.
bool replace_strip_table(StripState& st, uint32_t n);
// The values of a strip or tile array the strip layer reads: the count's
// low 16 bits in a classic file, the whole count in a BigTIFF.
uint64_t stored_value_count(const TiffFile& file, const TagEntry& entry);
// Reads the entry's values, SHORT zero-extended, LONG or LONG8, from the
// entry when it holds them or else from the array it points at, into the
// offsets (plus the base offset) or the byte counts of the strip table;
// values beyond the table are not stored. False when the seek falls short.
bool read_strip_values(TiffFile& file, const TagEntry& entry, bool offsets);

// True when the file's rows are put together from tiles or from the
// strips of separate planes: a file being read that has tile tags, or
// PlanarConfiguration 2 with several samples.
bool tile_layout_wanted(const TiffFile& file);
// True when the directory holds TileWidth or TileOffsets.
bool is_tiled(const TiffFile& file);

// Tiles: reads TileOffsets and TileByteCounts into the strip table, prints
// the tile listing at a non-zero listing level, sets the layout and sets
// largest to the largest tile's byte count. -1 after reporting.
int16_t setup_tile_table(TiffFile& file, uint32_t& largest);
// Planes: with the strip table already read, checks that it locates every
// plane's strips, completes their byte counts and sets the layout. -1
// after reporting.
int16_t plan_plane_strips(TiffFile& file, uint32_t& largest);

// Memory mode: allocates the band buffer and the row the units are put
// together in, which it returns as the strip image; null when either cannot
// be had (temporary-file mode then follows).
uint8_t* setup_tile_memory(TiffFile& file);
// Temporary-file mode: the buffer of read-back segments. -1 when it cannot
// be allocated.
int16_t setup_tile_read_back(TiffFile& file);
// Row j of the current band, put together from its units.
const uint8_t* fetch_tile_row(TiffFile& file, uint16_t j, uint8_t* strip_image);
void release_tile_buffers();
