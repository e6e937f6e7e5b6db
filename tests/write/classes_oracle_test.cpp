// Files written by the kit in every class set_image_class accepts, in both
// byte orders and both directory placements, read by libtiff's tools without
// a warning: tiff2rgba must decode the pixels the caller wrote, and the kit
// must classify its own file as the class it was written as.
#include <unistd.h>

#include <tuple>

#include "tests/write/write_support.hpp"

namespace {

constexpr uint16_t WIDTH = 13;  // odd: rows end in padding bits
constexpr uint16_t LENGTH = 5;

struct ClassRecipe {
    ImageClass cls;
    uint16_t bits, samples;
    ImageClass read_back;  // what the kit's classification makes of the file
};

// clang-format off
const ClassRecipe RECIPES[] = {
    {CLASS_B, 1, 1, CLASS_B},         {CLASS_G2, 2, 1, CLASS_G2},       {CLASS_G4, 4, 1, CLASS_G4},
    {CLASS_G8, 8, 1, CLASS_G8},       {CLASS_R, 8, 3, CLASS_R},         {CLASS_P1, 1, 1, CLASS_P1},
    {CLASS_P2, 2, 1, CLASS_P2},       {CLASS_P4, 4, 1, CLASS_P4},       {CLASS_P8, 8, 1, CLASS_P8},
    {CLASS_TOWNS16, 4, 1, CLASS_TOWNS16},
    // Nothing here marks a Towns 256-colour or 32K picture: they read as grey.
    {CLASS_TOWNS256, 8, 1, CLASS_G8}, {CLASS_TOWNS32K, 16, 1, CLASS_UNKNOWN},
    {CLASS_S, 8, 4, CLASS_S},
};
// clang-format on

bool is_palette(ImageClass c) { return c >= CLASS_P1 && c <= CLASS_P8; }

uint8_t reverse_bits(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | ((b >> i) & 1) << (7 - i));
    return r;
}

struct Picture {
    std::vector<uint8_t> bytes;     // as written, row after row
    std::vector<uint8_t> expected;  // RGB the image means
    std::vector<uint8_t> triples;   // palette classes
};

Picture make_picture(const ClassRecipe& r) {
    Picture p;
    uint32_t row_bytes = (static_cast<uint32_t>(WIDTH) * r.samples * r.bits + 7) / 8;
    uint32_t entries = 1u << (r.bits > 8 ? 8 : r.bits);
    if (is_palette(r.cls))
        for (uint32_t i = 0; i < entries; ++i)
            for (uint32_t c = 0; c < 3; ++c)
                p.triples.push_back(static_cast<uint8_t>((i * 53 + c * 97 + 1) & 0xFF));
    for (uint32_t y = 0; y < LENGTH; ++y) {
        std::vector<uint8_t> row(row_bytes, 0);
        for (uint32_t x = 0; x < WIDTH; ++x) {
            uint8_t rgb[3] = {};
            for (uint32_t s = 0; s < r.samples; ++s) {
                uint32_t mask = (1u << (r.bits > 8 ? 8 : r.bits)) - 1;
                uint32_t v = (x * 7 + y * 3 + s * 5 + x * y) & mask;
                if (r.cls == CLASS_S) v = ((x + y + s) % 3 == 0) ? 255 : 0;
                if (r.bits == 16) {
                    row[2 * x] = row[2 * x + 1] = static_cast<uint8_t>(v);  // v x 257
                } else {
                    uint32_t bit = (x * r.samples + s) * r.bits;
                    row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | v << (8 - r.bits - bit % 8));
                }
                if (r.cls == CLASS_R)
                    rgb[s] = static_cast<uint8_t>(v);
                else if (is_palette(r.cls))
                    for (int c = 0; c < 3; ++c) rgb[c] = p.triples[3 * v + c];
                else if (r.cls != CLASS_S)
                    rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(r.bits >= 8 ? v : v * 255 / mask);
            }
            if (r.cls == CLASS_S) {
                // Cyan, magenta, yellow and black at full or none.
                uint32_t bit = x * 4 * 8;
                bool k = row[bit / 8 + 3] != 0;
                for (int c = 0; c < 3; ++c) rgb[c] = (k || row[bit / 8 + c] != 0) ? 0 : 255;
            }
            p.expected.insert(p.expected.end(), rgb, rgb + 3);
        }
        // FillOrder 2: the file holds every byte with its bits reversed.
        if (r.cls == CLASS_TOWNS16)
            for (auto& b : row) b = reverse_bits(b);
        p.bytes.insert(p.bytes.end(), row.begin(), row.end());
    }
    return p;
}

using Param = std::tuple<ClassRecipe, bool /*big*/, bool /*dir first*/>;

class WrittenClass : public ::testing::TestWithParam<Param> {};

}  // namespace

TEST_P(WrittenClass, ReadByLibtiffAndByTheKit) {
    const auto& [recipe, big, first] = GetParam();
    MessageLog log;
    TempDir dir;
    std::string path = dir.file("c.tif");
    Picture picture = make_picture(recipe);

    uint16_t flags = OPEN_CREATE | (big ? OPEN_BIG_ENDIAN : 0) | (first ? OPEN_DIR_FIRST : 0);
    TiffFile* f = open_tiff(path.c_str(), flags);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(set_image_class(*f, recipe.cls, WIDTH, LENGTH), 0);
    ASSERT_EQ(f->strip_byte_count, picture.bytes.size());
    if (is_palette(recipe.cls)) {
        ASSERT_EQ(set_colour_map(*f, picture.triples.data(), picture.triples.size()), 0);
    }
    if (first) {
        ASSERT_GT(write_directory(*f), 0);
        ASSERT_EQ(lseek(f->fd, f->strip_offset, SEEK_SET), static_cast<off_t>(f->strip_offset));
    }
    ASSERT_TRUE(write_image_bytes(*f, picture.bytes));
    close_tiff(f);
    EXPECT_TRUE(log.all().empty()) << log.all().front();

    RawFile raw = read_raw(path);
    EXPECT_EQ(raw.big, big);
    EXPECT_EQ(raw.directory, first ? 8u : 8u + picture.bytes.size());
    std::vector<uint16_t> tags = raw.tags();
    EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
    EXPECT_EQ(raw.find(TAG_BITS_PER_SAMPLE)->count, recipe.samples);

    quiet_tool("tiffdump", {path});
    quiet_tool("tiffinfo", {path});
    RgbImage rgb = quiet_decode(path);
    ASSERT_EQ(rgb.width, WIDTH);
    ASSERT_EQ(rgb.height, LENGTH);
    for (size_t i = 0; i < picture.expected.size(); ++i)
        ASSERT_EQ(rgb.rgb[i], picture.expected[i]) << "pixel " << i / 3 << " component " << i % 3;

    if (recipe.read_back != CLASS_UNKNOWN) {
        TiffFile* r = open_tiff(path.c_str(), OPEN_READ);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(classify_image(*r, 1), recipe.read_back);
        close_tiff(r);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryClass, WrittenClass,
                         ::testing::Combine(::testing::ValuesIn(RECIPES), ::testing::Bool(),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return "class" + std::to_string(std::get<0>(info.param).cls) +
                                    (std::get<1>(info.param) ? "_MM" : "_II") +
                                    (std::get<2>(info.param) ? "_first" : "_at_close");
                         });
