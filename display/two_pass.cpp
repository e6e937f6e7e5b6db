// The two-pass renderer: the palette the pre-scan chose, and error
// diffusion over two error rows. Each pixel's quantisation error q goes 3q
// to the right, 3q below and 2q below right; the error a pixel receives is
// divided by error_divisor, and dropped when all three of its components
// are at or above error_limit.
#include <cstdlib>

#include "colour/colour.hpp"
#include "display/display.hpp"
#include "display/display_state.hpp"
#include "display/row_frame.hpp"
#include "kit/alloc.hpp"
#include "kit/messages.hpp"
#include "kit/tiff.hpp"

namespace {

constexpr int16_t DEFAULT_ERROR_DIVISOR = 8;

uint32_t clamp255(int32_t v) { return v < 0 ? 0u : (v > 255 ? 255u : static_cast<uint32_t>(v)); }

// e / d truncated toward zero, for a 16-bit e and d from 1 to 65535, as a
// multiplication: with m = ceil(2^32 / d), |e| x m / 2^32 falls short of
// the next whole number above |e| / d by more than its rounding.
struct ErrorDivision {
    uint64_t reciprocal = 0;  // ceil(2^32 / d); 0: divide
    int32_t divisor = 1;

    explicit ErrorDivision(int32_t d) : divisor(d) {
        if (d >= 1 && d <= 0xFFFF)
            reciprocal = ((uint64_t{1} << 32) + static_cast<uint64_t>(d) - 1) / static_cast<uint64_t>(d);
    }
    int32_t operator()(int32_t e) const {
        if (reciprocal == 0) return e / divisor;
        const uint64_t magnitude = static_cast<uint64_t>(e < 0 ? -e : e);
        const int32_t q = static_cast<int32_t>((magnitude * reciprocal) >> 32);
        return e < 0 ? -q : q;
    }
};

struct TwoPassShader {
    const TwoPassTables* t = nullptr;
    std::unique_ptr<PixelError[]>* rows = nullptr;  // the two error rows
    PixelError* cur = nullptr;
    PixelError* next = nullptr;
    int32_t carry_r = 0, carry_g = 0, carry_b = 0;
    ErrorDivision divide{1};

    void begin_row(uint16_t y) {
        cur = rows[y & 1].get();
        next = rows[(y + 1) & 1].get();
        carry_r = carry_g = carry_b = 0;
        divide = ErrorDivision(t->error_divisor);
    }

    uint16_t index(int i, uint32_t r, uint32_t g, uint32_t b) {
        int32_t cr = t->curve8[0][r];
        int32_t cg = t->curve8[1][g];
        int32_t cb = t->curve8[2][b];

        PixelError& e = cur[i];
        const int32_t limit = t->error_limit;
        if (std::abs(e.red) < limit || std::abs(e.green) < limit || std::abs(e.blue) < limit) {
            cr += divide(e.red);
            cg += divide(e.green);
            cb += divide(e.blue);
        }
        const int32_t vr = t->curve8[0][clamp255(cr)];
        const int32_t vg = t->curve8[1][clamp255(cg)];
        const int32_t vb = t->curve8[2][clamp255(cb)];
        const uint8_t colour = t->inverse_map[((vr >> 4) << 8) | ((vg >> 4) << 4) | (vb >> 4)];
        const int32_t qr = vr - t->palette8[colour][0];
        const int32_t qg = vg - t->palette8[colour][1];
        const int32_t qb = vb - t->palette8[colour][2];

        // The entries stay small (at most 8 x 255 in size), well inside 16 bits.
        PixelError& right = cur[i + 1];
        right.red = static_cast<int16_t>(right.red + 3 * qr);
        right.green = static_cast<int16_t>(right.green + 3 * qg);
        right.blue = static_cast<int16_t>(right.blue + 3 * qb);
        next[i] = PixelError{static_cast<int16_t>(3 * qr + carry_r), static_cast<int16_t>(3 * qg + carry_g),
                             static_cast<int16_t>(3 * qb + carry_b)};
        carry_r = 2 * qr;
        carry_g = 2 * qg;
        carry_b = 2 * qb;
        return colour;
    }

    // The share for the entry below right of the last pixel.
    void end_row(int width) {
        next[width] = PixelError{static_cast<int16_t>(carry_r), static_cast<int16_t>(carry_g),
                                 static_cast<int16_t>(carry_b)};
    }
};

void load_tables(TwoPassTables& tables) {
    for (int c = 0; c < 3; ++c) {
        const ChannelCurve& curve = channel_curve(c);
        for (int v = 0; v < 256; ++v) tables.curve8[c][v] = curve.curve8[v];
    }
    const PaletteColour* p8 = palette8();
    for (int i = 0; i < 16; ++i) {
        tables.palette8[i][0] = static_cast<int16_t>(p8[i].red);
        tables.palette8[i][1] = static_cast<int16_t>(p8[i].green);
        tables.palette8[i][2] = static_cast<int16_t>(p8[i].blue);
    }
    for (uint16_t code = 0; code < 4096; ++code) {
        tables.inverse_map[code] = static_cast<uint8_t>(inverse_colour_map(code) & 0x0F);
    }
    const ReductionSettings& settings = reduction_settings();
    tables.error_limit = settings.error_limit;
    // The configuration keeps the divisor within 4..16; a 0 (or a negative
    // value) from anywhere else diffuses with the default instead.
    tables.error_divisor = settings.error_divisor > 0 ? settings.error_divisor : DEFAULT_ERROR_DIVISOR;
}

}  // namespace

int16_t two_pass_begin() {
    DisplayState& s = display_state();
    for (std::unique_ptr<PixelError[]>& row : s.error_rows) {
        row = kit_alloc_array<PixelError>(ERROR_ROW_ENTRIES);
        if (!row) {
            kit_report(MSG_NO_INTERNAL_BUFFER);
            return -1;
        }
    }

    one_pass_begin();
    const PaletteColour* palette = reduction_palette();
    for (uint16_t i = 0; i < 16; ++i)
        gfx_set_palette_entry(i, palette[i].red, palette[i].green, palette[i].blue);
    const int16_t override_limit = s.settings.error_threshold_override;
    if (override_limit != 0) reduction_settings().error_limit = override_limit;
    load_tables(s.two_pass);
    return 0;
}

void two_pass_row(uint16_t row, uint16_t count, const uint8_t* rgb_row) {
    DisplayState& s = display_state();
    if (!s.error_rows[0] || !s.error_rows[1]) return;
    TwoPassShader shader;
    shader.t = &s.two_pass;
    shader.rows = s.error_rows;
    // The error rows cover at most ERROR_ROW_ENTRIES - 1 columns and the entry right of them.
    render_source_row(row, count, rgb_row, shader, ERROR_ROW_ENTRIES - 1);
}

void two_pass_bits_row(uint16_t row, uint16_t count, const uint8_t* bits, bool low_first,
                       const uint8_t* colours) {
    DisplayState& s = display_state();
    if (!s.error_rows[0] || !s.error_rows[1]) return;
    TwoPassShader shader;
    shader.t = &s.two_pass;
    shader.rows = s.error_rows;
    render_bits_row(row, count, bits, low_first, colours, shader, ERROR_ROW_ENTRIES - 1);
}

int16_t two_pass_end() {
    DisplayState& s = display_state();
    s.error_rows[0].reset();
    s.error_rows[1].reset();
    return display_end();
}
