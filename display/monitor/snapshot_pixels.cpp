// The screen as both snapshot writers store it: two 4-bit pixels a byte,
// the left one in the high nibble, and the palette as RGB triples.
#include "display/monitor/monitor_internal.hpp"

std::vector<uint8_t> snapshot_pixels(const Pc98Screen& screen) {
    std::vector<uint8_t> bytes(static_cast<size_t>(SNAPSHOT_ROW_BYTES) * SCREEN_HEIGHT);
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        pc98_row_pairs(screen, y, &bytes[static_cast<size_t>(y) * SNAPSHOT_ROW_BYTES]);
    return bytes;
}

void snapshot_palette(const Pc98Screen& screen, uint8_t (&triples)[48]) {
    ShownColour palette[16];
    pc98_shown_palette(screen, palette);
    for (int i = 0; i < 16; ++i) {
        triples[3 * i] = palette[i].red;
        triples[3 * i + 1] = palette[i].green;
        triples[3 * i + 2] = palette[i].blue;
    }
}
