// The LZW decoder without traces copies strings from where they were last
// written; with traces it walks every chain a byte at a time. Both must give
// the same rows, the same result and leave the same bytes behind, in memory
// mode and through the temporary file, for whole, truncated and damaged
// streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decoder_feed.hpp"
#include "kit/codec/lzw.hpp"
#include "kit/kit_state.hpp"
#include "kit/tiff.hpp"
#include "strip_fixture.hpp"
#include "tests/support/support.hpp"

namespace {

struct Outcome {
    bool ok = false;
    ReadMode mode = ReadMode::memory;
    std::vector<uint8_t> bytes;
    std::vector<std::string> messages;
};

// One LZW strip of width x length bytes, stored as `stored`.
Outcome read_lzw_strip(const TempDir& dir, const std::vector<uint8_t>& stored, uint16_t width,
                       uint16_t length, bool trace) {
    TempDirectory temp(dir.path());
    HandImage image;
    image.width = width;
    image.length = length;
    image.rows_per_strip = length;
    image.compression = 5;
    image.strip_byte_count = static_cast<uint32_t>(stored.size());
    Outcome out;
    MessageLog log;
    TiffFile* file = open_hand_image(dir.file("lzw.tif"), stored, image);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open the hand-made file";
        return out;
    }
    set_kit_trace(trace ? 1 : 0);
    if (trace) testing::internal::CaptureStdout();
    ImageRows rows = read_image_rows(*file);
    if (trace) testing::internal::GetCapturedStdout();
    set_kit_trace(0);
    close_tiff(file);
    out.ok = rows.ok;
    out.mode = rows.mode;
    out.bytes = std::move(rows.bytes);
    out.messages = log.messages;
    return out;
}

void expect_same(const TempDir& dir, const std::vector<uint8_t>& stored, uint16_t width, uint16_t length,
                 ReadMode mode, const std::string& what) {
    const Outcome fast = read_lzw_strip(dir, stored, width, length, false);
    const Outcome walked = read_lzw_strip(dir, stored, width, length, true);
    EXPECT_EQ(fast.mode, mode) << what;
    EXPECT_EQ(fast.ok, walked.ok) << what;
    EXPECT_EQ(fast.messages, walked.messages) << what;
    EXPECT_TRUE(fast.bytes == walked.bytes) << what;
}

struct Shape {
    const char* name;
    uint16_t width, length;
    ReadMode mode;
};
// clang-format off
constexpr Shape SHAPES[] = {
    {"memory", 120, 200, ReadMode::memory},
    {"memory, longer than the decoder's ring", 255, 256, ReadMode::memory},
    {"temporary file", 600, 300, ReadMode::temporary_file},
};
// clang-format on

// Pixels with little repetition, so that the stored strip is read in
// chunks; `spread` values around a slow ramp (a spread of 7 is much like a
// differenced photograph).
std::vector<uint8_t> noisy_pixels(size_t n, uint32_t seed, uint32_t spread) {
    std::vector<uint8_t> p(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        p[i] = static_cast<uint8_t>((i / 3) % 251 / 8 + (x >> 16) % spread);
    }
    return p;
}

TEST(LzwPaths, WholeStreamsAgree) {
    TempDir dir;
    for (const Shape& shape : SHAPES) {
        const size_t n = size_t{shape.width} * shape.length;
        for (uint32_t seed : {1u, 2u, 3u}) {
            const std::vector<uint8_t> pixels = test_pixels(n, seed);
            const std::vector<uint8_t> stored = pack_lzw_codes(lzw_encode(pixels));
            expect_same(dir, stored, shape.width, shape.length, shape.mode,
                        std::string(shape.name) + " seed " + std::to_string(seed));
            const Outcome fast = read_lzw_strip(dir, stored, shape.width, shape.length, false);
            EXPECT_TRUE(fast.bytes == pixels) << shape.name;
        }
    }
}

// A strip larger than a chunk of input and many output blocks long.
TEST(LzwPaths, ChunkedNoisyStripsAgree) {
    TempDir dir;
    const uint16_t width = 6000, length = 64;
    for (uint32_t spread : {7u, 40u}) {
        const std::vector<uint8_t> pixels = noisy_pixels(size_t{width} * length, 3, spread);
        const std::vector<uint8_t> stored = pack_lzw_codes(lzw_encode(pixels));
        ASSERT_GT(stored.size(), 3 * 21504u);
        expect_same(dir, stored, width, length, ReadMode::temporary_file, "spread " + std::to_string(spread));
        const Outcome fast = read_lzw_strip(dir, stored, width, length, false);
        EXPECT_TRUE(fast.bytes == pixels) << spread;
    }
}

// Strings defined long before they are used again: noise and a short
// repeated pattern, then a run longer than the decoder's ring of output,
// then the same noise and pattern (one table holds them all); and runs far
// longer than the ring.
TEST(LzwPaths, StringsOlderThanTheRingAgree) {
    TempDir dir;
    const uint16_t width = 6000, length = 64;
    const size_t n = size_t{width} * length;
    const std::vector<uint8_t> noise = noisy_pixels(2000, 8, 256);
    const std::vector<uint8_t> pattern = noisy_pixels(50, 9, 256);
    std::vector<uint8_t> far(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t k = i % 77000;
        far[i] = k < 2000 ? noise[k] : k < 12000 ? pattern[k % 50] : 0;
    }
    std::vector<uint8_t> runs(n);
    for (size_t i = 0; i < n; ++i) runs[i] = static_cast<uint8_t>(i / 70001 * 37);
    for (const auto& [name, pixels] : {std::pair{"used again", far}, std::pair{"runs", runs}}) {
        const std::vector<uint8_t> stored = pack_lzw_codes(lzw_encode(pixels));
        expect_same(dir, stored, width, length, ReadMode::temporary_file, name);
        const Outcome fast = read_lzw_strip(dir, stored, width, length, false);
        EXPECT_TRUE(fast.bytes == pixels) << name;
    }
}

// A table that fills and stays full, the codes going on at 12 bits without
// a Clear: long strings from before it filled, noise that fills it, then
// those strings again after more than a ring of output.
TEST(LzwPaths, FullTableWithoutClearAgrees) {
    TempDir dir;
    const std::vector<uint8_t> pattern = noisy_pixels(50, 11, 256);
    const std::vector<uint8_t> noise = noisy_pixels(15000, 12, 256);
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 200; ++i) pixels.insert(pixels.end(), pattern.begin(), pattern.end());
    pixels.insert(pixels.end(), noise.begin(), noise.end());
    pixels.resize(pixels.size() + 70000, 0);
    for (int i = 0; i < 100; ++i) pixels.insert(pixels.end(), pattern.begin(), pattern.end());
    for (const Shape& shape : {Shape{"memory", 251, 261, ReadMode::memory},
                               Shape{"temporary file", 6000, 22, ReadMode::temporary_file}}) {
        const size_t n = size_t{shape.width} * shape.length;
        std::vector<uint8_t> data(pixels.begin(),
                                  pixels.begin() + static_cast<std::ptrdiff_t>(std::min(n, pixels.size())));
        data.resize(n, 7);
        const std::vector<uint16_t> codes = lzw_encode(data, false);
        ASSERT_EQ(std::count(codes.begin(), codes.end(), uint16_t{256}), 1) << "one Clear, at the start";
        const std::vector<uint8_t> stored = pack_lzw_codes(codes);
        expect_same(dir, stored, shape.width, shape.length, shape.mode, shape.name);
        const Outcome fast = read_lzw_strip(dir, stored, shape.width, shape.length, false);
        EXPECT_TRUE(fast.bytes == data) << shape.name;
    }
}

// Long strings around the end of the decoder's ring, at every phase within
// a few dozen bytes: a pattern laid down once and used again one ring of
// output later, near where the cursor then stands (copied while the ring
// holds them, walked once the cursor has come close); and a pattern that
// runs across the ring's end, its strings defined there used again at the
// start of the next pass.
TEST(LzwPaths, StringsAroundTheRingsEndAgree) {
    TempDir dir;
    const uint16_t width = 6000, length = 24;
    const size_t n = size_t{width} * length;
    const std::vector<uint8_t> pattern = noisy_pixels(40, 21, 256);
    for (uint32_t phase = 0; phase < 48; ++phase) {
        std::vector<uint8_t> again = noisy_pixels(1000, 22, 256);
        for (int i = 0; i < 30; ++i) again.insert(again.end(), pattern.begin(), pattern.end());
        again.resize(LZW_RING_SIZE + again.size() - 80 + 2 * phase, 0);
        for (int i = 0; i < 60; ++i) again.insert(again.end(), pattern.begin(), pattern.end());
        std::vector<uint8_t> across(LZW_RING_SIZE - 1200 + phase, 0);
        for (int i = 0; i < 60; ++i) across.insert(across.end(), pattern.begin(), pattern.end());
        for (auto& [name, pixels] :
             {std::pair{"used a ring later", again}, std::pair{"across the end", across}}) {
            std::vector<uint8_t> data = pixels;
            data.resize(n, 0);
            const std::vector<uint16_t> codes = lzw_encode(data);
            ASSERT_EQ(std::count(codes.begin(), codes.end(), uint16_t{256}), 1)
                << "no Clear between the uses";
            const std::vector<uint8_t> stored = pack_lzw_codes(codes);
            const std::string what = std::string(name) + " phase " + std::to_string(phase);
            expect_same(dir, stored, width, length, ReadMode::temporary_file, what);
            EXPECT_TRUE(read_lzw_strip(dir, stored, width, length, false).bytes == data) << what;
        }
    }
}

// Streams cut short anywhere, also around the ends of the output blocks.
TEST(LzwPaths, TruncatedStreamsAgree) {
    TempDir dir;
    for (const Shape& shape : SHAPES) {
        const size_t n = size_t{shape.width} * shape.length;
        const std::vector<uint8_t> stored = pack_lzw_codes(lzw_encode(test_pixels(n, 9)));
        for (size_t k = 0; k < 24; ++k) {
            const size_t cut = stored.size() * k / 24;
            expect_same(dir, std::vector<uint8_t>(stored.begin(), stored.begin() + cut), shape.width,
                        shape.length, shape.mode, std::string(shape.name) + " cut at " + std::to_string(cut));
        }
    }
}

// Streams with a damaged byte: codes above the next free entry, early EOIs
// and Clears, strings that run past the strip.
TEST(LzwPaths, DamagedStreamsAgree) {
    TempDir dir;
    for (const Shape& shape : SHAPES) {
        const size_t n = size_t{shape.width} * shape.length;
        const std::vector<uint8_t> stored = pack_lzw_codes(lzw_encode(test_pixels(n, 5)));
        for (size_t k = 1; k < 16; ++k) {
            std::vector<uint8_t> damaged = stored;
            const size_t at = stored.size() * k / 16;
            damaged[at] ^= static_cast<uint8_t>(0x5A + k);
            expect_same(dir, damaged, shape.width, shape.length, shape.mode,
                        std::string(shape.name) + " damaged at " + std::to_string(at));
        }
    }
}

// A strip whose codes decode to more than the strip holds: the rest is
// dropped in both paths.
TEST(LzwPaths, OverlongStreamsAgree) {
    TempDir dir;
    for (const Shape& shape : SHAPES) {
        const size_t n = size_t{shape.width} * shape.length;
        const std::vector<uint8_t> stored = pack_lzw_codes(lzw_encode(test_pixels(n + n / 3, 4)));
        expect_same(dir, stored, shape.width, shape.length, shape.mode, shape.name);
    }
}

}  // namespace
