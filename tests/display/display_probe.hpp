// What the display tests look at inside the display module: the maps, the
// accumulation row and the two-pass renderer's error rows and tables, read
// from its state record.
#pragma once

#include <cstdint>

#include "display/display_state.hpp"

inline const uint16_t* column_map() { return display_state().column_map.get(); }  // image width + 1 entries
// image length + 1 entries, the last the screen height
inline const uint16_t* row_map() { return display_state().row_map.get(); }
// picture width + 1 cells, with the rows waiting in the column sums folded in
inline const AccumCell* accum_row() {
    fold_column_sums();
    return display_state().accum_row.get();
}

// The error rows while a two-pass picture is drawn (null outside it).
inline const PixelError* two_pass_error_row(int n)  // n = 0 or 1
{
    return n == 0 || n == 1 ? display_state().error_rows[n].get() : nullptr;
}
inline TwoPassTables& two_pass_tables() { return display_state().two_pass; }
