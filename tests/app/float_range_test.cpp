// The range of floating-point samples a file does not give is found on a
// first read of the image: a picture drawn from it equals the same picture
// whose SMinSampleValue and SMaxSampleValue give that range, wherever in a
// row the smallest and the largest finite samples lie, among infinities,
// NaN, signed zeros and subnormal numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/support.hpp"
#include "tests/support/tiff_builder.hpp"

namespace {

std::vector<uint8_t> double_bytes(double v) {
    std::vector<uint8_t> bytes(8);
    std::memcpy(bytes.data(), &v, 8);  // the builder writes little-endian files
    return bytes;
}

void write_grey_floats(const std::string& path, uint16_t width, uint16_t height,
                       const std::vector<float>& values, const double* range) {
    TiffBuilder b;
    b.image.resize(values.size() * 4);
    std::memcpy(b.image.data(), values.data(), b.image.size());
    b.shorts(256, {width}).shorts(257, {height}).shorts(258, {32}).shorts(259, {1}).shorts(262, {1});
    b.longs(273, {b.image_offset()}).shorts(277, {1}).longs(278, {height});
    b.longs(279, {static_cast<uint32_t>(b.image.size())}).shorts(339, {3});
    if (range != nullptr) {
        b.add(340, 12, 1, double_bytes(range[0]));
        b.add(341, 12, 1, double_bytes(range[1]));
    }
    write_file(path, b.build());
}

TEST(FloatRange, FoundAsTheFileWouldGiveIt) {
    const uint16_t width = 100, height = 24;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Ends {
        const char* what;
        size_t low_x, low_y, high_x, high_y;  // where the smallest and largest finite samples are
    };
    const Ends cases[] = {
        {"inside steps, other lanes", 17, 5, 40, 12},
        {"in the row's tail", 98, 3, 99, 20},
        {"first and last of a step", 16, 0, 31, 23},
    };
    for (const Ends& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> values;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                float v = 0.2f + 0.5f * static_cast<float>(x * y % 37) / 37.0f;
                if ((x * 7 + y) % 23 == 0) v = nan;
                if ((x + y * 3) % 29 == 0) v = (x % 2) ? inf : -inf;
                if ((x + y) % 31 == 0) v = -0.0f;
                if ((x * 5 + y) % 41 == 0) v = 1e-41f;
                values.push_back(v);
            }
        }
        values[c.low_y * width + c.low_x] = -3.0f;
        values[c.high_y * width + c.high_x] = 9.5f;
        const double range[2] = {-3.0, 9.5};
        TempDir dir;
        write_grey_floats(dir.file("found.tif"), width, height, values, nullptr);
        write_grey_floats(dir.file("given.tif"), width, height, values, range);
        expect_same_screens(dir, "found.tif", "given.tif", c.what);
    }
}

}  // namespace
