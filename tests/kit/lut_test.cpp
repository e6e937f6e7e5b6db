// The colour look-up arrays: ColorMaps of tool-made palette files against
// tiffdump, the hand-made ColorMap cases, grey ramps, the bilevel arrays and
// fill bytes, the Towns palettes, the ink table and the gamma arrays.
#include <array>
#include <cmath>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "kit/messages.hpp"
#include "tests/kit/captured_reports.hpp"
#include "tests/support/tiff_builder.hpp"

namespace {

std::vector<uint16_t> red_of(const TiffFile& f) {
    return std::vector<uint16_t>(f.red.get(), f.red.get() + f.lut_length);
}
std::vector<uint16_t> green_of(const TiffFile& f) {
    return std::vector<uint16_t>(f.green.get(), f.green.get() + f.lut_length);
}
std::vector<uint16_t> blue_of(const TiffFile& f) {
    return std::vector<uint16_t>(f.blue.get(), f.blue.get() + f.lut_length);
}

// The ColorMap values as tiffdump prints them.
std::vector<uint32_t> dumped_colour_map(const std::string& path) {
    // tiffdump cuts long value lists short unless -m raises the limit, and an 8-bit ColorMap has
    // 768 values.
    CommandResult r = run_program({"tiffdump", "-m", "100000", path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    // Group 1 is the entry's count and group 2 the text between the angle brackets; 320 is the
    // ColorMap tag and 3 the SHORT type.
    const std::regex line(R"(\(320\) SHORT \(3\) (\d+)<([^>]*)>)");
    std::vector<uint32_t> values;
    if (!std::regex_search(r.out, m, line)) {
        ADD_FAILURE() << "no ColorMap in " << r.out;
        return values;
    }
    std::istringstream in(m[2]);
    uint32_t v;
    while (in >> v) values.push_back(v);
    // Reading stops at the first token that is no decimal number, so a list that was cut off or
    // printed in another form shows up here as a count mismatch.
    EXPECT_EQ(values.size(), std::stoul(m[1]));
    return values;
}

using LutTest = KitFixture;

TEST_F(LutTest, ColourMapsOfToolMadeFilesKeepTheHighBytes) {
    require_tool("convert");
    require_tool("tiffcp");
    require_tool("tiffdump");
    struct Made {
        std::vector<std::string> convert;
        uint16_t bits;
        int16_t image_class;
    };
    // clang-format off
    const std::vector<Made> made = {
        {{"rose:", "-depth", "8", "-type", "Palette"}, 8, CLASS_P8},
        {{"rose:", "-colors", "16", "-depth", "4", "-type", "Palette"}, 4, CLASS_P4},
    };
    // clang-format on
    for (const Made& m : made) {
        std::vector<std::string> argv = {"convert"};
        argv.insert(argv.end(), m.convert.begin(), m.convert.end());
        argv.push_back(dir.file("p.tif"));
        ASSERT_EQ(run_program(argv).status, 0);
        // tiffcp rewrites the same picture little-endian with -L and big-endian with -B, so one
        // palette is checked through both byte orders.
        for (const char* order : {"-L", "-B"}) {
            SCOPED_TRACE(order);
            ASSERT_EQ(run_program({"tiffcp", order, dir.file("p.tif"), dir.file("o.tif")}).status, 0);
            const std::vector<uint32_t> map = dumped_colour_map(dir.file("o.tif"));
            const size_t n = size_t{1} << m.bits;
            ASSERT_EQ(map.size(), 3 * n);
            TiffHandle file = open_path(dir.file("o.tif"));
            ASSERT_TRUE(file);
            ASSERT_EQ(classify_image(*file, 1), m.image_class);
            ASSERT_EQ(build_map_arrays(*file, m.bits, m.bits, m.bits), 0);
            ASSERT_EQ(file->lut_length, n);
            for (size_t i = 0; i < n; ++i) {
                EXPECT_EQ(file->red[i], map[i] >> 8) << i;
                EXPECT_EQ(file->green[i], map[n + i] >> 8) << i;
                EXPECT_EQ(file->blue[i], map[2 * n + i] >> 8) << i;
            }
            EXPECT_TRUE(reports().empty());
        }
    }
}

class HandMadeMaps : public KitFixture, public ::testing::WithParamInterface<bool> {};

// The values sit where cutting and rounding differ: 0x00FF must give 0, not 1, and 0x7FFF must
// give 0x7F, not 0x80. The filler 0x1234 gives 0x12.
TEST_P(HandMadeMaps, HighBytesWithoutRounding) {
    TiffBuilder b;
    b.big_endian = GetParam();
    std::vector<uint32_t> map(48, 0x1234);
    map[0] = 0xFFFF, map[1] = 0x8000, map[2] = 0x00FF;  // red
    map[16] = 0x7FFF;                                   // green 0
    map[47] = 0xABCD;                                   // blue 15
    b.shorts(TAG_BITS_PER_SAMPLE, {4}).shorts(TAG_PHOTOMETRIC, {3}).shorts(TAG_COLOR_MAP, map);
    TiffHandle file = open_bytes(b.build());
    ASSERT_TRUE(file);
    ASSERT_EQ(classify_image(*file, 0), CLASS_P4);
    ASSERT_EQ(build_map_arrays(*file, 4, 4, 4), 0);
    ASSERT_EQ(file->lut_length, 16u);
    EXPECT_EQ(file->red[0], 255);
    EXPECT_EQ(file->red[1], 128);
    EXPECT_EQ(file->red[2], 0);
    EXPECT_EQ(file->red[3], 0x12);
    EXPECT_EQ(file->green[0], 0x7F);
    EXPECT_EQ(file->blue[15], 0xAB);
}

// A ColorMap shorter than 3 x 2^bits is read for 3 x 2^bits values all the
// same, the bytes after it included.
TEST_P(HandMadeMaps, AShortCountStillReadsTheWholeMap) {
    // Two bits ask for 3 x 4 = 12 values while the ColorMap has six. Green straddles the two
    // entries: 0x0500 and 0x0600 end the ColorMap, 0x0700 and 0x0800 start tag 321's data, so
    // green is 5, 6, 7, 8 and blue lies wholly in the neighbour.
    TiffBuilder b;
    b.big_endian = GetParam();
    b.shorts(TAG_BITS_PER_SAMPLE, {2})
        .shorts(TAG_PHOTOMETRIC, {3})
        .shorts(TAG_COLOR_MAP, {0x0100, 0x0200, 0x0300, 0x0400, 0x0500, 0x0600})
        .shorts(321, {0x0700, 0x0800, 0x0900, 0x0A00, 0x0B00, 0x0C00});  // lies right after it
    TiffHandle file = open_bytes(b.build());
    ASSERT_TRUE(file);
    ASSERT_EQ(classify_image(*file, 0), CLASS_P2);
    ASSERT_EQ(build_map_arrays(*file, 2, 2, 2), 0);
    EXPECT_EQ(red_of(*file), (std::vector<uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(green_of(*file), (std::vector<uint16_t>{5, 6, 7, 8}));
    EXPECT_EQ(blue_of(*file), (std::vector<uint16_t>{9, 10, 11, 12}));
}

INSTANTIATE_TEST_SUITE_P(Orders, HandMadeMaps, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "MM" : "II"); });

// One way to make build_map_arrays fail. spoil changes the opened file in memory and may be empty;
// fail_allocation picks which allocation fails, with 0 for none.
struct MapFailure {
    const char* name;
    std::function<void(TiffFile&)> spoil;
    int fail_allocation;
    const char* message;
};

class MapFailures : public KitFixture, public ::testing::WithParamInterface<MapFailure> {};

TEST_P(MapFailures, ReportOnceAndLeaveNoArrays) {
    const MapFailure& p = GetParam();
    TiffBuilder b;
    b.shorts(TAG_BITS_PER_SAMPLE, {8})
        .shorts(TAG_PHOTOMETRIC, {3})
        .shorts(TAG_COLOR_MAP, std::vector<uint32_t>(768, 0));
    std::vector<uint8_t> bytes = b.build();
    // For the case named cut the last byte of the file goes, which leaves 1535 of the map's 1536
    // bytes to read.
    bytes.resize(bytes.size() - (std::string(p.name) == "cut" ? 1 : 0));
    TiffHandle file = open_bytes(bytes);
    ASSERT_TRUE(file);
    ASSERT_EQ(classify_image(*file, 0), CLASS_P8);
    // Spoiling waits until the file is opened and classed, so that those steps see a palette image
    // and the failure comes from build_map_arrays alone.
    if (p.spoil) p.spoil(*file);
    // The countdown is armed right before the call and cleared right after, so no allocation of
    // the test itself is the one that fails.
    kit_fail_allocation_after(p.fail_allocation);
    EXPECT_EQ(build_map_arrays(*file, 8, 8, 8), -1);
    kit_fail_allocation_after(0);
    EXPECT_EQ(reports(), std::vector<std::string>{p.message});
    EXPECT_EQ(file->red, nullptr);
    EXPECT_EQ(file->green, nullptr);
    EXPECT_EQ(file->blue, nullptr);
    EXPECT_EQ(file->lut_length, 0u);
}

// The last two cases differ only in which allocation fails: the first is reported as the work
// buffer, the third as the colour arrays. In count_65536 and sixteen_bits the map is refused as
// not displayable, although the arguments still ask for 8 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapFailures,
    ::testing::Values(
        MapFailure{"no_entry", [](TiffFile& f) { f.directory.clear(); }, 0, MSG_NO_COLOUR_MAP},
        MapFailure{"count_65536", [](TiffFile& f) { find_tag(f, TAG_COLOR_MAP)->count = 65536; }, 0,
                   MSG_CANNOT_DISPLAY},
        MapFailure{"sixteen_bits", [](TiffFile& f) { f.bits_per_sample = 16; }, 0, MSG_CANNOT_DISPLAY},
        MapFailure{"unreachable", [](TiffFile& f) { f.colour_map_offset = 0x80000000u; }, 0,
                   MSG_COLOUR_MAP_READ},
        MapFailure{"cut", nullptr, 0, MSG_COLOUR_MAP_SHORT},
        MapFailure{"no_work_buffer", nullptr, 1, MSG_COLOUR_MAP_BUFFER},
        MapFailure{"no_arrays", nullptr, 3, MSG_NO_MEMORY_CLUT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LutTest, WithoutAColourMapTheSmallestBitsMakeAGreyRamp) {
    TiffBuilder b;
    b.shorts(TAG_BITS_PER_SAMPLE, {8}).shorts(TAG_PHOTOMETRIC, {1});
    TiffHandle file = open_bytes(b.build());
    ASSERT_TRUE(file);
    ASSERT_EQ(classify_image(*file, 0), CLASS_G8);
    // The three bit counts differ here and the smallest, 2, decides: four levels at steps of 255 /
    // 3 = 85.
    ASSERT_EQ(build_map_arrays(*file, 8, 2, 4), 0);
    EXPECT_EQ(red_of(*file), (std::vector<uint16_t>{0, 85, 170, 255}));
    EXPECT_EQ(blue_of(*file), red_of(*file));
}

TEST_F(LutTest, AFileNotOpenForReadingBuildsNoMap) {
    TiffHandle file = open_path(dir.file("new.tif"), OPEN_CREATE);
    ASSERT_TRUE(file);
    // The flag claims a map that a newly created file doesn't have. The call must still return 0
    // and keep the very same arrays, which the pointer taken below proves.
    file->has_colour_map = 1;
    const uint16_t* before = file->red.get();
    EXPECT_EQ(build_map_arrays(*file, 8, 8, 8), 0);
    EXPECT_EQ(file->red.get(), before);
    EXPECT_EQ(file->lut_length, 256u);
    EXPECT_TRUE(reports().empty());
}

TEST_F(LutTest, GreyRamps) {
    TiffBuilder b;
    TiffHandle file = open_bytes(b.build());
    ASSERT_TRUE(file);
    struct Ramp {
        uint16_t bits, photometric;
        std::vector<uint16_t> values;
    };
    std::vector<uint16_t> identity(256), falling(256), sixteen(16);
    for (int i = 0; i < 256; ++i) identity[i] = uint16_t(i), falling[i] = uint16_t(255 - i);
    for (int i = 0; i < 16; ++i) sixteen[i] = uint16_t(17 * i);
    // clang-format off
    const std::vector<Ramp> ramps = {
        {1, 1, {0, 255}}, {1, 0, {255, 0}}, {2, 1, {0, 85, 170, 255}}, {2, 0, {255, 170, 85, 0}},
        {4, 1, sixteen},  {8, 1, identity}, {8, 0, falling},            {8, 2, identity},
    };
    // clang-format on
    for (const Ramp& r : ramps) {
        SCOPED_TRACE(r.bits * 10 + r.photometric);
        // In the table above only photometric 0 turns the ramp round; 1 and 2 both rise from 0 to
        // 255.
        file->photometric = r.photometric;
        ASSERT_EQ(build_grey_ramp(*file, r.bits), 0);
        EXPECT_EQ(red_of(*file), r.values);
        EXPECT_EQ(green_of(*file), r.values);
        EXPECT_EQ(blue_of(*file), r.values);
    }
    // No ramp has fewer than two levels or more than 256 entries.
    for (uint16_t bits : {0, 9, 16}) {
        captured_reports().clear();
        EXPECT_EQ(build_grey_ramp(*file, bits), -1);
        EXPECT_EQ(reports(), std::vector<std::string>{MSG_CANNOT_DISPLAY});
        EXPECT_EQ(file->red, nullptr);
        EXPECT_EQ(file->lut_length, 0u);
    }
}

TEST_F(LutTest, BilevelArraysAndFillBytes) {
    TiffBuilder b;
    TiffHandle file = open_bytes(b.build());
    ASSERT_TRUE(file);
    // With photometric 0 a 0 bit is white, so index 0 maps to 255 and the byte that fills white is
    // 0x00, eight white pixels. Photometric 1 swaps both the arrays and the fill bytes.
    file->photometric = 0;
    ASSERT_EQ(build_bilevel_arrays(*file), 0);
    EXPECT_EQ(red_of(*file), (std::vector<uint16_t>{255, 0}));
    EXPECT_EQ(blue_of(*file), (std::vector<uint16_t>{255, 0}));
    EXPECT_EQ(bilevel_fill().white, 0x00);
    EXPECT_EQ(bilevel_fill().black, 0xFF);
    file->photometric = 1;
    ASSERT_EQ(build_bilevel_arrays(*file), 0);
    EXPECT_EQ(green_of(*file), (std::vector<uint16_t>{0, 255}));
    EXPECT_EQ(bilevel_fill().white, 0xFF);
    EXPECT_EQ(bilevel_fill().black, 0x00);
}

TEST_F(LutTest, TownsPalettes) {
    TiffBuilder b;
    TiffHandle file = open_bytes(b.build());
    ASSERT_TRUE(file);
    ASSERT_EQ(build_towns16_arrays(*file), 0);
    // Bit 0 of the index is blue, bit 1 red and bit 2 green. Entries 1 to 7 use 127 and 10 to 15
    // use 255, while 8 and 9 break the pattern as greys of 175 and 79. Index 3, for instance, is
    // red and blue at 127.
    const std::vector<uint16_t> r = {0, 0, 127, 127, 0, 0, 127, 127, 175, 79, 255, 255, 0, 0, 255, 255};
    const std::vector<uint16_t> g = {0, 0, 0, 0, 127, 127, 127, 127, 175, 79, 0, 0, 255, 255, 255, 255};
    const std::vector<uint16_t> bl = {0, 127, 0, 127, 0, 127, 0, 127, 175, 79, 0, 255, 0, 255, 0, 255};
    EXPECT_EQ(red_of(*file), r);
    EXPECT_EQ(green_of(*file), g);
    EXPECT_EQ(blue_of(*file), bl);

    // In the index the top three bits are green, the next three red and the low two blue. 0x24 is
    // 001 001 00, so green and red are at level 1 and blue at 0. The expected reds and greens
    // above level 0 fit 32 x level + 31, so level 1 is 63 and level 7 is 255; the blues fit 64 x
    // level + 63, so level 2 is 191.
    ASSERT_EQ(build_towns256_arrays(*file), 0);
    ASSERT_EQ(file->lut_length, 256u);
    // clang-format off
    const std::vector<std::pair<int, std::array<uint16_t, 3>>> cases = {
        {0x24, {63, 63, 0}}, {0x1C, {255, 0, 0}}, {0x03, {0, 0, 255}}, {0xFF, {255, 255, 255}},
        {0x00, {0, 0, 0}},   {0x01, {0, 0, 127}}, {0x02, {0, 0, 191}}, {0xE0, {0, 255, 0}},
    };
    // clang-format on
    for (const auto& [i, rgb] : cases) {
        EXPECT_EQ(file->red[i], rgb[0]) << i;
        EXPECT_EQ(file->green[i], rgb[1]) << i;
        EXPECT_EQ(file->blue[i], rgb[2]) << i;
    }
    std::set<uint16_t> reds(file->red.get(), file->red.get() + 256),
        blues(file->blue.get(), file->blue.get() + 256);
    EXPECT_EQ(reds, (std::set<uint16_t>{0, 63, 95, 127, 159, 191, 223, 255}));
    EXPECT_EQ(blues, (std::set<uint16_t>{0, 127, 191, 255}));
}

TEST_F(LutTest, InkTableIsBuiltOnceAndRefilled) {
    TiffBuilder b;
    TiffHandle file = open_bytes(b.build());
    ASSERT_TRUE(file);
    kit_fail_allocation_after(1);
    // Unlike the array builders, this one returns -1 without a message and leaves the colour
    // arrays alone.
    EXPECT_EQ(build_ink_table(*file), -1);
    kit_fail_allocation_after(0);
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(file->lut_length, 256u);  // the arrays stay as they were
    ASSERT_EQ(build_ink_table(*file), 0);
    uint16_t* table = file->ink_table.get();
    EXPECT_EQ(table[0], 255);
    EXPECT_EQ(table[255], 0);
    EXPECT_EQ(table[100], 155);
    // The table is the complement 255 - i, so entry 0 should be 255. Spoiling it shows the second
    // call at work: it must write 255 again, and into the same buffer.
    table[0] = 7;
    ASSERT_EQ(build_ink_table(*file), 0);
    EXPECT_EQ(file->ink_table.get(), table);
    EXPECT_EQ(table[0], 255);
}

TEST_F(LutTest, GammaArrays) {
    TiffBuilder b;
    TiffHandle file = open_bytes(b.build());
    ASSERT_TRUE(file);
    std::vector<uint16_t> identity(256);
    for (int i = 0; i < 256; ++i) identity[i] = uint16_t(i);
    EXPECT_EQ(red_of(*file), identity);  // as open_tiff left them

    ASSERT_EQ(build_gamma_arrays(*file, 1.0), 0);
    EXPECT_EQ(red_of(*file), identity);
    EXPECT_EQ(blue_of(*file), identity);

    // The class has to be set before the next calls, since the curve is applied to CLASS_R while a
    // class such as CLASS_P4 keeps the arrays it has.
    file->image_class = CLASS_R;
    std::vector<uint16_t> g22 = identity;
    // At 2.2 only entry 1 differs from the identity, so a value off by one anywhere else would
    // show.
    g22[1] = 2;
    ASSERT_EQ(build_gamma_arrays(*file, 2.2), 0);
    EXPECT_EQ(red_of(*file), g22);
    EXPECT_EQ(green_of(*file), g22);

    std::vector<uint16_t> g30 = identity;
    const uint16_t low[] = {5, 5, 5, 6, 6, 7, 8, 9};
    // Entries 1 to 8 take the listed values, so index 8 becomes 9, and from 9 on the array is the
    // identity again.
    for (int i = 1; i <= 8; ++i) g30[i] = low[i - 1];
    ASSERT_EQ(build_gamma_arrays(*file, 3.0), 0);
    EXPECT_EQ(red_of(*file), g30);

    // Gammas of no meaning still give colour values.
    for (double gamma : {0.0, -1.0, std::nan("")}) {
        ASSERT_EQ(build_gamma_arrays(*file, gamma), 0);
        for (uint32_t i = 0; i < 256; ++i) EXPECT_LE(file->red[i], 255) << gamma;
    }

    // Other classes keep their arrays.
    file->image_class = CLASS_P4;
    // The 16-entry palette differs in length from the 256-entry gamma arrays, so both the pointer
    // and the length would give away a rebuild.
    ASSERT_EQ(build_towns16_arrays(*file), 0);
    const uint16_t* palette = file->red.get();
    ASSERT_EQ(build_gamma_arrays(*file, 2.2), 0);
    EXPECT_EQ(file->red.get(), palette);
    EXPECT_EQ(file->lut_length, 16u);
    EXPECT_TRUE(reports().empty());
}

// Every array builder reports a failed allocation and leaves no arrays.
TEST_F(LutTest, EveryBuilderReportsMissingMemory) {
    TiffBuilder b;
    TiffHandle file = open_bytes(b.build());
    ASSERT_TRUE(file);
    // clang-format off
    const std::vector<std::pair<const char*, std::function<int16_t()>>> builders = {
        {"grey", [&] { return build_grey_ramp(*file, 8); }},
        {"bilevel", [&] { return build_bilevel_arrays(*file); }},
        {"towns16", [&] { return build_towns16_arrays(*file); }},
        {"towns256", [&] { return build_towns256_arrays(*file); }},
        {"gamma", [&] { return build_gamma_arrays(*file, 2.2); }},
    };
    // clang-format on
    for (const auto& [name, build] : builders) {
        // A failing third allocation must also make the call fail, so each builder needs at least
        // three, and a failure at the last one must give up what the first two got.
        for (int nth : {1, 2, 3}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(nth));
            captured_reports().clear();
            kit_fail_allocation_after(nth);
            EXPECT_EQ(build(), -1);
            kit_fail_allocation_after(0);
            EXPECT_EQ(reports(), std::vector<std::string>{MSG_NO_MEMORY_CLUT});
            EXPECT_EQ(file->red, nullptr);
            EXPECT_EQ(file->green, nullptr);
            EXPECT_EQ(file->blue, nullptr);
            EXPECT_EQ(file->lut_length, 0u);
        }
    }
}

}  // namespace
