// The frame every row operation shares: sum the source row into the
// accumulation row and, when it completes a screen row, turn each cell into
// a colour and plot the colour index a shader gives it. Internal to display/.
#pragma once

#include <cstdint>

#include "display/display.hpp"
#include "display/display_state.hpp"
#include "display/pc98/gfx.hpp"

// Shader: begin_row(y) once per screen row, then index(i, r, g, b) for each
// picture column i in order, r, g and b the cell's averaged colour 0..255,
// then end_row(width) with the number of columns drawn.
// add_row() sums the source row into the column sums.
template <class Shader, class AddRow>
inline void render_summed_row(uint16_t a, Shader& shader, int max_width, AddRow add_row) {
    DisplayState& s = display_state();
    if (!s.row_map || !s.accum_row || a >= s.row_count) return;
    add_row();

    const uint16_t y = s.row_map[a];
    if (s.row_map[a + 1] == y) return;  // later source rows still belong to screen row y
    fold_column_sums();

    int width = s.geometry->picture_width;
    if (width > max_width) width = max_width;
    const int last = width - 1;
    const int x_offset = s.geometry->x_offset;
    const AccumCell* cells = s.accum_row.get();
    shader.begin_row(y);

    // An empty cell takes the colour of the cell to its left when that one
    // has pixels of its own; the last cell of the row stays black (the
    // first has no left neighbour, so it is black too).
    uint32_t left_r = 0, left_g = 0, left_b = 0;
    for (int i = 0; i < width; ++i) {
        const AccumCell& cell = cells[i];
        uint32_t r, g, b;
        if (cell.count != 0) {
            r = cell.red / cell.count;
            g = cell.green / cell.count;
            b = cell.blue / cell.count;
            left_r = r;
            left_g = g;
            left_b = b;
        } else {
            const uint32_t keep = i == last ? 0u : ~0u;
            r = left_r & keep;
            g = left_g & keep;
            b = left_b & keep;
            left_r = left_g = left_b = 0;
        }
        gfx_plot(static_cast<uint16_t>(x_offset + i), y, shader.index(i, r, g, b));
    }
    shader.end_row(width);
    clear_accum_row();
}

template <class Shader>
inline void render_source_row(uint16_t a, uint16_t n, const uint8_t* rgb_row, Shader& shader, int max_width) {
    render_summed_row(a, shader, max_width, [&] { add_row_to_column_sums(n, rgb_row); });
}

// The same for a row of one bit a pixel (add_bits_to_column_sums).
template <class Shader>
inline void render_bits_row(uint16_t a, uint16_t n, const uint8_t* bits, bool low_first,
                            const uint8_t* colours, Shader& shader, int max_width) {
    render_summed_row(a, shader, max_width, [&] { add_bits_to_column_sums(n, bits, low_first, colours); });
}
