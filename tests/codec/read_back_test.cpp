// Rows read back from the temporary strip file when a chunk holds a single
// row (rows longer than half of CHUNK_SIZE): a strip cut short by the end of
// the file, in its first row or in a later one, ends the reading with a
// message naming it; the strip before it comes back whole, and no row of the
// cut strip is handed out (neither the rows before the cut nor older bytes
// of the read-back buffer).
#include <gtest/gtest.h>

#include <string>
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

TEST(ReadBack, AStripCutByTheFileEndsTheReading) {
    for (uint32_t cut : {uint32_t{5000}, uint32_t{WIDTH} + 5000, STRIP - 1}) {
        SCOPED_TRACE(cut);
        TempDir dir;
        MessageLog log;
        const std::vector<uint8_t> first = test_pixels(STRIP, 21);
        const std::vector<uint8_t> second = test_pixels(cut, 22);
        const ImageRows rows = read_cut_image(dir, first, second);
        EXPECT_FALSE(rows.ok);
        EXPECT_EQ(rows.mode, ReadMode::temporary_file);
        EXPECT_EQ(rows.bytes, first);
        EXPECT_EQ(log.messages, std::vector<std::string>{"ﾌｧｲﾙが画像ﾃﾞｰﾀの途中で終わっています( strip 1 )"});
        EXPECT_TRUE(strip_files_in(dir.path()).empty());
    }
}

}  // namespace
