// The TIFF snapshot of the screen: decoded by libtiff to the screen's pixel
// colours, classified by the kit as a 4-bit palette image, and written
// without disturbing the kit-wide state of the image being shown.
#include <gtest/gtest.h>

#include <memory>

#include "display/monitor/monitor.hpp"
#include "kit/kit_state.hpp"
#include "kit/strip_layer.hpp"
#include "kit/tiff.hpp"
#include "tests/support/support.hpp"

namespace {

// Writes a synthetic screen as a TIFF and checks the result against the planes and palette it came
// from. One helper fills the screen with a pattern and another works out a pixel's colour index
// straight from the plane bits, so the expected colours do not depend on the writer. The file is
// then examined by tiffinfo, by libtiff and by the kit's own reader. A second test covers paths
// that cannot be written.
std::unique_ptr<Pc98Screen> test_screen() {
    auto screen = std::make_unique<Pc98Screen>();
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < PLANE_BYTES; ++i)
            screen->planes[k][i] = static_cast<uint8_t>((i * (k + 3) + k * 41 + i / 80) & 0xFF);
    for (int i = 0; i < 16; ++i) {
        // The three components follow different rules, so swapped channels show up: entry 3 is red
        // 3, green 12, blue 21 & 15 = 5.
        screen->hardware_palette[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(15 - i),
                                       static_cast<uint8_t>((i * 7) & 15)};
        screen->palette_shadow[i] = screen->hardware_palette[i];
    }
    return screen;
}

int index_at(const Pc98Screen& s, int x, int y) {
    // The leftmost pixel of a byte is its top bit: x = 10 is byte 1 of the row with mask 0x20.
    int at = y * 80 + x / 8, mask = 0x80 >> (x % 8), v = 0;
    for (int k = 0; k < 4; ++k)
        if (s.planes[k][at] & mask) v |= 1 << k;
    return v;
}

}  // namespace

TEST(SnapshotTiff, DecodesToTheScreenColours) {
    require_tool("tiffinfo");
    TempDir dir;
    std::string path = dir.file("shot.tif");
    auto screen = test_screen();

    // The kit-wide state of the image being shown must survive the snapshot.
    set_kit_status(-1);
    kit_state().direct_index_flags = DIRECT_INDEX_4BIT;
    strip_layer().rows_per_chunk = 77;
    std::string error;
    ASSERT_EQ(write_snapshot_tiff(path.c_str(), *screen, error), 0) << error;
    EXPECT_EQ(kit_status(), -1);
    EXPECT_EQ(kit_state().direct_index_flags, DIRECT_INDEX_4BIT);
    EXPECT_EQ(strip_layer().rows_per_chunk, 77);
    // The marker values have done their work; they must not influence the kit's reader further
    // down.
    reset_kit_state();

    CommandResult info = run_program({"tiffinfo", path});
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.err, "");
    EXPECT_NE(info.out.find("Image Width: 640 Image Length: 400"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Bits/Sample: 4"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("palette color"), std::string::npos) << info.out;

    RgbImage rgb = decode_with_libtiff(path);
    ASSERT_EQ(rgb.width, 640);
    ASSERT_EQ(rgb.height, 400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            const PaletteEntry& p = screen->hardware_palette[index_at(*screen, x, y)];
            const uint8_t* got = &rgb.rgb[3 * (static_cast<size_t>(y) * 640 + x)];
            // Four-bit levels scale by 17 to fill eight bits: 7 gives 119 and 15 gives 255.
            ASSERT_EQ(got[0], p.red * 17) << x << "," << y;
            ASSERT_EQ(got[1], p.green * 17) << x << "," << y;
            ASSERT_EQ(got[2], p.blue * 17) << x << "," << y;
        }

    TiffFile* file = open_tiff(path.c_str(), OPEN_READ);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(classify_image(*file, 1), CLASS_P4);
    close_tiff(file);
}

TEST(SnapshotTiff, FailureGivesAReason) {
    auto screen = test_screen();
    std::string error;
    EXPECT_EQ(write_snapshot_tiff("/nonexistent-dir/shot.tif", *screen, error), -1);
    EXPECT_FALSE(error.empty());
    error.clear();
    // On Linux this device opens normally and fails with no space left when written, so the error
    // comes from a later stage than the missing directory above.
    EXPECT_EQ(write_snapshot_tiff("/dev/full", *screen, error), -1);
    EXPECT_FALSE(error.empty());
    // Cleaning up after the failed write must not have removed the path.
    EXPECT_TRUE(file_exists("/dev/full"));
}
