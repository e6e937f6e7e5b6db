// The two-pass renderer, checked against an error diffusion written out
// here over a whole-picture error array (no two-row buffers).
#include <gtest/gtest.h>

#include <cstdlib>

#include "colour/colour.hpp"
#include "colour/colour_state.hpp"
#include "tests/display/display_fixture.hpp"

namespace {

// Draws one generated picture with the renderer and with diffuse, a model that keeps the errors of
// the whole picture, and demands equal palette indices and error sums. make_reference supplies the
// tables to both sides and source_pixel the colours. The table test goes from the settings to
// two_pass_begin, draw, the error rows, two_pass_end and last the screen. That order matters:
// two_pass_begin fills the tables that draw replaces, and after two_pass_end there are no error
// rows to look at. The other tests cover a limit of 1, the tables two_pass_begin takes over and
// failed allocation.
struct Rgb {
    int r, g, b;
};

struct Reference {
    uint8_t curve[3][256];
    int palette8[16][3];
    uint8_t inverse[4096];
};

// A curve that is not the identity (applied twice by the renderer), 16
// scattered palette colours and the nearest-colour map over them.
Reference make_reference() {
    Reference ref{};
    for (int v = 0; v < 256; ++v) {
        // The square is rounded to nearest and darkens: 128 gives (16384 + 127) / 255 = 64. The
        // third curve mirrors it and brightens, 128 giving 255 - 16129 / 255 = 192. As the
        // channels differ, a mix-up between them shows.
        ref.curve[0][v] = static_cast<uint8_t>((v * v + 127) / 255);
        ref.curve[1][v] = static_cast<uint8_t>(v);
        ref.curve[2][v] = static_cast<uint8_t>(255 - (255 - v) * (255 - v) / 255);
    }
    for (int i = 0; i < 16; ++i) {
        // The factors 5, 11 and 7 are odd, so each component takes all 16 levels once and no two
        // entries are equal. Entry 1 is (85, 238, 0).
        ref.palette8[i][0] = ((i * 5) % 16) * 17;
        ref.palette8[i][1] = ((i * 11 + 3) % 16) * 17;
        ref.palette8[i][2] = ((i * 7 + 9) % 16) * 17;
    }
    for (int code = 0; code < 4096; ++code) {
        const int r = (code >> 8) * 17, g = ((code >> 4) & 15) * 17, b = (code & 15) * 17;
        int best = 0, best_d = 1 << 30;
        for (int i = 0; i < 16; ++i) {
            const int dr = r - ref.palette8[i][0], dg = g - ref.palette8[i][1], db = b - ref.palette8[i][2];
            const int d = dr * dr + dg * dg + db * db;
            // The strict comparison keeps the lowest index on a tie. The start value is above the
            // largest distance, 3 * 255 * 255 = 195075, so entry 0 is taken first.
            if (d < best_d) best = i, best_d = d;
        }
        ref.inverse[code] = static_cast<uint8_t>(best);
    }
    return ref;
}

Rgb source_pixel(int x, int y) {
    return {(x * 255 / 639 + y * 40) % 256, (x * 7 + y * 91) % 256, 128 + ((x + y) % 3) * 40};
}

struct Diffused {
    std::vector<std::vector<int>> index;  // [row][column]
    // The extra row and column take what the bottom row and right edge hand on, so the writes need
    // no bounds checks. diffuse never reads them, but the table test does.
    std::vector<std::vector<Rgb>> error;  // [row][column], rows + 1 by width + 1
};

// Each pixel hands 3q right, 3q down and 2q down right; it takes the error
// it has gathered, divided, unless all three components reach the limit.
Diffused diffuse(const Reference& ref, int width, int length, int limit, int divisor) {
    Diffused d;
    d.index.assign(length, std::vector<int>(width));
    d.error.assign(length + 1, std::vector<Rgb>(width + 1, Rgb{0, 0, 0}));
    auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
    for (int y = 0; y < length; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb p = source_pixel(x, y);
            int c[3] = {ref.curve[0][p.r], ref.curve[1][p.g], ref.curve[2][p.b]};
            // Pixels go left to right and rows top down, so the shares from the left, above and
            // above left are complete by now. The sum stays in the array for the later comparison.
            const Rgb e = d.error[y][x];
            const int es[3] = {e.r, e.g, e.b};
            // One component under the limit is enough to take the error in all three. With limit
            // 1, (0, 40, -9) is taken and (1, 40, -9) is dropped; a negative limit drops
            // everything, as no absolute value is below it. A dropped sum is not passed on,
            // because q is measured from the pixel's own value.
            if (std::abs(e.r) < limit || std::abs(e.g) < limit || std::abs(e.b) < limit) {
                // The sum is divided, not each share, and the division cuts towards zero: -15 / 7
                // adds -2. The shares add up to 8 q, so divisor 8 spreads the error once, 4
                // doubles it and 16 halves it.
                for (int k = 0; k < 3; ++k) c[k] += es[k] / divisor;
            }
            int v[3];
            // The sum can leave 0 to 255 in either direction, so it is clamped before it serves as
            // an index.
            for (int k = 0; k < 3; ++k) v[k] = ref.curve[k][clamp(c[k])];
            // The upper four bits of each component choose the colour: (200, 100, 50) gives 12 *
            // 256 + 6 * 16 + 3 = 3171.
            const int index = ref.inverse[(v[0] / 16) * 256 + (v[1] / 16) * 16 + v[2] / 16];
            d.index[y][x] = index;
            // The error comes from the full 8-bit value, so the low bits that the lookup ignored
            // are carried on. A red of 100 drawn as 85 leaves 15, which adds 45 right, 45 down and
            // 30 down right.
            const Rgb q{v[0] - ref.palette8[index][0], v[1] - ref.palette8[index][1],
                        v[2] - ref.palette8[index][2]};
            auto add = [&](int yy, int xx, int m) {
                d.error[yy][xx].r += m * q.r;
                d.error[yy][xx].g += m * q.g;
                d.error[yy][xx].b += m * q.b;
            };
            add(y, x + 1, 3);
            add(y + 1, x, 3);
            add(y + 1, x + 1, 2);
        }
    }
    return d;
}

struct TwoPassCase {
    const char* name;
    uint16_t width, length;
    int16_t centring;
    // 0 keeps the configured limit; the other values in the cases, -3 among them, replace it.
    int16_t override_limit;
    int16_t config_divisor;
    int16_t expected_limit, expected_divisor;
};

class TwoPassTest : public DisplayTest {
   protected:
    void SetUp() override {
        DisplayTest::SetUp();
        reset_colour_state();
        ASSERT_EQ(drivers_init(two_pass_begin, two_pass_row, two_pass_end), 0);
    }
    void TearDown() override {
        reset_colour_state();
        DisplayTest::TearDown();
    }

    // Draws the source picture with the reference tables; leaves the error
    // rows in place (two_pass_end not yet called).
    void draw(const Reference& ref, uint16_t width, uint16_t length) {
        // two_pass_begin must have run already: it loads these tables from the colour module and
        // would overwrite what is written here.
        TwoPassTables& t = two_pass_tables();
        for (int k = 0; k < 3; ++k) {
            for (int v = 0; v < 256; ++v) t.curve8[k][v] = ref.curve[k][v];
        }
        for (int i = 0; i < 16; ++i) {
            for (int k = 0; k < 3; ++k) t.palette8[i][k] = static_cast<int16_t>(ref.palette8[i][k]);
        }
        for (int code = 0; code < 4096; ++code) t.inverse_map[code] = ref.inverse[code];
        ASSERT_EQ(place(width, length), 0);
        ASSERT_EQ(display_geometry()->picture_width, width);
        ASSERT_EQ(display_geometry()->picture_height, length);
        std::vector<uint8_t> row(width * 3u);
        for (int y = 0; y < length; ++y) {
            for (int x = 0; x < width; ++x) {
                const Rgb p = source_pixel(x, y);
                row[3 * x] = static_cast<uint8_t>(p.r);
                row[3 * x + 1] = static_cast<uint8_t>(p.g);
                row[3 * x + 2] = static_cast<uint8_t>(p.b);
            }
            two_pass_row(static_cast<uint16_t>(y), width, row.data());
        }
    }
};

class TwoPassTable : public TwoPassTest, public ::testing::WithParamInterface<TwoPassCase> {};

TEST_P(TwoPassTable, MatchesWholePictureDiffusion) {
    const TwoPassCase& c = GetParam();
    set_display_settings({.centring_enabled = c.centring, .error_threshold_override = c.override_limit});
    reduction_settings().error_limit = 500;
    reduction_settings().error_divisor = c.config_divisor;
    ASSERT_EQ(two_pass_begin(), 0);
    EXPECT_EQ(two_pass_tables().error_limit, c.expected_limit);
    EXPECT_EQ(two_pass_tables().error_divisor, c.expected_divisor);

    const Reference ref = make_reference();
    draw(ref, c.width, c.length);
    const Diffused d = diffuse(ref, c.width, c.length, c.expected_limit, c.expected_divisor);

    // The error rows hold the last screen row and the one below it,
    // including the entry right of the picture.
    const DisplayGeometry& g = *display_geometry();
    const int last = g.y_offset + c.length - 1;
    for (int k = 0; k < 2; ++k) {
        // The buffer goes by the parity of the screen row, not of the picture row. With a y_offset
        // of 0 and 5 rows, the last row is 4 and lies in buffer 0, the row below it in buffer 1.
        const PixelError* buffer = two_pass_error_row((last + k) & 1);
        ASSERT_NE(buffer, nullptr);
        const std::vector<Rgb>& expected = d.error[c.length - 1 + k];
        for (int x = 0; x <= c.width; ++x) {
            ASSERT_EQ(buffer[x].red, expected[x].r) << "row " << k << " x " << x;
            ASSERT_EQ(buffer[x].green, expected[x].g) << "row " << k << " x " << x;
            ASSERT_EQ(buffer[x].blue, expected[x].b) << "row " << k << " x " << x;
        }
    }

    set_kit_status(-1);  // no key wait
    testing::internal::CaptureStderr();
    EXPECT_EQ(two_pass_end(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\a\n");
    EXPECT_EQ(two_pass_error_row(0), nullptr);

    // The whole screen: the picture where the reference puts it, colour 0
    // everywhere else (a plot right of a 640-wide picture would land on the
    // next screen row).
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 640; ++x) {
            const int i = x - g.x_offset, r = y - g.y_offset;
            const bool inside = i >= 0 && i < c.width && r >= 0 && r < c.length;
            ASSERT_EQ(pc98_pixel(x, y), inside ? d.index[r][i] : 0) << "x " << x << " y " << y;
        }
    }
}

// The case names become test names, which the test library wants unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TwoPassTable,
    ::testing::Values(TwoPassCase{"full_width_default_limit", 640, 2, 1, 0, 8, 500, 8},
                      TwoPassCase{"full_width_limit_one", 640, 3, 1, 1, 8, 1, 8},
                      TwoPassCase{"narrow_divisor_four", 37, 5, 0, 0, 4, 500, 4},
                      TwoPassCase{"narrow_centred_divisor_sixteen", 37, 6, 1, 0, 16, 500, 16},
                      // Divisors that are no power of two, with errors of both signs.
                      TwoPassCase{"divisor_seven", 640, 3, 0, 0, 7, 500, 7},
                      TwoPassCase{"divisor_thirteen_limit_high", 601, 4, 0, 3000, 13, 3000, 13},
                      TwoPassCase{"negative_limit_drops_all", 37, 5, 0, -3, 8, -3, 8},
                      // A divisor of 0 diffuses with the default 8.
                      TwoPassCase{"divisor_zero", 37, 5, 0, 0, 0, 500, 8}),
    [](const ::testing::TestParamInfo<TwoPassCase>& info) { return std::string(info.param.name); });

TEST_F(TwoPassTest, LimitOneDiffusesOnlyWhileAComponentIsZero) {
    const Reference ref = make_reference();
    // Without these models and the two inequalities, the pixel comparison could pass with a
    // renderer that ignores the limit.
    const Diffused full = diffuse(ref, 64, 8, 500, 8);
    const Diffused one = diffuse(ref, 64, 8, 1, 8);
    const Diffused none = diffuse(ref, 64, 8, -3, 8);
    // The limit is visible in this picture: 1 differs from 500 and from dropping everything.
    EXPECT_NE(full.index, one.index);
    EXPECT_NE(one.index, none.index);

    set_display_settings({.centring_enabled = 0, .error_threshold_override = 1});
    ASSERT_EQ(two_pass_begin(), 0);
    EXPECT_EQ(reduction_settings().error_limit, 1);  // the override replaces the configured limit
    draw(ref, 64, 8);
    set_kit_status(-1);
    testing::internal::CaptureStderr();
    two_pass_end();
    testing::internal::GetCapturedStderr();
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 64; ++x) ASSERT_EQ(pc98_pixel(x, y), one.index[y][x]) << x << "," << y;
    }
}

TEST_F(TwoPassTest, BeginTakesPaletteAndTablesFromTheColourModule) {
    // The low bits hold a palette index, and the bits above must not reach the map: code 3 gives
    // 21 & 15 = 5, stored as 0x30005, and 5 is expected.
    for (int code = 0; code < 4096; ++code) reduction_state().histogram[code] = 0x30000 | ((code * 7) & 15);
    reduction_settings().error_limit = 321;
    reduction_settings().error_divisor = 5;
    ASSERT_EQ(two_pass_begin(), 0);
    const TwoPassTables& t = two_pass_tables();
    for (int code = 0; code < 4096; ++code) ASSERT_EQ(t.inverse_map[code], (code * 7) & 15) << code;
    for (int k = 0; k < 3; ++k) {
        for (int v = 0; v < 256; ++v) ASSERT_EQ(t.curve8[k][v], channel_curve(k).curve8[v]);
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(t.palette8[i][0], palette8()[i].red);
        EXPECT_EQ(t.palette8[i][2], palette8()[i].blue);
        EXPECT_EQ(pc98_screen().hardware_palette[i].red, reduction_palette()[i].red & 15);
        EXPECT_EQ(pc98_screen().hardware_palette[i].green, reduction_palette()[i].green & 15);
    }
    EXPECT_EQ(t.error_limit, 321);
    EXPECT_EQ(t.error_divisor, 5);
    ASSERT_NE(two_pass_error_row(0), nullptr);
    ASSERT_NE(two_pass_error_row(1), nullptr);
    // The rows must start at zero over their full length, since the first picture row adds to them
    // and takes its error from them.
    for (int x = 0; x < ERROR_ROW_ENTRIES; ++x) ASSERT_EQ(two_pass_error_row(1)[x].blue, 0);
    set_kit_status(-1);
    testing::internal::CaptureStderr();
    two_pass_end();
    testing::internal::GetCapturedStderr();
}

TEST_F(TwoPassTest, BeginFailsWithoutMemoryAndEndStillRuns) {
    // Both failure settings must end alike: -1 from two_pass_begin, and neither row left after
    // two_pass_end.
    for (int n : {1, 2}) {
        kit_fail_allocation_after(n);
        EXPECT_EQ(two_pass_begin(), -1) << n;
        kit_fail_allocation_after(0);
        const std::vector<uint8_t> row = uniform_row(4, 200, 10, 10);
        two_pass_row(0, 4, row.data());  // nothing to draw with
        set_kit_status(-1);
        testing::internal::CaptureStderr();
        // The end succeeds and sounds the same bell as after a good run, so it can be called
        // whatever two_pass_begin returned.
        EXPECT_EQ(two_pass_end(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "\a\n");
        EXPECT_EQ(two_pass_error_row(0), nullptr);
        EXPECT_EQ(two_pass_error_row(1), nullptr);
    }
}

}  // namespace
