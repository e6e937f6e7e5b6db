// The driver table, the picture geometry with its maps, and the
// accumulation row.
#include <gtest/gtest.h>

#include "display/display_state.hpp"
#include "tests/display/display_fixture.hpp"

namespace {

// Checks how the display module sets up and releases its driver table, how an image of a given
// size and resolution is laid out on a 640 by 400 screen, and how source pixels are summed into
// accumulation cells. The stubs serve the driver tests, which compare their addresses. The
// geometry tests set the screen size first, because place() runs compute_geometry at once and that
// builds the maps. The accumulation tests then push rows through the column map, so they need a
// successful place() before them. The module state is shared, and the fixture resets it around
// each test.
int16_t begin_a() { return 0; }
int16_t begin_b() { return 1; }
void row_a(uint16_t, uint16_t, const uint8_t*) {}
int16_t end_a() { return 0; }
int16_t end_b() { return 1; }
uint16_t no_key() { return 0; }

using DriverTableTest = DisplayTest;

// SetUp has already installed the one-pass renderer, so the table is released and filled again
// with stubs whose addresses can be told apart. Entry 0 stays empty.
TEST_F(DriverTableTest, InitFillsEntriesOneToFifteen) {
    drivers_release();
    ASSERT_EQ(drivers_init(begin_a, row_a, end_a), 0);
    const ModeDriver* table = driver_table();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0].begin, nullptr);
    EXPECT_EQ(table[0].row, nullptr);
    EXPECT_EQ(table[0].end, nullptr);
    for (int i = 1; i < 16; ++i) {
        EXPECT_EQ(table[i].begin, &begin_a);
        EXPECT_EQ(table[i].end, &end_a);
    }
    EXPECT_DOUBLE_EQ(display_geometry()->gamma, 2.2);
    EXPECT_EQ(key_check(), nullptr);
    EXPECT_EQ(abort_key(), 27);
}

// A null argument keeps the operation already in the entry, so one call can replace a single
// operation. Valid indices run from 1 to 15.
TEST_F(DriverTableTest, SetReplacesOnlyGivenOperationsWithinRange) {
    drivers_release();
    ASSERT_EQ(drivers_init(begin_a, row_a, end_a), 0);
    EXPECT_EQ(driver_set(4, begin_b, nullptr, nullptr), 0);
    EXPECT_EQ(driver_table()[4].begin, &begin_b);
    EXPECT_EQ(driver_table()[4].row, &row_a);
    EXPECT_EQ(driver_table()[4].end, &end_a);
    EXPECT_EQ(driver_set(15, nullptr, nullptr, end_b), 0);
    EXPECT_EQ(driver_table()[15].end, &end_b);
    // Real functions are passed here, so the -1 can only come from the index.
    for (int16_t bad : {0, -1, 16}) {
        EXPECT_EQ(driver_set(bad, begin_b, row_a, end_b), -1) << bad;
    }
    EXPECT_EQ(driver_table()[0].begin, nullptr);
    EXPECT_EQ(driver_table()[1].end, &end_a);
}

TEST_F(DriverTableTest, KeyCheckGammaAndRelease) {
    // An abort key of 0 does not become the key: 27 stays in force.
    set_key_check(no_key, 0);
    EXPECT_EQ(key_check(), &no_key);
    EXPECT_EQ(abort_key(), 27);
    set_key_check(nullptr, 'q');
    EXPECT_EQ(key_check(), nullptr);
    EXPECT_EQ(abort_key(), 'q');
    set_display_gamma(1.8);
    EXPECT_DOUBLE_EQ(display_geometry()->gamma, 1.8);

    set_screen_size(640, 400);
    // A placed picture makes the maps and the accumulation row exist, so the null checks after the
    // release prove that they were dropped.
    ASSERT_EQ(place(10, 10), 0);
    drivers_release();
    EXPECT_EQ(driver_table(), nullptr);
    EXPECT_EQ(display_geometry(), nullptr);
    EXPECT_EQ(column_map(), nullptr);
    EXPECT_EQ(row_map(), nullptr);
    // accum_row() folds the column sums before it returns the pointer, so folding must also cope
    // with a released module.
    EXPECT_EQ(accum_row(), nullptr);
    drivers_release();  // twice is harmless
}

// A failure at either setting must leave neither a table nor a geometry record behind. The setting
// goes back to 0 before the next round.
TEST_F(DriverTableTest, InitFailsCleanlyWithoutMemory) {
    for (int n : {1, 2}) {
        drivers_release();
        kit_fail_allocation_after(n);
        EXPECT_EQ(drivers_init(begin_a, row_a, end_a), -1) << n;
        kit_fail_allocation_after(0);
        EXPECT_EQ(driver_table(), nullptr) << n;
        EXPECT_EQ(display_geometry(), nullptr) << n;
    }
}

// One picture with its expected placement. An empty x or y means that place() writes no tag for
// that resolution.
struct GeometryCase {
    const char* name;
    uint16_t width, length;
    std::optional<Resolution> x, y;
    int16_t centring;
    int16_t picture_width, picture_height, x_offset, y_offset;
};

class GeometryTable : public DisplayTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(GeometryTable, PlacesPictureAndBuildsSoundMaps) {
    const GeometryCase& c = GetParam();
    // Centring and screen size must be set before place(), which computes the geometry with them.
    set_display_settings({.centring_enabled = c.centring});
    set_screen_size(640, 400);
    ASSERT_EQ(place(c.width, c.length, c.x, c.y), 0);
    const DisplayGeometry& g = *display_geometry();
    EXPECT_EQ(g.picture_width, c.picture_width);
    EXPECT_EQ(g.picture_height, c.picture_height);
    EXPECT_EQ(g.x_offset, c.x_offset);
    EXPECT_EQ(g.y_offset, c.y_offset);

    // Every source column lands in a cell of the accumulation row, every
    // source row on a screen row; screen rows follow each other without gaps.
    const uint16_t* cols = column_map();
    const uint16_t* rows = row_map();
    for (int j = 0; j < c.width; ++j) {
        ASSERT_GE(cols[j], g.x_offset) << j;
        // The bound includes picture_width because rounding can reach it: in aspect_two, column
        // 399 of 400 falls at 199.5 and rounds to cell 200. The accumulation row has picture width
        // + 1 cells for this.
        ASSERT_LE(cols[j] - g.x_offset, g.picture_width) << j;
        ASSERT_LT(cols[j], 640) << j;
    }
    EXPECT_EQ(rows[0], g.y_offset);
    // The loop stops before the closing entry, which may jump far ahead. The differences are
    // computed as int, so a step backwards passes the first check and is caught by the second.
    for (int i = 0; i + 1 < c.length; ++i) {
        ASSERT_LE(rows[i + 1] - rows[i], 1) << i;
        ASSERT_GE(rows[i + 1], rows[i]) << i;
        ASSERT_LT(rows[i + 1], 400) << i;
    }
    EXPECT_EQ(rows[c.length], 400);
}

const Resolution R100{100, 1}, R200{200, 1};

// The width is first scaled by y over x resolution, then the picture is shrunk to fit, with
// fractions dropped. In aspect_half 400 * 200 / 100 gives 800 columns, cut to 640, so the height
// is 300 * 640 / 800 = 240 and the y offset (400 - 240) / 2 = 80. In widest_squeezed 65535 / 3 =
// 21845 columns, and 21845 * 400 / 29999 gives 291.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeometryTable,
    ::testing::Values(GeometryCase{"full_screen", 640, 400, {}, {}, 1, 640, 400, 0, 0},
                      GeometryCase{"small_centred", 320, 200, {}, {}, 1, 320, 200, 160, 100},
                      GeometryCase{"small_top_left", 320, 200, {}, {}, 0, 320, 200, 0, 0},
                      GeometryCase{"twice_too_wide", 1280, 400, {}, {}, 1, 640, 200, 0, 100},
                      GeometryCase{"aspect_two", 400, 300, R200, R100, 1, 200, 300, 220, 50},
                      GeometryCase{"aspect_half", 400, 300, R100, R200, 1, 640, 240, 0, 80},
                      GeometryCase{"one_row", 2000, 1, {}, {}, 1, 640, 0, 0, 200},
                      GeometryCase{"too_high", 300, 1000, {}, {}, 1, 120, 400, 260, 0},
                      GeometryCase{"widest_accepted", 29999, 100, {}, {}, 1, 640, 2, 0, 199},
                      // A resolution of 0 leaves the picture uncorrected.
                      GeometryCase{"x_resolution_0", 400, 300, Resolution{0, 1}, R100, 1, 400, 300, 120, 50},
                      GeometryCase{"y_resolution_0", 400, 300, R100, Resolution{0, 1}, 1, 400, 300, 120, 50},
                      // A picture reduced to no columns keeps one.
                      GeometryCase{"thin_and_tall", 1, 20000, {}, {}, 1, 1, 400, 319, 0},
                      GeometryCase{"aspect_huge", 400, 300, Resolution{0xFFFFFFFF, 1}, Resolution{1, 1}, 1, 1,
                                   300, 319, 50},
                      // Widths of 32768 and more make a picture when the aspect brings them below the limit.
                      GeometryCase{"wide_squeezed", 40000, 300, Resolution{400, 1}, R100, 1, 640, 19, 0, 190},
                      GeometryCase{"widest_squeezed", 65535, 29999, Resolution{300, 1}, R100, 0, 291, 400, 0,
                                   0}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) { return std::string(info.param.name); });

using GeometryTest = DisplayTest;

TEST_F(GeometryTest, IdentityMapsForFullScreenImage) {
    set_screen_size(640, 400);
    ASSERT_EQ(place(640, 400), 0);
    for (int j = 0; j < 640; ++j) ASSERT_EQ(column_map()[j], j);
    // The closing entry fits the identity too, since the image length equals the screen height.
    for (int i = 0; i <= 400; ++i) ASSERT_EQ(row_map()[i], i);
}

// Two source rows share one screen row and halves round up: row 1 falls at 100.5 and goes to 101,
// row 3 at 101.5 and goes to 102. Row 399 reaches 300, one past the 200 picture rows that start at
// 100.
TEST_F(GeometryTest, ReducedRowsAndClampedLastColumn) {
    set_screen_size(640, 400);
    ASSERT_EQ(place(1280, 400), 0);
    const uint16_t* rows = row_map();
    EXPECT_EQ(rows[0], 100);
    EXPECT_EQ(rows[1], 101);
    EXPECT_EQ(rows[2], 101);
    EXPECT_EQ(rows[3], 102);
    EXPECT_EQ(rows[399], 300);
    EXPECT_EQ(rows[400], 400);
    EXPECT_EQ(column_map()[1278], 639);
    EXPECT_EQ(column_map()[1279], 639);  // 640, clamped
}

// The height is 1 * 640 / 2000, which drops to 0, so the offset is 400 / 2 = 200. The closing
// entry still gives the single source row an end.
TEST_F(GeometryTest, SingleRowOfZeroHeightPictureEndsItsScreenRow) {
    set_screen_size(640, 400);
    ASSERT_EQ(place(2000, 1), 0);
    EXPECT_EQ(row_map()[0], 200);
    EXPECT_EQ(row_map()[1], 400);
}

TEST_F(GeometryTest, RefusesOversizedAndEmptyImagesBeforeAllocating) {
    struct Refused {
        uint16_t width, length;
        std::optional<Resolution> x, y;
    };
    // clang-format off
    const Refused cases[] = {
        {30000, 10, {}, {}},
        {65535, 10, {}, {}},
        {10, 30000, {}, {}},
        {60000, 10, R200, R100},                          // 30000 after the aspect
        {400, 10, Resolution{1, 1}, Resolution{0xFFFFFFFF, 1}},  // an aspect of almost 0
        {0, 10, {}, {}},
        {10, 0, {}, {}},
    };
    // clang-format on
    set_screen_size(640, 400);
    for (const Refused& c : cases) {
        // A fresh module for each case, so that null maps show that the refused call itself left
        // nothing allocated.
        drivers_release();
        ASSERT_EQ(drivers_init(one_pass_begin, one_pass_row, display_end), 0);
        set_screen_size(640, 400);
        // place() returns -2 when the file cannot be opened, so -1 is the refusal by
        // compute_geometry.
        EXPECT_EQ(place(c.width, c.length, c.x, c.y), -1) << c.width << " x " << c.length;
        EXPECT_EQ(column_map(), nullptr);
        EXPECT_EQ(row_map(), nullptr);
        EXPECT_EQ(accum_row(), nullptr);
    }
}

TEST_F(GeometryTest, OutOfMemoryIsRefused) {
    set_screen_size(640, 400);
    for (int n : {1, 2, 3}) {
        kit_fail_allocation_after(0);
        place(8, 8);  // open the file first: the kit allocates too
        kit_fail_allocation_after(n);
        // The geometry is computed again on the file that place() left open, so the failure hits
        // the buffers of compute_geometry and not the opening of the file.
        EXPECT_EQ(compute_geometry(*file_), -1) << n;
        kit_fail_allocation_after(0);
    }
}

TEST_F(GeometryTest, AccumulatesSourcePixelsIntoTheirCells) {
    set_screen_size(640, 400);
    ASSERT_EQ(place(1280, 400), 0);
    std::vector<uint8_t> row;
    // Red carries the low byte of the column number, so a cell's red sum shows which columns
    // landed in it, while green simply counts pixels.
    for (int j = 0; j < 1280; ++j) row.insert(row.end(), {uint8_t(j & 0xFF), 1, 200});
    accumulate_row(1280, row.data());
    accumulate_row(1280, row.data());
    const AccumCell* cells = accum_row();
    // Cell 0 takes column 0; cell k takes columns 2k - 1 and 2k; the last
    // cell also takes the clamped last column.
    EXPECT_EQ(cells[0].count, 2u);
    EXPECT_EQ(cells[0].red, 0u);
    EXPECT_EQ(cells[5].count, 4u);
    EXPECT_EQ(cells[5].red, 2u * (9 + 10));
    EXPECT_EQ(cells[5].green, 4u);
    EXPECT_EQ(cells[5].blue, 800u);
    EXPECT_EQ(cells[639].count, 6u);
    // Columns 1277 to 1279 have low bytes 253, 254 and 255, so two rows give 2 * 762 = 1524.
    EXPECT_EQ(cells[639].red, 2u * ((1277 & 0xFF) + (1278 & 0xFF) + (1279 & 0xFF)));
    EXPECT_EQ(cells[640].count, 0u);

    clear_accum_row();
    // The cells are read through the pointer taken earlier, so clearing must zero the buffer in
    // place. The loop includes the extra cell 640.
    for (int k = 0; k <= 640; ++k) {
        ASSERT_EQ(cells[k].count, 0u);
        ASSERT_EQ(cells[k].red + cells[k].green + cells[k].blue, 0u);
    }
    // A count beyond the image width reads no further than the image width.
    std::vector<uint8_t> narrow = uniform_row(1280, 1, 1, 1);
    // The buffer holds only 1280 pixels, so trusting the count of 65535 would read past its end.
    accumulate_row(0xFFFF, narrow.data());
    uint32_t total = 0;
    for (int k = 0; k <= 640; ++k) total += cells[k].count;
    EXPECT_EQ(total, 1280u);
}

// The renderers' way: rows wait in 16-bit column sums and are folded into
// the cells later. Past 257 rows of 255 a column sum would overflow, and a
// row of another pixel count cannot share the sums; both fold first.
TEST_F(GeometryTest, RowsWaitingInColumnSumsReachTheSameCells) {
    set_screen_size(640, 400);
    ASSERT_EQ(place(1280, 400), 0);
    const std::vector<uint8_t> white = uniform_row(1280, 255, 255, 255);
    // 257 * 255 = 65535 just fills a 16-bit sum, so 600 rows need at least two folds along the
    // way, before accum_row() folds the rest. Cell 5 takes two columns, hence 1200 pixels.
    for (int i = 0; i < 600; ++i) add_row_to_column_sums(1280, white.data());
    const AccumCell* cells = accum_row();  // folds what waits
    EXPECT_EQ(cells[5].count, 1200u);
    EXPECT_EQ(cells[5].red, 1200u * 255);
    EXPECT_EQ(cells[639].blue, 1800u * 255);

    clear_accum_row();
    std::vector<uint8_t> row;
    for (int j = 0; j < 1280; ++j) row.insert(row.end(), {uint8_t(j & 0xFF), 1, 200});
    add_row_to_column_sums(1280, row.data());
    // The short row sits between two full ones, so the pixel count changes twice. Cell 5 gets
    // columns 9 and 10 from all three rows, 6 pixels, while cell 6 gets columns 11 and 12 from the
    // full rows only, 4 pixels.
    add_row_to_column_sums(11, row.data());  // columns 0 to 10: cells 0 to 5
    add_row_to_column_sums(1280, row.data());
    // The checks below read the cells directly and not through accum_row(), so the last row must
    // be folded by hand.
    fold_column_sums();
    EXPECT_EQ(cells[0].count, 3u);
    EXPECT_EQ(cells[5].count, 6u);
    EXPECT_EQ(cells[5].red, 3u * (9 + 10));
    EXPECT_EQ(cells[6].count, 4u);
    EXPECT_EQ(cells[6].green, 4u);
    EXPECT_EQ(cells[639].count, 6u);

    // Clearing drops rows still waiting.
    add_row_to_column_sums(1280, row.data());
    clear_accum_row();
    // accum_row() folds first, so a waiting row that survived the clearing would show here as a
    // count of 2.
    EXPECT_EQ(accum_row()[5].count, 0u);
}

}  // namespace
