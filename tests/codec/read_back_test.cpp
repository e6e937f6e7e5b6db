// Rows read back from the temporary strip file when a chunk holds a single
// row (rows longer than half of CHUNK_SIZE): a strip cut short by the end of
// the file gives its first row zeros past the bytes read, and every later
// row the bytes of the row before it past those read, as the read-back
// buffer leaves them.
#include <gtest/gtest.h>

#include <vector>

#include "kit/tiff.hpp"
#include "strip_fixture.hpp"
#include "tests/support/support.hpp"

namespace {

constexpr uint16_t WIDTH = 12000;  // one row a chunk
constexpr uint32_t ROWS = 6;       // a strip of 72000 bytes: temporary-file mode
constexpr uint32_t STRIP = WIDTH * ROWS;

// Two uncompressed strips; the file ends `second` bytes into the second.
ImageRows read_cut_image(const TempDir& dir, const std::vector<uint8_t>& first,
                         const std::vector<uint8_t>& second) {
    TempDirectory temp(dir.path());
    std::vector<uint8_t> data(first);
    const uint32_t arrays = 8 + static_cast<uint32_t>(data.size());
    put32(data, 8);
    put32(data, arrays + 16);
    put32(data, STRIP);
    put32(data, STRIP);
    data.insert(data.end(), second.begin(), second.end());
    HandImage image;
    image.width = WIDTH;
    image.length = 2 * ROWS;
    image.rows_per_strip = ROWS;
    image.compression = 1;
    image.strips_per_image = 2;
    image.has_offsets = image.has_counts = true;
    image.offsets_count = image.counts_count = 2;
    image.offsets_position = arrays;
    image.counts_position = arrays + 8;
    TiffFile* file = open_hand_image(dir.file("cut.tif"), data, image);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open the hand-made file";
        return {};
    }
    ImageRows rows = read_image_rows(*file);
    close_tiff(file);
    return rows;
}

std::vector<uint8_t> row_of(const std::vector<uint8_t>& bytes, uint32_t row) {
    return {bytes.begin() + static_cast<long>(row) * WIDTH,
            bytes.begin() + static_cast<long>(row + 1) * WIDTH};
}

TEST(ReadBack, ACutInALaterRowKeepsThePreviousRowsBytes) {
    TempDir dir;
    const std::vector<uint8_t> first = test_pixels(STRIP, 21);
    const std::vector<uint8_t> second = test_pixels(WIDTH + 5000, 22);
    const ImageRows rows = read_cut_image(dir, first, second);
    ASSERT_TRUE(rows.ok);
    EXPECT_EQ(rows.mode, ReadMode::temporary_file);
    ASSERT_EQ(rows.bytes.size(), size_t{2} * STRIP);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), rows.bytes.begin()));
    // Strip 1, row 0 whole; row 1 its 5000 bytes, then the rest of row 0.
    std::vector<uint8_t> row0(second.begin(), second.begin() + WIDTH);
    std::vector<uint8_t> row1 = row0;
    std::copy(second.begin() + WIDTH, second.end(), row1.begin());
    EXPECT_EQ(row_of(rows.bytes, ROWS), row0);
    for (uint32_t r = ROWS + 1; r < 2 * ROWS; ++r) EXPECT_EQ(row_of(rows.bytes, r), row1) << r;
}

TEST(ReadBack, ACutInTheFirstRowLeavesZerosBehindIt) {
    TempDir dir;
    const std::vector<uint8_t> first = test_pixels(STRIP, 23);
    const std::vector<uint8_t> second = test_pixels(5000, 24);
    const ImageRows rows = read_cut_image(dir, first, second);
    ASSERT_TRUE(rows.ok);
    EXPECT_EQ(rows.mode, ReadMode::temporary_file);
    ASSERT_EQ(rows.bytes.size(), size_t{2} * STRIP);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), rows.bytes.begin()));
    std::vector<uint8_t> row0(WIDTH, 0);
    std::copy(second.begin(), second.end(), row0.begin());
    for (uint32_t r = ROWS; r < 2 * ROWS; ++r) EXPECT_EQ(row_of(rows.bytes, r), row0) << r;
}

}  // namespace
