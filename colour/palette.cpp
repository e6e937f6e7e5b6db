// The two-pass palette: chosen from the histogram, with its inverse map.
#include <cstdint>

#include "colour/colour.hpp"
#include "colour/reduction_state.hpp"

namespace {

PaletteColour g_palette[16];
PaletteColour g_palette8[16];

}  // namespace

const PaletteColour* reduction_palette() { return g_palette; }
const PaletteColour* palette8() { return g_palette8; }

uint16_t inverse_colour_map(uint16_t code)
{
    return static_cast<uint16_t>(static_cast<uint32_t>(reduction_state().histogram[code & 0x0FFFu]) &
                                 0xFFFFu);
}
