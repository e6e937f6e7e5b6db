// Rows to RGB: the converters on hand-made rows, the selector's choices, and
// whole files made by ImageMagick and tiffcp decoded through the kit and
// compared with what libtiff decodes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "colour/colour.hpp"
#include "colour/colour_state.hpp"
#include "colour/row_reader.hpp"
#include "kit/codec/codec.hpp"
#include "kit/kit_state.hpp"
#include "kit/tiff.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tiff_builder.hpp"

namespace {

// A handle as the strip layer leaves it, without a file behind it.
std::unique_ptr<TiffFile> make_file(uint16_t image_class, uint16_t width, uint16_t bits, uint32_t row_bytes,
                                    uint32_t stride = 1, uint16_t extra = 0) {
    auto f = std::make_unique<TiffFile>();
    f->image_class = image_class;
    f->image_width = width;
    f->bits_per_sample = bits;
    f->strips = std::make_unique<StripState>();
    f->strips->bytes_per_row = row_bytes;
    f->strips->bytes_per_pixel = stride;
    f->strips->extra_samples = extra;
    return f;
}

// Look-up arrays of n entries, three different functions of the index.
void set_luts(TiffFile& f, uint32_t n) {
    f.red = std::make_unique<uint16_t[]>(n);
    f.green = std::make_unique<uint16_t[]>(n);
    f.blue = std::make_unique<uint16_t[]>(n);
    for (uint32_t i = 0; i < n; ++i) {
        f.red[i] = static_cast<uint16_t>(i & 0xFF);
        f.green[i] = static_cast<uint16_t>(255 - (i & 0xFF));
        f.blue[i] = static_cast<uint16_t>(0x100 | ((i * 7) & 0xFF));  // high byte ignored
    }
    f.lut_length = n;
}
std::vector<uint8_t> lut_colour(uint32_t i) {
    return {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>((i * 7) & 0xFF)};
}

void add_extra_samples(TiffFile& f, const std::vector<uint16_t>& values) {
    auto e = std::make_unique<TagEntry>();
    e->tag = TAG_EXTRA_SAMPLES;
    e->type = TYPE_SHORT;
    e->count = static_cast<uint32_t>(values.size());
    e->held = 1;
    e->value = values.empty() ? 0 : values[0];
    if (values.size() > 1) e->value |= static_cast<uint32_t>(values[1]) << 16;
    f.directory.push_back(std::move(e));
}

// Converts one row; the row and the RGB row are exactly sized heap blocks,
// and four guard bytes after the RGB row must stay untouched.
std::vector<uint8_t> convert_row(TiffFile& f, const std::vector<uint8_t>& bytes, uint16_t flags = 0) {
    set_direct_index_flags(flags);
    RowConverter convert = select_row_converter(f);
    EXPECT_NE(convert, nullptr);
    if (!convert) return {};
    auto row = std::make_unique<uint8_t[]>(bytes.size() + (bytes.empty() ? 1 : 0));
    std::copy(bytes.begin(), bytes.end(), row.get());
    const size_t n = 3 * static_cast<size_t>(f.image_width);
    std::vector<uint8_t> rgb(n + 4, 0xA5);
    convert(f, row.get(), rgb.data());
    for (size_t i = n; i < n + 4; ++i) EXPECT_EQ(rgb[i], 0xA5) << "written past the row";
    rgb.resize(n);
    return rgb;
}

// The first byte of every pixel (index rows hold the sample three times).
std::vector<int> samples(const std::vector<uint8_t>& rgb) {
    std::vector<int> s;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        EXPECT_TRUE(rgb[i] == rgb[i + 1] && rgb[i] == rgb[i + 2]);
        s.push_back(rgb[i]);
    }
    return s;
}

std::vector<uint8_t> pixels(const std::vector<std::vector<uint8_t>>& list) {
    std::vector<uint8_t> out;
    for (const auto& p : list) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class ConvertTest : public testing::Test {
   protected:
    void SetUp() override {
        reset_kit_state();
        reset_colour_state();
    }
};

struct PackedCase {
    uint16_t image_class, bits, fill_order, width;
    std::vector<uint8_t> bytes;
    std::vector<int> expected;
};

TEST_F(ConvertTest, PackedSamplesFollowFillOrder) {
    // clang-format off
    const std::vector<PackedCase> cases = {
        {CLASS_B, 1, 1, 10, {0x80, 0x40}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {CLASS_B, 1, 2, 10, {0x80, 0x40}, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0}},
        {CLASS_P1, 1, 1, 3, {0xBF}, {1, 0, 1}},
        {CLASS_G2, 2, 1, 4, {0x1B}, {0, 1, 2, 3}},
        {CLASS_P2, 2, 2, 4, {0x1B}, {3, 2, 1, 0}},
        {CLASS_G2, 2, 1, 5, {0x1B, 0xC0}, {0, 1, 2, 3, 3}},
        {CLASS_G4, 4, 1, 3, {0x12, 0x3F}, {1, 2, 3}},
        {CLASS_P4, 4, 2, 3, {0x12, 0x3F}, {2, 1, 15}},
        {CLASS_TOWNS16, 4, 1, 2, {0x12}, {2, 1}},  // low nibble first whatever FillOrder says
    };
    // clang-format on
    const uint16_t flag_of[] = {0, DIRECT_INDEX_1BIT, DIRECT_INDEX_2BIT, 0, DIRECT_INDEX_4BIT};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "class " << c.image_class << " FillOrder " << c.fill_order);
        auto f = make_file(c.image_class, c.width, c.bits, static_cast<uint32_t>(c.bytes.size()));
        f->fill_order = c.fill_order;
        set_luts(*f, 1u << c.bits);
        EXPECT_EQ(samples(convert_row(*f, c.bytes, flag_of[c.bits])), c.expected);
        EXPECT_EQ(direct_index_mode(), flag_of[c.bits]);
        std::vector<std::vector<uint8_t>> colours;
        for (int s : c.expected) colours.push_back(lut_colour(static_cast<uint32_t>(s)));
        EXPECT_EQ(convert_row(*f, c.bytes, 0), pixels(colours));
        EXPECT_EQ(direct_index_mode(), 0);
    }
}

TEST_F(ConvertTest, PredictorRunsModuloTheSampleRange) {
    // 4 bits: 15, 15 + 1 = 0, 0 + 2 = 2.
    auto g4 = make_file(CLASS_G4, 3, 4, 2);
    g4->predictor_flag = 1;
    set_luts(*g4, 16);
    EXPECT_EQ(samples(convert_row(*g4, {0xF1, 0x20}, DIRECT_INDEX_4BIT)), (std::vector<int>{15, 0, 2}));
    EXPECT_EQ(convert_row(*g4, {0xF1, 0x20}), pixels({lut_colour(15), lut_colour(0), lut_colour(2)}));

    // 8-bit palette: 10, 10 + 250 = 4, 4 + 6 = 10.
    auto p8 = make_file(CLASS_P8, 3, 8, 3);
    p8->predictor_flag = 1;
    set_luts(*p8, 256);
    EXPECT_EQ(samples(convert_row(*p8, {10, 250, 6}, DIRECT_INDEX_8BIT)), (std::vector<int>{10, 4, 10}));
    EXPECT_EQ(convert_row(*p8, {10, 250, 6}), pixels({lut_colour(10), lut_colour(4), lut_colour(10)}));

    // RGB: every channel runs on its own, and each row starts afresh.
    auto rgb = make_file(CLASS_R, 2, 8, 6, 3);
    rgb->predictor_flag = 1;
    set_luts(*rgb, 256);
    const std::vector<uint8_t> row = {100, 20, 200, 156, 1, 100};
    const std::vector<uint8_t> expected = pixels({{100, 235, 200 * 7 & 0xFF}, {0, 234, 44 * 7 & 0xFF}});
    EXPECT_EQ(convert_row(*rgb, row), expected);
    EXPECT_EQ(convert_row(*rgb, row), expected);

    // The packed classes and the Towns 32K class take every pixel as absolute.
    auto b = make_file(CLASS_B, 2, 1, 1);
    b->predictor_flag = 1;
    set_luts(*b, 2);
    EXPECT_EQ(samples(convert_row(*b, {0xC0}, DIRECT_INDEX_1BIT)), (std::vector<int>{1, 1}));
}

// 8-bit RGB through look-up arrays that map all but a few values to
// themselves (as gamma arrays do), each channel in its own way, and through
// arrays that change many values: the rows equal a plain look-up of every
// sample, with and without the predictor, for rows of whole 16-pixel blocks
// and with tails.
TEST_F(ConvertTest, RgbThroughArraysThatChangeFewOrManyValues) {
    for (const uint32_t changed : {0u, 1u, 2u, 6u, 8u, 9u, 40u, 200u}) {  // values some array changes
        // The changed values are spread over the range: v with (v x 37) mod 256 below `changed`.
        auto is_changed = [&](uint32_t v) { return (v * 37) % 256 < changed; };
        std::vector<uint8_t> changed_values;
        for (uint32_t v = 0; v < 256; ++v)
            if (is_changed(v)) changed_values.push_back(static_cast<uint8_t>(v));
        for (const uint16_t width : {uint16_t{1}, uint16_t{16}, uint16_t{203}}) {
            for (const uint16_t predictor : {uint16_t{0}, uint16_t{1}}) {
                SCOPED_TRACE(testing::Message()
                             << changed << " changed, width " << width << ", predictor " << predictor);
                auto f = make_file(CLASS_R, width, 8, 3u * width, 3);
                f->predictor_flag = predictor;
                f->red = std::make_unique<uint16_t[]>(256);
                f->green = std::make_unique<uint16_t[]>(256);
                f->blue = std::make_unique<uint16_t[]>(256);
                for (uint32_t i = 0; i < 256; ++i) {
                    // Only the low 8 bits count; a changed value may stay itself in one channel.
                    const bool c = is_changed(i);
                    f->red[i] = static_cast<uint16_t>(0x300 | (c ? (i * 5 + 1) & 0xFF : i));
                    f->green[i] = static_cast<uint16_t>(c ? 255 - i : i);
                    f->blue[i] = static_cast<uint16_t>(c && i % 2 == 0 ? (i + 100) & 0xFF : i);
                }
                f->lut_length = 256;
                std::vector<uint8_t> row(3u * width);
                uint32_t state = 12345 + width;
                for (auto& b : row) {
                    state = state * 1103515245u + 12345u;
                    const uint32_t r = state >> 16;
                    // Half of the samples changed values, where there are any.
                    b = static_cast<uint8_t>(r % 2 == 0 && !changed_values.empty()
                                                 ? changed_values[(r / 2) % changed_values.size()]
                                                 : r / 2);
                }
                std::vector<uint8_t> expected(row.size());
                uint8_t run[3] = {0, 0, 0};
                for (size_t k = 0; k < row.size(); ++k) {
                    const uint8_t v =
                        predictor ? (run[k % 3] = static_cast<uint8_t>(run[k % 3] + row[k])) : row[k];
                    const uint16_t* lut = k % 3 == 0   ? f->red.get()
                                          : k % 3 == 1 ? f->green.get()
                                                       : f->blue.get();
                    expected[k] = static_cast<uint8_t>(lut[v] & 0xFF);
                }
                EXPECT_EQ(convert_row(*f, row), expected);
            }
        }
    }
}

TEST_F(ConvertTest, OnePixelRowsYieldOnePixel) {
    struct Case {
        uint16_t image_class, bits;
        uint32_t stride;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> expected;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {CLASS_G4, 4, 1, {0x70}, lut_colour(7)},
        {CLASS_G8, 8, 1, {9}, lut_colour(9)},
        {CLASS_R, 8, 3, {1, 2, 3}, {1, 253, 21}},
        {CLASS_S, 8, 4, {0, 0, 0, 0}, {255, 255, 255}},
        {CLASS_TOWNS32K, 16, 2, {0x00, 0x7C}, {0, 255, 0}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image_class);
        auto f = make_file(c.image_class, 1, c.bits, static_cast<uint32_t>(c.bytes.size()), c.stride);
        f->predictor_flag = 1;
        set_luts(*f, 256);
        f->ink_table = std::make_unique<uint16_t[]>(256);
        for (int i = 0; i < 256; ++i) f->ink_table[i] = static_cast<uint16_t>(255 - i);
        EXPECT_EQ(convert_row(*f, c.bytes), c.expected);
    }
}

TEST_F(ConvertTest, CmykThroughTheInkTable) {
    auto f = make_file(CLASS_S, 2, 8, 8, 4);
    f->ink_table = std::make_unique<uint16_t[]>(256);
    for (int i = 0; i < 256; ++i) f->ink_table[i] = static_cast<uint16_t>(255 - i);
    // C 200 + K 100 saturates at 255; M 0 + K 100; Y 50 + K 100.
    EXPECT_EQ(convert_row(*f, {200, 0, 50, 100, 0, 255, 10, 0}),
              (std::vector<uint8_t>{0, 155, 105, 255, 0, 245}));
    // Three inks a pixel: no black, and the pixels stay three bytes apart.
    auto cmy = make_file(CLASS_S, 2, 8, 6, 3);
    cmy->ink_table = std::make_unique<uint16_t[]>(256);
    for (int i = 0; i < 256; ++i) cmy->ink_table[i] = static_cast<uint16_t>(255 - i);
    EXPECT_EQ(convert_row(*cmy, {200, 0, 50, 1, 2, 3}), (std::vector<uint8_t>{55, 255, 205, 254, 253, 252}));
}

TEST_F(ConvertTest, Towns32kInBothByteOrders) {
    struct Case {
        uint16_t order;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> expected;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {ORDER_II, {0x1F, 0x00}, {0, 0, 255}},
        {ORDER_MM, {0x00, 0x1F}, {0, 0, 255}},
        {ORDER_II, {0xFF, 0x7F}, {255, 255, 255}},
        {ORDER_MM, {0xFF, 0xFF}, {255, 255, 255}},
        {ORDER_II, {0xE0, 0x03}, {255, 0, 0}},   // bits 5..9 are red
        {ORDER_MM, {0x50, 0x00}, {0, 164, 0}},   // green 20
    };
    // clang-format on
    for (const auto& c : cases) {
        auto f = make_file(CLASS_TOWNS32K, 1, 16, 2, 2);
        f->byte_order = c.order;
        EXPECT_EQ(convert_row(*f, c.bytes), c.expected) << "order " << c.order;
    }
}

TEST_F(ConvertTest, AlphaBlendsAgainstBlack) {
    // RGBA with unassociated alpha: R 200 at alpha 128 becomes 100 before
    // its look-up; alpha 0 gives the look-up colour of 0.
    auto f = make_file(CLASS_R, 3, 8, 12, 4, 1);
    set_luts(*f, 256);
    add_extra_samples(*f, {2});
    EXPECT_EQ(convert_row(*f, {200, 100, 40, 128, 200, 100, 40, 0, 7, 8, 9, 255}),
              (std::vector<uint8_t>{100, 205, 20 * 7 & 0xFF, 0, 255, 0, 6, 248, 8 * 7 & 0xFF}));

    // Grey with alpha: the 16-bit entries are blended, then cut to 8 bits.
    auto g = make_file(CLASS_G8, 2, 8, 4, 2, 1);
    set_luts(*g, 256);
    add_extra_samples(*g, {1});
    EXPECT_EQ(convert_row(*g, {200, 128, 200, 255}),
              (std::vector<uint8_t>{100, 27, (0x100 | (200 * 7 & 0xFF)) * 128 / 256 & 0xFF, 199, 54,
                                    static_cast<uint8_t>((0x100 | (200 * 7 & 0xFF)) * 255 / 256)}));

    // Four-bit RGB: a nibble v is 17 v, and the fourth nibble is the alpha,
    // blended as an 8-bit one: R 255, G 136, B 68 at alpha 136.
    auto r4 = make_file(CLASS_R, 1, 4, 2, 2, 1);
    r4->fill_order = 1;
    r4->samples_per_pixel = 4;
    set_luts(*r4, 256);
    add_extra_samples(*r4, {2});
    EXPECT_EQ(convert_row(*r4, {0xF8, 0x48}), (std::vector<uint8_t>{135, 255 - 72, 36 * 7 & 0xFF}));

    // Three samples a pixel: a stream of nibbles, two pixels in three bytes,
    // in the order FillOrder gives.
    for (uint16_t order : {1, 2}) {
        auto rgb4 = make_file(CLASS_R, 2, 4, 3, 2);
        rgb4->fill_order = order;
        rgb4->samples_per_pixel = 3;
        set_luts(*rgb4, 256);
        const std::vector<uint8_t> nibbles = order == 1 ? std::vector<uint8_t>{15, 0, 8, 12, 3, 15}
                                                        : std::vector<uint8_t>{0, 15, 12, 8, 15, 3};
        std::vector<uint8_t> want;
        for (size_t i = 0; i < 6; ++i) want.push_back(lut_colour(17u * nibbles[i])[i % 3]);
        EXPECT_EQ(convert_row(*rgb4, {0xF0, 0x8C, 0x3F}), want) << "FillOrder " << order;
    }

    // ExtraSamples 0: the alpha is read and has no effect.
    auto plain = make_file(CLASS_R, 1, 8, 4, 4, 1);
    set_luts(*plain, 256);
    add_extra_samples(*plain, {0});
    EXPECT_EQ(convert_row(*plain, {200, 100, 40, 0}), (std::vector<uint8_t>{200, 155, 40 * 7 & 0xFF}));
}

TEST_F(ConvertTest, ExtraSamplesSelection) {
    struct Case {
        std::vector<uint16_t> values;
        bool accepted;
        bool blended;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{2, 2}, true, true}, {{1, 1}, false, false}, {{0, 2}, false, false}, {{3}, true, false},
        {{1}, true, true},    {{2}, true, true},      {{0}, true, false},     {{}, true, false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "values " << testing::PrintToString(c.values));
        auto f = make_file(CLASS_R, 1, 8, 4, 4, 1);
        set_luts(*f, 256);
        add_extra_samples(*f, c.values);
        RowConverter convert = select_row_converter(*f);
        EXPECT_EQ(convert != nullptr, c.accepted);
        EXPECT_EQ(live_tag_values(), 0);
        if (!convert) continue;
        uint8_t row[4] = {200, 200, 200, 0};
        uint8_t rgb[3];
        convert(*f, row, rgb);
        EXPECT_EQ(rgb[0], c.blended ? 0 : 200);
    }
}

TEST_F(ConvertTest, WiderSamplesKeepTheirTopBits) {
    struct WideCase {
        const char* what;
        uint16_t bits, order, format, width;
        std::vector<uint8_t> bytes;
        std::vector<int> expected;  // the reduced grey samples
    };
    // clang-format off
    const std::vector<WideCase> cases = {
        {"16 little-endian", 16, ORDER_II, SAMPLE_UNSIGNED, 2, {0x34, 0x12, 0xFF, 0x80}, {0x12, 0x80}},
        {"16 big-endian", 16, ORDER_MM, SAMPLE_UNSIGNED, 2, {0x34, 0x12, 0xFF, 0x80}, {0x34, 0xFF}},
        {"16 signed", 16, ORDER_II, SAMPLE_SIGNED, 3, {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00}, {0x00, 0xFF, 0x80}},
        {"16 signed big-endian", 16, ORDER_MM, SAMPLE_SIGNED, 2, {0xFF, 0xFF, 0x01, 0x00}, {0x7F, 0x81}},
        {"12 in a bit stream", 12, ORDER_II, SAMPLE_UNSIGNED, 2, {0xAB, 0xCD, 0xEF}, {0xAB, 0xDE}},
        {"10 signed", 10, ORDER_MM, SAMPLE_SIGNED, 2, {0x80, 0x1F, 0xF0}, {0x00, 0xFF}},
        {"15 across three bytes", 15, ORDER_II, SAMPLE_UNDEFINED, 2, {0x00, 0x01, 0xFF, 0xFC}, {0x00, 0xFF}},
        // A row shorter than the width needs: the rest is black.
        {"short row", 16, ORDER_II, SAMPLE_UNSIGNED, 3, {0x00, 0x11, 0x00, 0x22}, {0x11, 0x22, 0}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = make_file(CLASS_G8, c.width, c.bits, static_cast<uint32_t>(c.bytes.size()));
        f->samples_per_pixel = 1;
        f->byte_order = c.order;
        f->sample_format = c.format;
        set_luts(*f, 256);
        EXPECT_EQ(samples(convert_row(*f, c.bytes, DIRECT_INDEX_8BIT)), c.expected);
        std::vector<std::vector<uint8_t>> colours;
        for (size_t i = 0; i < c.expected.size(); ++i)
            colours.push_back(i * 2 < c.bytes.size() || c.bits != 16 ? lut_colour(uint32_t(c.expected[i]))
                                                                     : std::vector<uint8_t>{0, 0, 0});
        EXPECT_EQ(convert_row(*f, c.bytes), pixels(colours));
    }

    // RGB with an alpha: the reduced alpha blends the reduced samples.
    auto rgba = make_file(CLASS_R, 1, 16, 8, 8, 1);
    rgba->samples_per_pixel = 4;
    rgba->byte_order = ORDER_MM;
    set_luts(*rgba, 256);
    add_extra_samples(*rgba, {2});
    const std::vector<uint8_t> pixel = {0xC8, 0x01, 0x64, 0xFF, 0x10, 0x00, 0x80, 0x00};
    EXPECT_EQ(convert_row(*rgba, pixel), pixels({{100, 255 - 50, (8 * 7) & 0xFF}}));
}

// 32-bit float rows against the mapping of one sample in double precision,
// level = clamp((v - low) x scale + 0.5) to 0..255, over values on and next
// to every step between levels, the special values and random bit patterns,
// for mappings the single-precision steps can take and ones they cannot, in
// both byte orders and every layout.
TEST_F(ConvertTest, Float32RowsEqualTheDoubleMapping) {
    auto level = [](float v, double low, double scale) {
        double t = (static_cast<double>(v) - low) * scale + 0.5;
        t = t >= 0.0 ? t : 0.0;
        t = t <= 255.0 ? t : 255.0;
        return static_cast<uint32_t>(t);
    };
    struct Mapping {
        double low, scale;
    };
    const std::vector<Mapping> mappings = {
        {0.0, 255.0},     {0.0, 255.0 / 65535.0}, {-1.0, 127.5}, {-3.25, 255.0 / 7.5},
        {0.1, 255 / 0.8}, {1e-30, 1e30},          {0.0, 0.0},    {1e6, 255.0},  // too narrow for singles
        {0.0, 1e-40},     {-1e30, 255.0 / 2e30},  {5.0, 1e-3},
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 random(29);
    struct Layout {
        const char* what;
        uint16_t image_class, samples;
        std::vector<uint16_t> extra;
        uint16_t flags;
    };
    const std::vector<Layout> layouts = {
        {"grey", CLASS_G8, 1, {}, 0},
        {"grey, two samples", CLASS_G8, 2, {}, 0},
        {"grey and alpha", CLASS_G8, 2, {2}, 0},
        {"grey index", CLASS_G8, 1, {}, DIRECT_INDEX_8BIT},
        {"rgb", CLASS_R, 3, {}, 0},
        {"rgb and alpha", CLASS_R, 4, {1}, 0},
    };
    for (const Mapping& m : mappings) {
        std::vector<float> values = {nan,
                                     -nan,
                                     inf,
                                     -inf,
                                     0.0f,
                                     -0.0f,
                                     1e-45f,
                                     -1e-45f,
                                     1.2e-38f,
                                     std::numeric_limits<float>::max(),
                                     -std::numeric_limits<float>::max()};
        if (m.scale > 0) {
            for (int k = -1; k <= 257; ++k) {
                const float step = static_cast<float>(m.low + (k - 0.5) / m.scale);
                float below = step, above = step;
                values.push_back(step);
                for (int i = 0; i < 3; ++i) {
                    below = std::nextafter(below, -inf);
                    above = std::nextafter(above, inf);
                    values.push_back(below);
                    values.push_back(above);
                }
            }
        }
        for (int i = 0; i < 600; ++i) {
            uint32_t bits = static_cast<uint32_t>(random());
            float v;
            std::memcpy(&v, &bits, 4);
            values.push_back(v);
            values.push_back(static_cast<float>(m.low + (random() % 100000) * (256.0 / 99999) / m.scale));
        }
        std::shuffle(values.begin(), values.end(), random);
        for (const Layout& l : layouts) {
            for (uint16_t order : {ORDER_II, ORDER_MM}) {
                SCOPED_TRACE(testing::Message() << l.what << ", low " << m.low << ", scale " << m.scale
                                                << (order == ORDER_MM ? ", big-endian" : ""));
                const uint16_t width = static_cast<uint16_t>(values.size() / l.samples);
                std::vector<uint8_t> bytes(4 * static_cast<size_t>(width) * l.samples);
                for (size_t i = 0; i < bytes.size() / 4; ++i) {
                    uint32_t bits;
                    std::memcpy(&bits, &values[i], 4);
                    for (int b = 0; b < 4; ++b)
                        bytes[4 * i + b] =
                            static_cast<uint8_t>(bits >> (order == ORDER_MM ? 24 - 8 * b : 8 * b));
                }
                auto f = make_file(l.image_class, width, 32, static_cast<uint32_t>(bytes.size()),
                                   4 * l.samples, static_cast<uint16_t>(l.extra.size()));
                f->samples_per_pixel = l.samples;
                f->sample_format = SAMPLE_FLOAT;
                f->byte_order = order;
                set_luts(*f, 256);
                if (!l.extra.empty()) add_extra_samples(*f, l.extra);
                set_direct_index_flags(l.flags);
                RowConverter convert = select_row_converter(*f);
                ASSERT_NE(convert, nullptr);
                colour_state().conversion.low = m.low;
                colour_state().conversion.scale = m.scale;
                auto row = std::make_unique<uint8_t[]>(bytes.size());
                std::copy(bytes.begin(), bytes.end(), row.get());
                const size_t n = 3 * static_cast<size_t>(width);
                std::vector<uint8_t> rgb(n + 4, 0xA5);
                convert(*f, row.get(), rgb.data());
                for (size_t i = n; i < n + 4; ++i) EXPECT_EQ(rgb[i], 0xA5) << "written past the row";

                std::vector<uint8_t> expected;
                for (uint16_t x = 0; x < width; ++x) {
                    const float* s = &values[static_cast<size_t>(x) * l.samples];
                    uint32_t r = level(s[0], m.low, m.scale), g = r, b = r;
                    if (l.image_class == CLASS_R) {
                        g = level(s[1], m.low, m.scale);
                        b = level(s[2], m.low, m.scale);
                    }
                    if (l.flags != 0) {
                        expected.insert(expected.end(), {uint8_t(r), uint8_t(r), uint8_t(r)});
                        continue;
                    }
                    uint32_t cr = f->red[r], cg = f->green[g], cb = f->blue[b];
                    if (!l.extra.empty()) {
                        const uint32_t a = level(s[l.samples - 1], m.low, m.scale);
                        if (l.image_class == CLASS_R) {
                            cr = f->red[(r * a) >> 8], cg = f->green[(g * a) >> 8],
                            cb = f->blue[(b * a) >> 8];
                        } else {
                            cr = (cr * a) >> 8, cg = (cg * a) >> 8, cb = (cb * a) >> 8;
                        }
                    }
                    expected.insert(expected.end(), {uint8_t(cr), uint8_t(cg), uint8_t(cb)});
                }
                rgb.resize(n);
                EXPECT_EQ(rgb, expected);
            }
        }
    }
}

TEST_F(ConvertTest, ClassesWithoutConverter) {
    for (uint16_t image_class : std::vector<uint16_t>{CLASS_UNKNOWN, CLASS_Y, CLASS_CIELAB, 16, 0xFFFF}) {
        auto f = make_file(image_class, 4, 8, 12, 3);
        EXPECT_EQ(select_row_converter(*f), nullptr) << image_class;
    }
}

TEST_F(ConvertTest, ShortRowsAndShortArraysStayInside) {
    // A decoded row shorter than the width needs: the pixels it does not
    // hold come out black.
    auto rgb = make_file(CLASS_R, 3, 8, 7, 3);
    set_luts(*rgb, 256);
    EXPECT_EQ(convert_row(*rgb, {1, 2, 3, 4, 5, 6, 7}), pixels({{1, 253, 21}, {4, 250, 42}, {0, 0, 0}}));
    auto g4 = make_file(CLASS_G4, 5, 4, 2);
    set_luts(*g4, 16);
    EXPECT_EQ(samples(convert_row(*g4, {0x12, 0x34}, DIRECT_INDEX_4BIT)), (std::vector<int>{1, 2, 3, 4, 0}));
    auto bits = make_file(CLASS_B, 12, 1, 1);
    set_luts(*bits, 2);
    EXPECT_EQ(samples(convert_row(*bits, {0xFF}, DIRECT_INDEX_1BIT)),
              (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));

    // Look-up arrays of fewer entries than the samples reach: a sample past
    // the end takes the last entry.
    auto p8 = make_file(CLASS_P8, 3, 8, 3);
    set_luts(*p8, 4);
    EXPECT_EQ(convert_row(*p8, {2, 3, 200}), pixels({lut_colour(2), lut_colour(3), lut_colour(3)}));
    auto g2 = make_file(CLASS_G2, 4, 2, 1);
    set_luts(*g2, 2);
    EXPECT_EQ(convert_row(*g2, {0x1B}), pixels({lut_colour(0), lut_colour(1), lut_colour(1), lut_colour(1)}));
    // No arrays at all: black.
    auto none = make_file(CLASS_G8, 2, 8, 2);
    EXPECT_EQ(convert_row(*none, {5, 6}), (std::vector<uint8_t>(6, 0)));

    // An alpha the pixel's stride does not hold is not read: no blend.
    auto g8 = make_file(CLASS_G8, 3, 8, 3, 1, 1);
    set_luts(*g8, 256);
    add_extra_samples(*g8, {2});
    EXPECT_EQ(convert_row(*g8, {10, 20, 30}), pixels({lut_colour(10), lut_colour(20), lut_colour(30)}));
}

TEST_F(ConvertTest, ZeroWidthWritesNothing) {
    for (uint16_t image_class :
         std::vector<uint16_t>{CLASS_B, CLASS_G4, CLASS_G8, CLASS_R, CLASS_TOWNS32K, CLASS_S}) {
        auto f = make_file(image_class, 0, image_class == CLASS_B ? 1 : 8, 0, 4);
        set_luts(*f, 256);
        f->ink_table = std::make_unique<uint16_t[]>(256);
        EXPECT_TRUE(convert_row(*f, {}).empty());
    }
}

// ---------------------------------------------------------------------------
// Whole files through the kit, against libtiff

struct KitImage {
    int16_t image_class = -1;
    RgbImage image;
};

// The row loop of the display pipeline with gamma 1.0, through its row
// reader.
KitImage decode_with_kit(const std::string& path) {
    KitImage out;
    RowReader reader;
    EXPECT_TRUE(open_row_reader(reader, path.c_str())) << path;
    if (!reader.file) return out;
    out.image_class = classify_row_reader(reader, 0);
    if (out.image_class <= 0 || prepare_row_reader(reader) != 0) {
        ADD_FAILURE() << "no conversion for " << path;
        return out;
    }
    TiffFile& file = *reader.file;
    EXPECT_EQ(build_gamma_arrays(file, 1.0), 0);
    const uint32_t width = file.image_width;
    out.image.width = static_cast<int>(width);
    out.image.height = static_cast<int>(file.image_length);
    for (;;) {
        const NextRow next = next_row(reader);
        if (next == NextRow::end) break;
        if (next == NextRow::failed) {
            ADD_FAILURE() << "strip " << reader.strip;
            break;
        }
        const uint8_t* rgb = rgb_row(reader);
        if (!rgb) {
            ADD_FAILURE() << "row " << reader.y;
            break;
        }
        out.image.rgb.insert(out.image.rgb.end(), rgb, rgb + 3 * width);
    }
    return out;
}

// A 13 x 7 picture of many colours: smooth ramps and a scatter of noise.
RgbImage source_picture() {
    RgbImage img;
    img.width = 13;
    img.height = 7;
    uint32_t seed = 12345;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const uint8_t noise = static_cast<uint8_t>(seed >> 24);
            img.rgb.push_back(static_cast<uint8_t>(x * 20));
            img.rgb.push_back(static_cast<uint8_t>(y * 40 + (noise & 15)));
            img.rgb.push_back(noise);
        }
    return img;
}

struct Recipe {
    std::string name;
    std::vector<std::string> magick;  // options for convert, source to TIFF
    std::vector<std::string> tiffcp;  // then through tiffcp when not empty
    int16_t image_class;
};

void PrintTo(const Recipe& r, std::ostream* os) { *os << r.name; }

class KitVersusLibtiff : public testing::TestWithParam<Recipe> {};

TEST_P(KitVersusLibtiff, RowsEqualLibtiffPixels) {
    require_tool("convert");
    require_tool("tiffcp");
    require_tool("tiff2rgba");
    const Recipe& recipe = GetParam();
    TempDir dir;
    const std::string source = dir.file("source.ppm");
    write_ppm(source, source_picture());
    std::string tiff = dir.file("made.tif");
    std::vector<std::string> argv = {"convert", source};
    argv.insert(argv.end(), recipe.magick.begin(), recipe.magick.end());
    argv.insert(argv.end(), {"-density", "72", "-compress", "none", tiff});
    CommandResult r = run_program(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    if (!recipe.tiffcp.empty()) {
        const std::string copied = dir.file("copied.tif");
        std::vector<std::string> cp = {"tiffcp"};
        cp.insert(cp.end(), recipe.tiffcp.begin(), recipe.tiffcp.end());
        cp.insert(cp.end(), {tiff, copied});
        r = run_program(cp);
        ASSERT_EQ(r.status, 0) << r.err;
        tiff = copied;
    }
    const RgbImage expected = decode_with_libtiff(tiff);
    reset_kit_state();
    const KitImage got = decode_with_kit(tiff);
    EXPECT_EQ(got.image_class, recipe.image_class);
    ASSERT_EQ(got.image.width, expected.width);
    ASSERT_EQ(got.image.height, expected.height);
    ASSERT_EQ(got.image.rgb.size(), expected.rgb.size());
    for (size_t i = 0; i < expected.rgb.size(); ++i) {
        ASSERT_EQ(got.image.rgb[i], expected.rgb[i])
            << "pixel " << (i / 3) % 13 << "," << i / 39 << " channel " << i % 3;
    }
}

const std::vector<std::string> BILEVEL = {"-threshold", "50%", "-depth", "1", "-type", "Bilevel"};
const std::vector<std::string> WHITE_IS_ZERO = {"-define", "quantum:polarity=min-is-white"};

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<std::string> grey(int depth) { return {"-colorspace", "Gray", "-depth", std::to_string(depth)}; }
std::vector<std::string> palette(int colours, int depth) {
    return {"-colors", std::to_string(colours), "-type", "Palette", "-depth", std::to_string(depth)};
}
const std::vector<std::string> TRUE_COLOUR = {"-type", "TrueColor", "-depth", "8"};

INSTANTIATE_TEST_SUITE_P(
    Files, KitVersusLibtiff,
    testing::Values(Recipe{"bilevel", BILEVEL, {}, CLASS_B},
                    Recipe{"bilevel_lsb2msb", BILEVEL, {"-f", "lsb2msb"}, CLASS_B},
                    Recipe{"grey2_lsb2msb_lzw", grey(2), {"-f", "lsb2msb", "-c", "lzw", "-r", "2"}, CLASS_G2},
                    Recipe{"bilevel_lsb2msb_strips", BILEVEL, {"-f", "lsb2msb", "-r", "3"}, CLASS_B},
                    Recipe{"bilevel_white_is_zero", join(BILEVEL, WHITE_IS_ZERO), {}, CLASS_B},
                    Recipe{"grey2", grey(2), {}, CLASS_G2}, Recipe{"grey4", grey(4), {}, CLASS_G4},
                    Recipe{"grey4_white_is_zero", join(grey(4), WHITE_IS_ZERO), {}, CLASS_G4},
                    Recipe{"grey8", grey(8), {}, CLASS_G8},
                    Recipe{"grey8_white_is_zero", join(grey(8), WHITE_IS_ZERO), {}, CLASS_G8},
                    Recipe{"grey8_lzw_predictor", grey(8), {"-c", "lzw:2", "-r", "3"}, CLASS_G8},
                    Recipe{"palette1", palette(2, 1), {}, CLASS_P1},
                    Recipe{"palette2", palette(4, 2), {}, CLASS_P2},
                    Recipe{"palette4", palette(16, 4), {}, CLASS_P4},
                    Recipe{"palette8", palette(200, 8), {}, CLASS_P8},
                    Recipe{"palette8_lzw_predictor", palette(200, 8), {"-c", "lzw:2"}, CLASS_P8},
                    Recipe{"rgb8", TRUE_COLOUR, {}, CLASS_R},
                    Recipe{"rgb8_packbits_strips", TRUE_COLOUR, {"-c", "packbits", "-r", "2"}, CLASS_R},
                    Recipe{"rgb8_lzw_predictor", TRUE_COLOUR, {"-c", "lzw:2", "-r", "4"}, CLASS_R},
                    Recipe{"rgb8_big_endian_lzw_predictor", TRUE_COLOUR, {"-B", "-c", "lzw:2"}, CLASS_R}),
    [](const testing::TestParamInfo<Recipe>& info) { return info.param.name; });

// Raw samples as ImageMagick reads them from a file, for the classes whose
// colour rule is our own (CMYK through the ink table, RGBA blended).
std::vector<uint8_t> raw_samples(const std::string& tiff, const std::string& format) {
    TempDir dir;
    const std::string out = dir.file("raw.bin");
    CommandResult r = run_program({"convert", tiff, "-depth", "8", format + ":" + out});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(out);
}

TEST(KitFiles, CmykFromImageMagick) {
    require_tool("convert");
    TempDir dir;
    const std::string source = dir.file("source.ppm");
    write_ppm(source, source_picture());
    const std::string tiff = dir.file("cmyk.tif");
    CommandResult r =
        run_program({"convert", source, "-colorspace", "CMYK", "-depth", "8", "-compress", "none", tiff});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> cmyk = raw_samples(tiff, "cmyk");
    reset_kit_state();
    const KitImage got = decode_with_kit(tiff);
    EXPECT_EQ(got.image_class, CLASS_S);
    ASSERT_EQ(cmyk.size(), 13u * 7u * 4u);
    ASSERT_EQ(got.image.rgb.size(), 13u * 7u * 3u);
    for (size_t p = 0; p < 13 * 7; ++p) {
        const int k = cmyk[4 * p + 3];
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(got.image.rgb[3 * p + c], 255 - std::min(cmyk[4 * p + c] + k, 255)) << "pixel " << p;
    }
}

TEST(KitFiles, RgbaFromImageMagickIsBlended) {
    require_tool("convert");
    require_tool("tiffcp");
    TempDir dir;
    const RgbImage picture = source_picture();
    const std::string source = dir.file("source.ppm");
    write_ppm(source, picture);
    // The alpha of each pixel is its blue value turned around; the first
    // pixel is transparent, the second opaque.
    RgbImage alpha = picture;
    for (size_t p = 0; p < alpha.rgb.size(); p += 3)
        alpha.rgb[p] = alpha.rgb[p + 1] = alpha.rgb[p + 2] = static_cast<uint8_t>(255 - picture.rgb[p + 2]);
    alpha.rgb[0] = alpha.rgb[1] = alpha.rgb[2] = 0;
    alpha.rgb[3] = alpha.rgb[4] = alpha.rgb[5] = 255;
    const std::string alpha_file = dir.file("alpha.ppm");
    write_ppm(alpha_file, alpha);
    const std::string tiff = dir.file("rgba.tif");
    CommandResult r =
        run_program({"convert", source, alpha_file, "-alpha", "off", "-compose", "CopyOpacity", "-composite",
                     "-type", "TrueColorAlpha", "-depth", "8", "-density", "72", "-compress", "none", tiff});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::vector<std::string>& copy :
         {std::vector<std::string>{}, std::vector<std::string>{"-c", "lzw:2"}}) {
        std::string file = tiff;
        if (!copy.empty()) {
            file = dir.file("rgba_lzw.tif");
            std::vector<std::string> cp = {"tiffcp"};
            cp.insert(cp.end(), copy.begin(), copy.end());
            cp.insert(cp.end(), {tiff, file});
            ASSERT_EQ(run_program(cp).status, 0);
        }
        const std::vector<uint8_t> rgba = raw_samples(file, "rgba");
        reset_kit_state();
        const KitImage got = decode_with_kit(file);
        EXPECT_EQ(got.image_class, CLASS_R);
        ASSERT_EQ(rgba.size(), 13u * 7u * 4u);
        ASSERT_EQ(got.image.rgb.size(), 13u * 7u * 3u);
        for (size_t p = 0; p < 13 * 7; ++p) {
            const int a = rgba[4 * p + 3];
            EXPECT_EQ(a, alpha.rgb[3 * p]);
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(got.image.rgb[3 * p + c], rgba[4 * p + c] * a / 256)
                    << "pixel " << p << " " << file;
        }
    }
}

// ---------------------------------------------------------------------------
// YCbCr and CIE L*a*b*: the kit's rows within one level of the outside
// decoders (libtiff for YCbCr, LittleCMS through Pillow for L*a*b*, its
// transform unoptimised), then the files on screen in every mode exactly as
// an RGB file holding the kit's rows.

int max_difference(const RgbImage& a, const RgbImage& b, std::string& where) {
    int worst = 0;
    for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i) {
        const int d = std::abs(int(a.rgb[i]) - int(b.rgb[i]));
        if (d > worst) {
            worst = d;
            where = "pixel " + std::to_string((i / 3) % size_t(a.width)) + "," +
                    std::to_string(i / 3 / size_t(a.width)) + " channel " + std::to_string(i % 3) + ": " +
                    std::to_string(a.rgb[i]) + " vs " + std::to_string(b.rgb[i]);
        }
    }
    return worst;
}

// The kit's rows as an uncompressed RGB file, shown beside the original in
// every mode: the screens must be the same.
void expect_screens_of_rows(const TempDir& dir, const std::string& shown, const RgbImage& rows) {
    TiffBuilder b;
    b.image = rows.rgb;
    b.shorts(256, {uint32_t(rows.width)}).shorts(257, {uint32_t(rows.height)}).shorts(258, {8, 8, 8});
    b.shorts(259, {1}).shorts(262, {2}).longs(273, {b.image_offset()}).shorts(277, {3});
    b.shorts(278, {uint32_t(rows.height)}).longs(279, {uint32_t(rows.rgb.size())});
    const std::string rgb = dir.file("rows.tif");
    write_file(rgb, b.build());
    for (const char* mode : {"-m0", "-m1", "-m2"}) {
        CommandResult want = run_kestrel({mode, rgb}, {}, {"KESTREL_SNAPSHOT=" + dir.file("want.png")});
        ASSERT_EQ(want.status, 0) << mode << want.err;
        CommandResult got = run_kestrel({mode, shown}, {}, {"KESTREL_SNAPSHOT=" + dir.file("got.png")});
        ASSERT_EQ(got.status, 0) << mode << got.err;
        EXPECT_EQ(read_file(dir.file("want.png")), read_file(dir.file("got.png"))) << shown << " " << mode;
    }
}

// A YCbCr file of h x v blocks written here, optionally with its reference
// levels and coefficients, in strips or tiles, uncompressed or Deflate. Its
// picture is one of many colours (codes of the studio range, the chroma of a
// block the mean of its pixels'), or a sweep through every code of each
// sample, far out of the RGB gamut too.
struct YccRecipe {
    std::string name;
    int width, height, h, v;
    int positioning;
    std::vector<uint32_t> reference;     // ReferenceBlackWhite numerators (denominators 1), or none
    std::vector<uint32_t> coefficients;  // YCbCrCoefficients in ten-thousandths, or none
    int rows_per_strip;                  // 0: one strip
    bool big_endian;
    bool sweep;
    int compression = 1;  // 1 or 8 (Deflate)
    int tile = 0;         // square tiles of this size, or 0 for strips
    // libtiff draws 4 x 4 blocks wrongly in a tile cut by the right edge (the
    // rows below the first row of blocks); the reference is then its picture
    // of the same blocks in uncompressed strips.
    bool reference_in_strips = false;
};

void PrintTo(const YccRecipe& r, std::ostream* os) { *os << r.name; }

std::vector<uint8_t> rationals(const TiffBuilder& b, const std::vector<uint32_t>& num, uint32_t den) {
    std::vector<uint32_t> pairs;
    for (uint32_t n : num) pairs.insert(pairs.end(), {n, den});
    return b.u32s(pairs);
}

// The stored bytes of block (bx, by) of the recipe's picture; blocks beyond
// its width and height repeat its edges.
void append_block(std::vector<uint8_t>& data, const YccRecipe& r, int bx, int by) {
    if (r.sweep) {
        for (int k = 0; k < r.h * r.v; ++k)
            data.push_back(static_cast<uint8_t>((bx * r.h * r.v + k + by * 61) & 0xFF));
        data.push_back(static_cast<uint8_t>((bx * 3 + by * 5) & 0xFF));
        data.push_back(static_cast<uint8_t>((bx * 7 + by * 11 + 100) & 0xFF));
        return;
    }
    double cb = 0, cr = 0;
    for (int dy = 0; dy < r.v; ++dy)
        for (int dx = 0; dx < r.h; ++dx) {
            const int x = std::min(bx * r.h + dx, r.width - 1), y = std::min(by * r.v + dy, r.height - 1);
            const double red = 255.0 * x / (r.width - 1), green = 255.0 * y / (r.height - 1);
            const double blue = ((x * 7 + y * 13) % 17) * 15.0;
            const double luma = 0.299 * red + 0.587 * green + 0.114 * blue;
            data.push_back(static_cast<uint8_t>(std::lround(16 + luma * 219 / 255)));
            cb += (blue - luma) / 1.772, cr += (red - luma) / 1.402;
        }
    const int n = r.h * r.v;
    data.push_back(static_cast<uint8_t>(std::clamp(128 + std::lround(cb / n * 224 / 255), 0L, 255L)));
    data.push_back(static_cast<uint8_t>(std::clamp(128 + std::lround(cr / n * 224 / 255), 0L, 255L)));
}

std::vector<uint8_t> zlib_stream(const std::vector<uint8_t>& data) {
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(n);
    EXPECT_EQ(compress2(out.data(), &n, data.data(), static_cast<uLong>(data.size()), 6), Z_OK);
    out.resize(n);
    return out;
}

// The file is file_width wide (the recipe's width if 0); tiled or not,
// compressed or not as the recipe says unless as_strips (uncompressed
// strips then).
std::vector<uint8_t> ycbcr_file(const YccRecipe& r, int file_width = 0, bool as_strips = false) {
    if (file_width == 0) file_width = r.width;
    const int tile = as_strips ? 0 : r.tile;
    const int compression = as_strips ? 1 : r.compression;
    const int blocks_x = (file_width + r.h - 1) / r.h, blocks_y = (r.height + r.v - 1) / r.v;
    // The units as stored: strips of whole rows of blocks (one strip: the
    // last row of blocks may be cut by the image's bottom), or tiles of
    // whole blocks, the edge tiles full size.
    std::vector<std::vector<uint8_t>> units;
    const uint32_t rows = r.rows_per_strip == 0 ? uint32_t(r.height) : uint32_t(r.rows_per_strip);
    if (tile == 0) {
        const int strip_blocks = int((rows + r.v - 1) / r.v);
        for (int by0 = 0; by0 < blocks_y; by0 += strip_blocks) {
            units.emplace_back();
            for (int by = by0; by < std::min(blocks_y, by0 + strip_blocks); ++by)
                for (int bx = 0; bx < blocks_x; ++bx) append_block(units.back(), r, bx, by);
        }
    } else {
        const int across = tile / r.h, down = tile / r.v;
        for (int ty = 0; ty * tile < r.height; ++ty)
            for (int tx = 0; tx * tile < file_width; ++tx) {
                units.emplace_back();
                for (int by = ty * down; by < (ty + 1) * down; ++by)
                    for (int bx = tx * across; bx < (tx + 1) * across; ++bx)
                        append_block(units.back(), r, bx, by);
            }
    }
    TiffBuilder b;
    b.big_endian = r.big_endian;
    std::vector<uint32_t> offsets, counts;
    for (std::vector<uint8_t>& unit : units) {
        if (compression == 8) unit = zlib_stream(unit);
        offsets.push_back(b.image_offset() + uint32_t(b.image.size()));
        counts.push_back(uint32_t(unit.size()));
        b.image.insert(b.image.end(), unit.begin(), unit.end());
    }
    b.shorts(256, {uint32_t(file_width)})
        .shorts(257, {uint32_t(r.height)})
        .shorts(258, {8, 8, 8})
        .shorts(259, {uint32_t(compression)});
    b.shorts(262, {6}).shorts(277, {3}).shorts(284, {1});
    if (tile == 0)
        b.longs(273, offsets).shorts(278, {rows}).longs(279, counts);
    else
        b.shorts(322, {uint32_t(tile)}).shorts(323, {uint32_t(tile)}).longs(324, offsets).longs(325, counts);
    b.shorts(530, {uint32_t(r.h), uint32_t(r.v)}).shorts(531, {uint32_t(r.positioning)});
    if (!r.coefficients.empty()) b.add(529, TYPE_RATIONAL, 3, rationals(b, r.coefficients, 10000));
    if (!r.reference.empty()) b.add(532, TYPE_RATIONAL, 6, rationals(b, r.reference, 1));
    return b.build();
}

// What libtiff draws of the recipe's file. libtiff reads a strip of blocks
// a few bytes short when its row count does not divide the bytes of a row
// of blocks (an odd number of 4 x 4 blocks), and its last block comes out
// dark; for those the reference is libtiff's picture of the same blocks
// with one more block on every row, cut to the width.
RgbImage libtiff_ycbcr(const TempDir& dir, const YccRecipe& r) {
    const bool strips = r.tile == 0 || r.reference_in_strips;
    const int row_bytes = (r.width + r.h - 1) / r.h * (r.h * r.v + 2);
    const int file_width = !strips || row_bytes % r.v == 0 ? r.width : (r.width + r.h - 1) / r.h * r.h + r.h;
    const std::string tiff = dir.file("libtiff.tif");
    write_file(tiff, ycbcr_file(r, file_width, r.reference_in_strips));
    const RgbImage wide = decode_with_libtiff(tiff);
    if (file_width == r.width || wide.width != file_width) return wide;
    RgbImage cut;
    cut.width = r.width;
    cut.height = wide.height;
    for (int y = 0; y < wide.height; ++y) {
        const auto row = wide.rgb.begin() + 3 * ptrdiff_t(y) * file_width;
        cut.rgb.insert(cut.rgb.end(), row, row + 3 * r.width);
    }
    return cut;
}

class YcbcrVersusLibtiff : public testing::TestWithParam<YccRecipe> {};

TEST_P(YcbcrVersusLibtiff, RowsWithinOneLevelAndScreensOfTheRows) {
    require_tool("tiffcp");
    require_tool("tiff2rgba");
    const YccRecipe& recipe = GetParam();
    TempDir dir;
    std::string tiff = dir.file("ycc.tif");
    write_file(tiff, ycbcr_file(recipe));
    const RgbImage expected = libtiff_ycbcr(dir, recipe);
    reset_kit_state();
    const KitImage got = decode_with_kit(tiff);
    EXPECT_EQ(got.image_class, CLASS_Y);
    ASSERT_EQ(got.image.width, expected.width);
    ASSERT_EQ(got.image.rgb.size(), expected.rgb.size());
    std::string where;
    EXPECT_LE(max_difference(got.image, expected, where), 1) << where;
    expect_screens_of_rows(dir, tiff, got.image);
}

const std::vector<uint32_t> BT709 = {2126, 7152, 722};
const std::vector<uint32_t> STUDIO = {16, 235, 128, 240, 128, 240};

INSTANTIATE_TEST_SUITE_P(
    Files, YcbcrVersusLibtiff,
    testing::Values(
        YccRecipe{"ycbcr_1x1", 37, 23, 1, 1, 1, {}, {}, 0, false, false},
        YccRecipe{"ycbcr_2x2_one_strip_direct", 38, 24, 2, 2, 1, {}, {}, 0, false, false},
        YccRecipe{"ycbcr_2x1_cosited", 38, 20, 2, 1, 2, {}, {}, 0, false, false},
        YccRecipe{"ycbcr_2x2_strips", 41, 30, 2, 2, 1, {}, {}, 4, false, false},
        YccRecipe{"ycbcr_4x2_bt709_strips", 45, 19, 4, 2, 1, {}, BT709, 6, false, false},
        YccRecipe{"ycbcr_4x4_big_endian", 48, 32, 4, 4, 2, {}, {}, 8, true, false},
        YccRecipe{"ycbcr_1x2", 20, 16, 1, 2, 1, {}, {}, 0, false, false},
        // The last row of blocks cut by the image's bottom, in one
        // strip; blocks cut at the right edge too; an odd number of
        // 4 x 4 blocks a row.
        YccRecipe{"ycbcr_2x2_odd_height_one_strip", 37, 23, 2, 2, 1, {}, {}, 0, false, false},
        YccRecipe{"ycbcr_4x4_cut_both_ways_strips", 53, 29, 4, 4, 2, {}, {}, 8, false, false},
        YccRecipe{"ycbcr_4x4_width_52_one_strip", 52, 30, 4, 4, 1, {}, {}, 0, false, false},
        YccRecipe{"studio_4x4_width_52_strips", 52, 32, 4, 4, 2, STUDIO, BT709, 8, false, false},
        // Strips of blocks too large for memory: the temporary file.
        YccRecipe{"ycbcr_2x2_temporary_file", 640, 300, 2, 2, 1, {}, {}, 150, false, false},
        // The studio range: every code through the table, and the
        // pictures subsampled, in strips, in the temporary file.
        YccRecipe{"studio_1x1_sweep", 64, 64, 1, 1, 1, STUDIO, {}, 8, false, true},
        YccRecipe{"studio_1x1_bt709_sweep", 64, 64, 1, 1, 1, STUDIO, BT709, 0, true, true},
        YccRecipe{"studio_2x2_strips", 41, 30, 2, 2, 1, STUDIO, {}, 4, false, false},
        YccRecipe{"studio_4x2_bt709_strips", 45, 19, 4, 2, 2, STUDIO, BT709, 6, false, false},
        YccRecipe{"studio_2x1_bt709_one_strip", 38, 20, 2, 1, 1, STUDIO, BT709, 0, false, false},
        YccRecipe{"studio_2x2_temporary_file", 640, 300, 2, 2, 1, STUDIO, BT709, 150, false, false},
        // Deflate, every subsampling, in strips (the last cut short
        // by the image's bottom) and in one strip.
        YccRecipe{"deflate_1x1_strips", 37, 23, 1, 1, 1, {}, {}, 8, false, false, 8},
        YccRecipe{"deflate_1x2_strips", 21, 17, 1, 2, 1, {}, {}, 6, false, false, 8},
        YccRecipe{"deflate_2x1_strips", 38, 20, 2, 1, 2, {}, {}, 5, false, false, 8},
        YccRecipe{"deflate_2x2_strips", 41, 30, 2, 2, 1, {}, {}, 4, false, false, 8},
        YccRecipe{"deflate_2x2_odd_height_one_strip", 37, 23, 2, 2, 1, {}, {}, 0, false, false, 8},
        YccRecipe{"deflate_4x2_bt709_strips", 45, 19, 4, 2, 1, {}, BT709, 6, false, false, 8},
        YccRecipe{"deflate_4x4_big_endian_one_strip", 48, 32, 4, 4, 2, {}, {}, 0, true, false, 8},
        YccRecipe{"deflate_4x4_cut_both_ways_strips", 53, 29, 4, 4, 2, {}, {}, 8, false, false, 8},
        YccRecipe{"deflate_studio_4x2_sweep_strips", 64, 64, 4, 2, 1, STUDIO, {}, 8, false, true, 8},
        YccRecipe{"deflate_2x2_temporary_file", 640, 300, 2, 2, 1, STUDIO, BT709, 150, false, false, 8},
        // Tiles of every subsampling, cut by the right and bottom
        // edges, Deflate and uncompressed; bands too large for
        // memory go through the temporary file.
        YccRecipe{"tiles_deflate_1x1", 40, 37, 1, 1, 1, {}, {}, 0, false, false, 8, 16},
        YccRecipe{"tiles_deflate_1x2", 40, 37, 1, 2, 1, {}, {}, 0, false, false, 8, 16},
        YccRecipe{"tiles_deflate_2x1", 40, 37, 2, 1, 2, {}, {}, 0, false, false, 8, 16},
        YccRecipe{"tiles_deflate_2x2", 40, 37, 2, 2, 1, {}, {}, 0, false, false, 8, 16},
        YccRecipe{"tiles_deflate_4x2_big_endian", 40, 37, 4, 2, 1, {}, BT709, 0, true, false, 8, 16},
        YccRecipe{"tiles_deflate_4x4", 48, 37, 4, 4, 1, {}, {}, 0, false, false, 8, 16},
        YccRecipe{"tiles_deflate_4x4_cut_right", 53, 29, 4, 4, 2, {}, {}, 0, false, false, 8, 16, true},
        YccRecipe{"tiles_uncompressed_2x2", 40, 37, 2, 2, 1, {}, {}, 0, false, false, 1, 16},
        YccRecipe{"tiles_uncompressed_4x4_sweep", 64, 64, 4, 4, 1, STUDIO, {}, 0, false, true, 1, 32},
        YccRecipe{"tiles_deflate_2x2_temporary_file", 640, 300, 2, 2, 1, STUDIO, BT709, 0, false, false, 8,
                  128}),
    [](const testing::TestParamInfo<YccRecipe>& info) { return info.param.name; });

TEST(YcbcrFiles, PillowWritesThemUnsubsampled) {
    require_tool("tiff2rgba");
    TempDir dir;
    write_ppm(dir.file("in.ppm"), source_picture());
    CommandResult r =
        run_program({"/usr/bin/python3", "-c",
                     "import sys\nfrom PIL import Image\n"
                     "Image.open(sys.argv[1]).convert('YCbCr').save(sys.argv[2], compression='tiff_lzw')",
                     dir.file("in.ppm"), dir.file("ycc.tif")});
    ASSERT_EQ(r.status, 0) << r.err;
    const RgbImage expected = decode_with_libtiff(dir.file("ycc.tif"));
    reset_kit_state();
    const KitImage got = decode_with_kit(dir.file("ycc.tif"));
    EXPECT_EQ(got.image_class, CLASS_Y);
    std::string where;
    ASSERT_EQ(got.image.rgb.size(), expected.rgb.size());
    EXPECT_LE(max_difference(got.image, expected, where), 1) << where;
}

// L*a*b* values over the whole of L* and a wide part of a* and b* (some out
// of the RGB gamut), written by Pillow; the reference from LittleCMS.
const char* LAB_SCRIPT = R"(
import sys
from PIL import Image, ImageCms
w, h = 64, 48
data = bytearray()
for y in range(h):
    for x in range(w):
        L = (x * 4 + y) % 256
        a = ((x * 37 + y * 11) % 161) - 80
        b = ((x * 13 + y * 29) % 171) - 85
        data += bytes([L, a & 255, b & 255])
im = Image.frombytes('LAB', (w, h), bytes(data))
im.save(sys.argv[1], compression=sys.argv[3] if len(sys.argv) > 3 else None)
t = ImageCms.buildTransform(ImageCms.createProfile('LAB'), ImageCms.createProfile('sRGB'), 'LAB', 'RGB', flags=0x0100)
open(sys.argv[2], 'wb').write(ImageCms.applyTransform(im, t).tobytes())
)";

TEST(LabFiles, RowsWithinOneLevelOfLittleCmsAndScreensOfTheRows) {
    TempDir dir;
    write_text(dir.file("lab.py"), LAB_SCRIPT);
    for (const char* compression : {"", "tiff_lzw"}) {
        std::vector<std::string> argv = {"/usr/bin/python3", dir.file("lab.py"), dir.file("lab.tif"),
                                         dir.file("ref.rgb")};
        if (*compression) argv.push_back(compression);
        CommandResult r = run_program(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        RgbImage expected;
        expected.width = 64;
        expected.height = 48;
        expected.rgb = read_file(dir.file("ref.rgb"));
        reset_kit_state();
        const KitImage got = decode_with_kit(dir.file("lab.tif"));
        EXPECT_EQ(got.image_class, CLASS_CIELAB);
        ASSERT_EQ(got.image.rgb.size(), expected.rgb.size());
        std::string where;
        EXPECT_LE(max_difference(got.image, expected, where), 1) << compression << " " << where;
        expect_screens_of_rows(dir, dir.file("lab.tif"), got.image);
    }
}

// The textbook conversion of an L*a*b* file, computed here without the kit
// from the file's samples (uncompressed or Deflate strips; 16-bit samples
// by their high bytes): CIE L*a*b* to XYZ against the file's white
// (WhitePoint, or D50 without it; argv[3] "x,y" in its place), Bradford's
// adaptation to D65, then IEC 61966-2-1: its XYZ to linear RGB matrix and
// its curve, rounded to 8 bits.
const char* LAB_TEXTBOOK_SCRIPT = R"(
import struct, sys, zlib
d = open(sys.argv[1], 'rb').read()
e = '<' if d[:2] == b'II' else '>'
tags = {}
at = struct.unpack(e + 'I', d[4:8])[0]
for i in range(struct.unpack(e + 'H', d[at:at + 2])[0]):
    tag, typ, count, field = struct.unpack(e + 'HHI4s', d[at + 2 + 12 * i:at + 14 + 12 * i])
    if typ not in (3, 4, 5):
        continue
    n = {3: 2, 4: 4, 5: 8}[typ] * count
    raw = field if n <= 4 else d[struct.unpack(e + 'I', field)[0]:][:n]
    if typ == 5:
        v = struct.unpack(e + '%dI' % (2 * count), raw[:n])
        tags[tag] = [v[2 * k] / v[2 * k + 1] for k in range(count)]
    else:
        tags[tag] = struct.unpack(e + '%d%s' % (count, {3: 'H', 4: 'I'}[typ]), raw[:n])
w, h, spp, bits = tags[256][0], tags[257][0], tags[277][0], tags[258][0]
assert tags[262][0] == 8 and tags.get(284, (1,))[0] == 1 and tags.get(317, (1,))[0] == 1 and bits in (8, 16)
pixels = b''
for off, n in zip(tags[273], tags[279]):
    strip = d[off:off + n]
    pixels += zlib.decompress(strip) if tags[259][0] in (8, 32946) else strip
size = bits // 8
high = 1 if e == '<' and size == 2 else 0
x, y = [float(v) for v in sys.argv[3].split(',')] if len(sys.argv) > 3 else tags.get(318, (0.3457, 0.3585))
white = (x / y, 1.0, (1 - x - y) / y)
d65 = (0.3127 / 0.3290, 1.0, (1 - 0.3127 - 0.3290) / 0.3290)
M = ((0.8951, 0.2664, -0.1614), (-0.7502, 1.7135, 0.0367), (0.0389, -0.0685, 1.0296))
def mul(m, v): return [sum(m[r][k] * v[k] for k in range(3)) for r in range(3)]
def inverse(m):
    (a, b, c), (p, q, r), (s, t, u) = m
    det = a * (q * u - r * t) - b * (p * u - r * s) + c * (p * t - q * s)
    return [[(q * u - r * t) / det, (c * t - b * u) / det, (b * r - c * q) / det],
            [(r * s - p * u) / det, (a * u - c * s) / det, (c * p - a * r) / det],
            [(p * t - q * s) / det, (b * s - a * t) / det, (a * q - b * p) / det]]
src, dst, Mi = mul(M, white), mul(M, d65), inverse(M)
srgb = ((3.2406, -1.5372, -0.4986), (-0.9689, 1.8758, 0.0415), (0.0557, -0.2040, 1.0570))
def finv(t): return t ** 3 if t > 6 / 29 else 3 * (6 / 29) ** 2 * (t - 4 / 29)
def encode(v):
    v = 12.92 * v if v <= 0.0031308 else 1.055 * max(v, 0) ** (1 / 2.4) - 0.055
    return max(0, min(255, int(round(255 * v))))
out = bytearray()
for i in range(w * h):
    L, a, b = (pixels[size * (spp * i + k) + high] for k in range(3))
    fy = (L * 100 / 255 + 16) / 116
    fx, fz = fy + (a - 256 * (a > 127)) / 500, fy - (b - 256 * (b > 127)) / 200
    xyz = [white[0] * finv(fx), finv(fy), white[2] * finv(fz)]
    cone = mul(M, xyz)
    adapted = mul(Mi, [cone[k] * dst[k] / src[k] for k in range(3)])
    out += bytes(encode(v) for v in mul(srgb, adapted))
open(sys.argv[2], 'wb').write(out)
)";

// 16-bit L*a*b* from ImageMagick (the 8-bit picture above at 16 bits), in
// both byte orders, uncompressed and Deflate: each sample taken by its high
// byte, then converted as at 8 bits, against the file's white (ImageMagick
// says D65).
TEST(LabFiles, SixteenBitFilesFromImageMagickByTheirHighBytes) {
    require_tool("convert");
    TempDir dir;
    write_text(dir.file("lab.py"), LAB_SCRIPT);
    write_text(dir.file("ref16.py"), LAB_TEXTBOOK_SCRIPT);
    CommandResult r =
        run_program({"/usr/bin/python3", dir.file("lab.py"), dir.file("lab8.tif"), dir.file("ref8.rgb")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* endian : {"tiff:endian=lsb", "tiff:endian=msb"}) {
        for (const char* compression : {"none", "zip"}) {
            const std::string lab16 = dir.file("lab16.tif");
            r = run_program({"convert", dir.file("lab8.tif"), "-depth", "16", "-define", endian, "-compress",
                             compression, lab16});
            ASSERT_EQ(r.status, 0) << r.err;
            r = run_program({"/usr/bin/python3", dir.file("ref16.py"), lab16, dir.file("ref.rgb")});
            ASSERT_EQ(r.status, 0) << r.err;
            RgbImage expected;
            expected.width = 64;
            expected.height = 48;
            expected.rgb = read_file(dir.file("ref.rgb"));
            reset_kit_state();
            const KitImage got = decode_with_kit(lab16);
            EXPECT_EQ(got.image_class, CLASS_CIELAB);
            ASSERT_EQ(got.image.rgb.size(), expected.rgb.size()) << endian << " " << compression;
            std::string where;
            EXPECT_LE(max_difference(got.image, expected, where), 1)
                << endian << " " << compression << " " << where;
            expect_screens_of_rows(dir, lab16, got.image);
        }
    }
}

// L*a*b* files of either white, against the textbook conversion of their
// samples as libtiff reads them (`tiffcp -c none`), and on screen in every
// mode as an RGB file of the kit's rows. The D50 ones come from Pillow
// (LAB_SCRIPT, no WhitePoint), for which LittleCMS's conversion is a second
// reference; ImageMagick writes D65 (WhitePoint 0.3127, 0.329) from sRGB.
struct LabRecipe {
    const char* name;
    const char* make;             // out.tif from lab8.tif (Pillow's) and rgb.ppm
    bool littlecms;               // D50: LittleCMS's rows (ref8.rgb) within one level too
    const char* white = nullptr;  // the white the reference takes, when not the file's
};

void PrintTo(const LabRecipe& r, std::ostream* os) { *os << r.name; }

class LabVersusTextbook : public testing::TestWithParam<LabRecipe> {};

TEST_P(LabVersusTextbook, RowsWithinOneLevelAndScreensOfTheRows) {
    require_tool("convert");
    require_tool("tiffcp");
    require_tool("tiffset");
    const LabRecipe& recipe = GetParam();
    TempDir dir;
    write_text(dir.file("lab.py"), LAB_SCRIPT);
    write_text(dir.file("textbook.py"), LAB_TEXTBOOK_SCRIPT);
    CommandResult r =
        run_program({"/usr/bin/python3", dir.file("lab.py"), dir.file("lab8.tif"), dir.file("ref8.rgb")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_shell("cd " + dir.path() +
                  " && convert -seed 7 -size 80x60 plasma:fractal -depth 8 rgb.ppm 2>/dev/null && " +
                  recipe.make + " && tiffcp -c none out.tif plain.tif");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> argv = {"/usr/bin/python3", dir.file("textbook.py"), dir.file("plain.tif"),
                                     dir.file("textbook.rgb")};
    if (recipe.white != nullptr) argv.push_back(recipe.white);
    r = run_program(argv);
    ASSERT_EQ(r.status, 0) << r.err;

    reset_kit_state();
    const KitImage got = decode_with_kit(dir.file("out.tif"));
    EXPECT_EQ(got.image_class, CLASS_CIELAB);
    RgbImage textbook;
    textbook.width = got.image.width;
    textbook.height = got.image.height;
    textbook.rgb = read_file(dir.file("textbook.rgb"));
    ASSERT_GT(textbook.rgb.size(), 0u);
    ASSERT_EQ(got.image.rgb.size(), textbook.rgb.size());
    std::string where;
    EXPECT_LE(max_difference(got.image, textbook, where), 1) << "textbook " << where;
    if (recipe.littlecms) {
        RgbImage littlecms = textbook;
        littlecms.rgb = read_file(dir.file("ref8.rgb"));
        ASSERT_EQ(got.image.rgb.size(), littlecms.rgb.size());
        EXPECT_LE(max_difference(got.image, littlecms, where), 1) << "LittleCMS " << where;
    }
    expect_screens_of_rows(dir, dir.file("out.tif"), got.image);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Files, LabVersusTextbook,
    testing::Values(
        LabRecipe{"pillow_d50", "cp lab8.tif out.tif", true},
        LabRecipe{"pillow_d50_lzw_big_endian", "tiffcp -B -c lzw lab8.tif out.tif", true},
        LabRecipe{"d50_said", "tiffcp lab8.tif out.tif && tiffset -s 318 0.3457 0.3585 out.tif", true},
        LabRecipe{"imagemagick_d65", "convert rgb.ppm -colorspace Lab -depth 8 -compress none out.tif", false},
        LabRecipe{"imagemagick_d65_deflate_big_endian",
                  "convert rgb.ppm -colorspace Lab -depth 8 -define tiff:endian=msb -compress zip out.tif", false},
        LabRecipe{"imagemagick_d65_lzw", "convert rgb.ppm -colorspace Lab -depth 8 -compress lzw out.tif", false},
        LabRecipe{"imagemagick_d65_16_bits", "convert rgb.ppm -colorspace Lab -depth 16 -compress zip out.tif",
                  false},
        LabRecipe{"imagemagick_d65_wide_gamut", "convert lab8.tif -depth 8 -compress none out.tif", false},
        // Other whites: illuminant A, and D65 said of Pillow's picture.
        LabRecipe{"illuminant_a", "tiffcp lab8.tif out.tif && tiffset -s 318 0.4476 0.4074 out.tif", false},
        LabRecipe{"d65_said_of_wide_gamut", "tiffcp lab8.tif out.tif && tiffset -s 318 0.3127 0.329 out.tif",
                  false},
        // A white no light has (x + y above 1, a cone response near 0) is
        // taken as D50.
        LabRecipe{"impossible_white_as_d50", "tiffcp lab8.tif out.tif && tiffset -s 318 0.7 0.5 out.tif", true,
                  "0.3457,0.3585"},
        LabRecipe{"deep_red_white_as_d50", "tiffcp lab8.tif out.tif && tiffset -s 318 0.72 0.27 out.tif", true,
                  "0.3457,0.3585"}),
    [](const testing::TestParamInfo<LabRecipe>& info) { return info.param.name; });
// clang-format on

}  // namespace
