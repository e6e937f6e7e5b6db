// Rows put together from tiles and from the strips of separate planes:
// files written by libtiff's tiffcp and by ImageMagick give, row for row,
// the bytes of the same picture that tiffcp rewrites as interleaved,
// uncompressed strips; both reading modes (band in memory, band through the
// temporary file); the band size at which the temporary file takes over;
// and tile and plane tables that cannot be read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/messages.hpp"
#include "kit/strip_layer.hpp"
#include "strip_fixture.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tiff_builder.hpp"

namespace {

// The seed is fixed, so a given size yields the same bytes on every call. Red grows by 5 a column,
// green by 3 a row and blue is column xor row, so a swapped channel, a shifted tile or a misplaced
// row changes the result. Each sample also gets 0 to 3 of noise.
RgbImage picture(int width, int height) {
    RgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.resize(size_t(width) * height * 3);
    uint32_t seed = 99;
    for (size_t i = 0; i < image.rgb.size(); ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition. The noise below takes bits 28 and 29
        // of the state, because the low bits of such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        // i counts samples, so i / 3 is the pixel's index. The cast below keeps the low 8 bits:
        // column 60 gives red 300, stored as 44 before the noise.
        const size_t x = (i / 3) % width, y = (i / 3) / width;
        image.rgb[i] = static_cast<uint8_t>((i % 3 == 0   ? x * 5
                                             : i % 3 == 1 ? y * 3
                                                          : (x ^ y)) +
                                            ((seed >> 28) & 3));
    }
    return image;
}

// Undoes horizontal differencing of 8-bit samples, stride bytes apart.
void undo_differencing(std::vector<uint8_t>& rows, size_t row_bytes, size_t stride) {
    // Each row starts afresh, its first stride bytes being absolute values. Going left to right in
    // place matters, since every sum needs the already restored sample on its left: with stride 1
    // the bytes 10, 5, 251 become 10, 15, 10, the last being 266 modulo 256. row_bytes must be
    // above 0, as the loop advances by it; an incomplete row at the end is left as it is.
    for (size_t start = 0; start + row_bytes <= rows.size(); start += row_bytes)
        for (size_t k = stride; k < row_bytes; ++k)
            rows[start + k] = static_cast<uint8_t>(rows[start + k] + rows[start + k - stride]);
}

// The picture's reference file, in.tif, is made from in.ppm in interleaved
// strips; the file read is made from the same picture with tiles or planes.
constexpr const char RGB[] = "convert in.ppm -depth 8 -type TrueColor in.tif";
// The fx expression makes alpha a ramp, column over width, so the fourth sample varies along the
// row and a misplaced alpha plane or tile shows up.
constexpr const char RGBA[] = "convert in.ppm -alpha set -channel A -fx 'i/w' +channel -depth 8 in.tif";
constexpr const char CMYK[] = "convert in.ppm -colorspace CMYK -depth 8 in.tif";
constexpr const char GREY[] = "convert in.ppm -colorspace gray -depth 8 -type Grayscale in.tif";
constexpr const char BILEVEL[] = "convert in.ppm -colorspace gray -threshold 50% -depth 1 in.tif";
constexpr const char GREY4[] = "convert in.ppm -colorspace gray -depth 4 in.tif";
// With 200 colours the indices need more than 4 bits. Without dithering each pixel takes its
// nearest colour.
constexpr const char PALETTE[] = "convert in.ppm +dither -colors 200 -type Palette -depth 8 in.tif";
// Wider samples, made by ImageMagick and stored uncompressed by tiffcp; the
// gamma gives the 16-bit samples low bytes of their own. (tiffcp does not
// change the planar configuration of such samples: planes are made by
// ImageMagick, then recompressed.)
#define WIDE(kind, to) "convert in.ppm -gamma 1.37 " kind " t.tif && tiffcp -c none " to
// These are macros, not constants, because they are joined to their neighbours as adjacent string
// literals inside WIDE, PLANES_OF and TILED_PLANES. Using one kind for both the reference and the
// file read keeps their samples the same.
#define RGB16_KIND "-depth 16 -type TrueColor"
// The compression applies to the file ImageMagick writes; where that is an intermediate file,
// tiffcp -c none then removes it. A later -compress in the same command, as some recipes append,
// replaces it.
#define FLOAT_KIND "-depth 32 -type TrueColor -define quantum:format=floating-point -compress lzw"
#define DOUBLE_KIND "-colorspace gray -depth 64 -define quantum:format=floating-point -compress lzw"
// Expands to a convert into t.tif followed by "tiffcp -c none t.tif in.tif", so the second
// argument carries the file names and any further tiffcp options.
constexpr const char GREY16[] = WIDE("-colorspace gray -depth 16", "t.tif in.tif");
constexpr const char RGB16[] = WIDE(RGB16_KIND, "t.tif in.tif");
// Big-endian twin of RGB16. Rows are compared byte for byte, so a recipe that writes out.tif with
// -B needs a reference in the same byte order.
constexpr const char RGB16_MM[] = WIDE(RGB16_KIND, "-B t.tif in.tif");
constexpr const char FLOATS[] = WIDE(FLOAT_KIND, "t.tif in.tif");
constexpr const char FLOATS_MM[] = WIDE(FLOAT_KIND, "-B t.tif in.tif");
constexpr const char DOUBLES[] = WIDE(DOUBLE_KIND, "t.tif in.tif");
// Makes out.tif straight from in.ppm without passing through in.tif. The gamma must therefore stay
// equal to the one in WIDE, or the samples would differ from the reference however well they were
// read.
#define TILED_PLANES(kind, tile) \
    "convert in.ppm -gamma 1.37 " kind " -interlace plane -define tiff:tile-geometry=" tile " out.tif"
// The text ends in an open "tiffcp " with its trailing space: the recipe's next literal supplies
// the options and the names p.tif and out.tif. As in TILED_PLANES, the gamma has to match WIDE.
#define PLANES_OF(kind) \
    "convert in.ppm -gamma 1.37 " kind " -interlace plane q.tif && tiffcp -c none q.tif p.tif && tiffcp "

struct Recipe {
    // More than a label: the test derives the expected layout from it. A name must begin with
    // "tiles" exactly when out.tif is tiled, and contain "planes" exactly when its samples are in
    // separate planes. It also becomes the test's name, so it has to be unique and made of
    // letters, digits and underscores.
    const char* name;
    int width, height;
    const char* reference;  // shell, in.ppm to in.tif
    const char* make;       // shell, to out.tif
    // The mode the band size should lead to, counting whole tiles and all planes. tiles_packbits
    // has bands of 3 tiles x 128 pixels x 3 bytes x 64 rows = 73728 bytes and uses the temporary
    // file, although the image's own 300 columns would take just 57600.
    ReadMode mode;
    // Where this is not 0 the rows are expected still differenced, as one run over the whole image
    // row: the test adds up across tile borders, so a tile's first pixel must arrive as a
    // difference from the tile on its left. Separate planes likewise arrive interleaved, hence
    // stride 3 for RGB. Wider samples have 0 even with a predictor, since their differencing is
    // already undone.
    int differencing;  // sample stride of the rows' horizontal differencing; 0 none
};

// clang-format off
const Recipe RECIPES[] = {
    {"planes", 120, 50, RGB, "tiffcp -p separate -r 7 in.tif out.tif", ReadMode::memory, 0},
    {"planes_lzw_predictor", 120, 50, RGB, "tiffcp -p separate -c lzw:2 -r 9 in.tif out.tif", ReadMode::memory, 3},
    {"planes_whole_strips", 300, 200, RGB,
     "convert in.ppm -depth 8 -type TrueColor -interlace plane -compress lzw out.tif", ReadMode::temporary_file, 3},
    {"planes_packbits_big_endian", 300, 200, RGB, "tiffcp -B -p separate -c packbits -r 100 in.tif out.tif",
     ReadMode::temporary_file, 0},
    {"planes_rgba", 90, 40, RGBA, "tiffcp -p separate -c lzw in.tif out.tif", ReadMode::memory, 0},
    {"planes_cmyk", 90, 40, CMYK, "tiffcp -p separate -r 3 in.tif out.tif", ReadMode::memory, 0},
    {"tiles", 100, 70, RGB, "tiffcp -t -w 32 -l 16 in.tif out.tif", ReadMode::memory, 0},
    {"tiles_lzw_predictor", 100, 70, RGB, "tiffcp -t -c lzw:2 -w 16 -l 32 in.tif out.tif", ReadMode::memory, 3},
    {"tiles_packbits", 300, 200, RGB, "tiffcp -t -c packbits -w 128 -l 64 in.tif out.tif",
     ReadMode::temporary_file, 0},
    {"tiles_lzw_predictor_big", 300, 200, RGB, "tiffcp -t -c lzw:2 -w 64 -l 96 in.tif out.tif",
     ReadMode::temporary_file, 3},
    {"tiles_wider_than_image", 37, 23, RGB, "tiffcp -t -w 1024 -l 32 in.tif out.tif", ReadMode::temporary_file, 0},
    {"tiles_rgba_big_endian", 100, 70, RGBA, "tiffcp -B -t -c lzw:2 -w 32 -l 32 in.tif out.tif", ReadMode::memory,
     4},
    {"tiles_planes", 100, 70, RGB, "tiffcp -t -p separate -c lzw:2 -w 32 -l 32 in.tif out.tif", ReadMode::memory,
     3},
    {"tiles_planes_big", 300, 200, RGB, "tiffcp -t -p separate -c lzw -w 64 -l 128 in.tif out.tif",
     ReadMode::temporary_file, 0},
    {"tiles_cmyk", 100, 70, CMYK, "tiffcp -t -w 48 -l 16 in.tif out.tif", ReadMode::memory, 0},
    {"tiles_grey", 100, 70, GREY,
     "convert in.ppm -colorspace gray -depth 8 -type Grayscale -define tiff:tile-geometry=48x16 out.tif",
     ReadMode::memory, 0},
    {"tiles_bilevel", 100, 70, BILEVEL,
     "convert in.ppm -colorspace gray -threshold 50% -depth 1 -define tiff:tile-geometry=32x32 out.tif",
     ReadMode::memory, 0},
    {"tiles_bilevel_packbits", 100, 70, BILEVEL, "tiffcp -t -c packbits -w 16 -l 16 in.tif out.tif",
     ReadMode::memory, 0},
    // Each tile a CCITT page of its own, as wide as the tile, in either bit
    // order.
    {"tiles_bilevel_g4_fill_order_2", 100, 70, BILEVEL, "tiffcp -t -c g4 -f lsb2msb -w 32 -l 16 in.tif out.tif",
     ReadMode::memory, 0},
    {"tiles_bilevel_g3_2d", 100, 70, BILEVEL, "tiffcp -t -c g3:2d -w 48 -l 16 in.tif out.tif", ReadMode::memory, 0},
    {"tiles_grey4", 100, 70, GREY4,
     "tiffcp -t -w 16 -l 16 in.tif out.tif", ReadMode::memory, 0},
    {"tiles_palette", 100, 70, PALETTE, "tiffcp -t -c lzw -w 64 -l 32 in.tif out.tif", ReadMode::memory, 0},
    // Wider samples under a predictor the strip layer undoes, per tile row
    // (or plane row) as libtiff writes it, in either band mode.
    {"tiles_rgb16_differencing", 100, 70, RGB16, "tiffcp -t -c lzw:2 -w 16 -l 16 in.tif out.tif", ReadMode::memory,
     0},
    {"tiles_rgb16_differencing_big", 300, 200, RGB16, "tiffcp -t -c zip:2 -w 64 -l 64 in.tif out.tif",
     ReadMode::temporary_file, 0},
    {"tiles_rgb16_differencing_big_endian", 300, 200, RGB16_MM, "tiffcp -B -t -c zip:2 -w 48 -l 96 in.tif out.tif",
     ReadMode::temporary_file, 0},
    {"tiles_grey16_differencing_big", 300, 200, GREY16, "tiffcp -t -c zip:2 -w 128 -l 128 in.tif out.tif",
     ReadMode::temporary_file, 0},
    {"planes_rgb16_differencing", 100, 70, RGB16, PLANES_OF(RGB16_KIND) "-c lzw:2 -r 16 p.tif out.tif",
     ReadMode::memory, 0},
    {"planes_rgb16_differencing_big", 300, 200, RGB16, PLANES_OF(RGB16_KIND) "-c zip:2 -r 64 p.tif out.tif",
     ReadMode::temporary_file, 0},
    {"tiles_float_predictor", 100, 70, FLOATS, "tiffcp -t -c zip:3 -w 32 -l 16 in.tif out.tif", ReadMode::memory, 0},
    {"tiles_float_predictor_big", 300, 200, FLOATS, "tiffcp -t -c zip:3 -w 64 -l 32 in.tif out.tif",
     ReadMode::temporary_file, 0},
    // (tiffcp -B -c lzw:3 lays the planes out in an order libtiff does not
    // read back: the test's own writer gives the predictor.)
    {"tiles_float_predictor_big_endian", 300, 200, FLOATS_MM,
     "tiffcp -B -t -c none -w 64 -l 64 in.tif u.tif && " FLOAT_PREDICTOR_COMMAND " u.tif out.tif",
     ReadMode::temporary_file, 0},
    // A tile row longer than the image's row: the byte planes span the tile.
    {"tiles_float_predictor_wider_than_image", 100, 70, FLOATS, "tiffcp -t -c zip:3 -w 128 -l 16 in.tif out.tif",
     ReadMode::memory, 0},
    {"tiles_float_predictor_wider_than_image_big", 100, 70, FLOATS,
     "tiffcp -t -c zip:3 -w 128 -l 64 in.tif out.tif", ReadMode::temporary_file, 0},
    {"tiles_float_differencing", 100, 70, FLOATS, "tiffcp -t -c lzw:2 -w 32 -l 16 in.tif out.tif",
     ReadMode::memory, 0},
    {"tiles_double_differencing_big", 300, 200, DOUBLES, "tiffcp -t -c zip:2 -w 64 -l 64 in.tif out.tif",
     ReadMode::temporary_file, 0},
    {"tiles_double_predictor_big", 300, 200, DOUBLES, "tiffcp -t -c zip:3 -w 64 -l 64 in.tif out.tif",
     ReadMode::temporary_file, 0},
    {"planes_float_predictor_big", 300, 200, FLOATS, PLANES_OF(FLOAT_KIND) "-c zip:3 -r 32 p.tif out.tif",
     ReadMode::temporary_file, 0},
    // (tiffcp garbles planes of samples above 8 bits that it cuts into
    // tiles: ImageMagick writes these.)
    {"tiles_planes_float_predictor", 100, 70, FLOATS, TILED_PLANES(FLOAT_KIND, "32x32"), ReadMode::memory, 0},
    {"tiles_planes_float_differencing_big", 300, 200, FLOATS,
     TILED_PLANES(FLOAT_KIND " -compress zip -define tiff:predictor=2", "64x64"), ReadMode::temporary_file, 0},
    {"tiles_planes_rgb16_differencing_big", 300, 200, RGB16,
     TILED_PLANES(RGB16_KIND " -compress zip -define tiff:predictor=2", "64x48"), ReadMode::temporary_file, 0},
};
// clang-format on

class TileOracle : public ::testing::TestWithParam<Recipe> {};

// Builds both files from one picture, checks that out.tif has the intended layout, then reads both
// through the same function and compares the bytes. The reference goes through the plain strip
// path, so a difference points to the putting together of tiles or planes.
TEST_P(TileOracle, RowsAreThoseOfTheSameFileInInterleavedStrips) {
    require_tool("convert");
    require_tool("tiffcp");
    require_tool("tiffinfo");
    const Recipe& recipe = GetParam();
    TempDir dir;
    write_ppm(dir.file("in.ppm"), picture(recipe.width, recipe.height));
    // The reference comes first because most recipes make out.tif from in.tif. The && chain stops
    // at the first failing command, whose status the assertion sees; on success the output
    // includes tiffinfo's description of out.tif, searched below.
    CommandResult made = run_shell("cd " + dir.path() + " && " + recipe.reference + " && " + recipe.make +
                                   " && tiffinfo out.tif");
    ASSERT_EQ(made.status, 0) << made.err;
    // The file read really has the layout the recipe means.
    const bool tiled = std::string(recipe.name).rfind("tiles", 0) == 0;
    // Searched anywhere in the name, unlike "tiles" which must stand at its start, so tiles_planes
    // counts as both tiled and planar.
    const bool planes = std::string(recipe.name).find("planes") != std::string::npos;
    EXPECT_EQ(made.out.find("Tile Width") != std::string::npos, tiled) << made.out;
    EXPECT_EQ(made.out.find("separate image planes") != std::string::npos, planes) << made.out;
    TempDirectory temp(dir.path());
    // Set up before either read, so the check at the end covers the messages of both.
    MessageLog log;

    ImageRows got = read_tiff_rows(dir.file("out.tif"), dir.path());
    ImageRows want = read_tiff_rows(dir.file("in.tif"));
    ASSERT_TRUE(got.ok);
    ASSERT_TRUE(want.ok);
    EXPECT_EQ(got.mode, recipe.mode);
    // One strip file in temporary-file mode and none in memory mode; the next check wants none
    // left behind in either case.
    EXPECT_EQ(got.strip_files_seen.size(), recipe.mode == ReadMode::temporary_file ? 1u : 0u);
    EXPECT_TRUE(strip_files_in(dir.path()).empty());
    // Has to hold before the differencing is undone, because the row length is worked out from the
    // total: 100 x 70 RGB gives 21000 / 70 = 300 bytes a row.
    ASSERT_EQ(got.bytes.size(), want.bytes.size());
    if (recipe.differencing != 0) {
        undo_differencing(got.bytes, got.bytes.size() / recipe.height, recipe.differencing);
    }
    // The comparison is wrapped in EXPECT_TRUE so that a failure prints the recipe's name instead
    // of the bytes.
    EXPECT_TRUE(got.bytes == want.bytes) << recipe.name;
    EXPECT_TRUE(log.messages.empty());
}

// Each entry of RECIPES becomes a test of its own, so a new layout needs just a new entry in the
// table.
INSTANTIATE_TEST_SUITE_P(Files, TileOracle, ::testing::ValuesIn(RECIPES),
                         [](const ::testing::TestParamInfo<Recipe>& info) {
                             return std::string(info.param.name);
                         });

// A grey image of one row of tiles, tile_width x rows pixels each, stored
// uncompressed after the header.
struct GreyTiles {
    TiffBuilder b;
    std::vector<uint8_t> pixels;  // the image, row by row
};
// The rows argument is both the image's height and the tile's, which is why there is a single row
// of tiles. tiles x tile_width must reach width, or the right-hand columns are stored nowhere.
GreyTiles grey_tiles(uint32_t width, uint32_t rows, uint32_t tile_width, uint32_t tiles) {
    GreyTiles g;
    g.pixels.resize(size_t(width) * rows);
    // The row number is added because i * 7 alone would repeat on every row of a 256-pixel image,
    // 256 * 7 being 0 modulo 256, and exchanged rows would go unnoticed.
    for (size_t i = 0; i < g.pixels.size(); ++i) g.pixels[i] = static_cast<uint8_t>(i * 7 + i / width);
    std::vector<uint32_t> offsets, counts;
    for (uint32_t t = 0; t < tiles; ++t) {
        // Taken before the tile's bytes are appended; 8 is the length of the TIFF header in front
        // of them. Two tiles of 64 x 20 get the offsets 8 and 1288, with 1280 bytes each.
        offsets.push_back(8 + static_cast<uint32_t>(g.b.image.size()));
        counts.push_back(tile_width * rows);
        // Columns past the image's edge are filled with 0xEE. With width 500 and two tiles of 255,
        // the second covers columns 255 to 509 and its last 10 are filler, which must not turn up
        // in the rows read.
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = t * tile_width; x < (t + 1) * tile_width; ++x)
                g.b.image.push_back(x < width ? g.pixels[y * width + x] : 0xEE);
    }
    g.b.shorts(TAG_IMAGE_WIDTH, {width}).shorts(TAG_IMAGE_LENGTH, {rows}).shorts(TAG_BITS_PER_SAMPLE, {8});
    // Compression 1 is none and photometric 1 puts black at zero, so the stored bytes are the
    // pixels themselves.
    g.b.shorts(TAG_COMPRESSION, {1}).shorts(TAG_PHOTOMETRIC, {1}).shorts(TAG_SAMPLES_PER_PIXEL, {1});
    g.b.rational(TAG_X_RESOLUTION, 72, 1).rational(TAG_Y_RESOLUTION, 72, 1);
    g.b.longs(TAG_TILE_WIDTH, {tile_width}).longs(TAG_TILE_LENGTH, {rows});
    g.b.longs(TAG_TILE_OFFSETS, offsets).longs(TAG_TILE_BYTE_COUNTS, counts);
    return g;
}

// The first two cases sit on either side of the limit: 255 x 257 = 65535 bytes stay in memory, 256
// x 256 = 65536 go to the file. The last shows that tile width counts, not image width: 500 x 80
// is 40000 bytes, but its 820-pixel tile makes 65600.
TEST(TileBands, TheTemporaryFileTakesOverAboveALimitSizedBand) {
    TempDir dir;
    TempDirectory temp(dir.path());
    MessageLog log;
    struct Case {
        uint32_t width, rows, tile_width, tiles;
        ReadMode mode;
    };
    // A tile width that is no multiple of 16 reads as well as any other.
    for (const Case& c :
         {Case{255, 257, 255, 1, ReadMode::memory}, Case{256, 256, 256, 1, ReadMode::temporary_file},
          Case{500, 40, 255, 2, ReadMode::memory}, Case{500, 80, 820, 1, ReadMode::temporary_file}}) {
        GreyTiles g = grey_tiles(c.width, c.rows, c.tile_width, c.tiles);
        write_file(dir.file("t.tif"), g.b.build());
        ImageRows rows = read_tiff_rows(dir.file("t.tif"));
        ASSERT_TRUE(rows.ok) << c.width << " " << c.tile_width;
        EXPECT_EQ(rows.mode, c.mode) << c.width << " " << c.tile_width;
        // Equality with the pixels alone also shows that the filler right of the image was cut
        // off.
        EXPECT_TRUE(rows.bytes == g.pixels) << c.width << " " << c.tile_width;
    }
    EXPECT_TRUE(log.messages.empty());
}

// Tables that do not describe a readable layout are refused before any
// strip is loaded; those that are only damaged read within their buffers,
// and a tile that cannot give its rows (its data too short for a tile of
// that width, or past the end of the file) ends the reading with a message
// naming it.
void r(TiffBuilder& b, uint16_t tag, uint16_t type, std::vector<uint8_t> data, uint32_t count) {
    // Replaces type, data and count of an entry already present; if the tag is absent nothing
    // changes. The count is passed separately from the data, so callers must keep the two in step
    // with the type: 4 is a 32-bit value, 1 a byte.
    for (auto& e : b.entries) {
        if (e.tag == tag) {
            e.type = type;
            e.data = data;
            e.count = count;
        }
    }
}

TEST(TileBands, UnreadableTablesAreRefused) {
    TempDir dir;
    TempDirectory temp(dir.path());
    struct Case {
        const char* name;
        void (*spoil)(TiffBuilder&);
        const char* message;  // null: the rows are read
    };
    // clang-format off
    const Case cases[] = {
        {"no_tile_length",
         [](TiffBuilder& b) { std::erase_if(b.entries, [](auto& e) { return e.tag == TAG_TILE_LENGTH; }); },
         MSG_FILE_STRUCTURE},
        {"tile_width_0", [](TiffBuilder& b) { r(b, TAG_TILE_WIDTH, 4, b.u32s({0}), 1); }, MSG_FILE_STRUCTURE},
        {"tile_width_past_16_bits", [](TiffBuilder& b) { r(b, TAG_TILE_WIDTH, 4, b.u32s({70000}), 1); },
         MSG_FILE_STRUCTURE},
        {"tile_row_at_the_buffer_limit", [](TiffBuilder& b) { r(b, TAG_TILE_WIDTH, 4, b.u32s({65535}), 1); },
         "画像ﾃﾞｰﾀが途中で終わっています( tile 0 )"},
        {"no_offsets",
         [](TiffBuilder& b) { std::erase_if(b.entries, [](auto& e) { return e.tag == TAG_TILE_OFFSETS; }); },
         MSG_FILE_STRUCTURE},
        {"too_few_offsets", [](TiffBuilder& b) { r(b, TAG_TILE_OFFSETS, 4, b.u32s({8}), 1); }, MSG_FILE_STRUCTURE},
        {"too_few_counts", [](TiffBuilder& b) { r(b, TAG_TILE_BYTE_COUNTS, 4, b.u32s({8}), 1); },
         MSG_FILE_STRUCTURE},
        {"offsets_of_another_type", [](TiffBuilder& b) { r(b, TAG_TILE_OFFSETS, 1, {8, 8, 8, 8}, 4); },
         MSG_FILE_STRUCTURE},
        {"too_many_tiles", [](TiffBuilder& b) { r(b, TAG_TILE_LENGTH, 4, b.u32s({1}), 1); }, MSG_TOO_MANY_STRIPS},
        {"offsets_past_the_end_of_the_file",
         [](TiffBuilder& b) { r(b, TAG_TILE_OFFSETS, 4, b.u32s({0xFFFFFFF0u, 0x7FFFFFFFu}), 2); },
         "ﾌｧｲﾙが画像ﾃﾞｰﾀの途中で終わっています( tile 0 )"},
        {"counts_past_the_end_of_the_file",
         [](TiffBuilder& b) { r(b, TAG_TILE_BYTE_COUNTS, 4, b.u32s({0xFFFFFFFFu, 0xFFFFFFFFu}), 2); }, nullptr},
    };
    // clang-format on
    for (const Case& c : cases) {
        GreyTiles g = grey_tiles(100, 20, 64, 2);
        if (std::string(c.name) == "too_many_tiles") {
            // 100 x 70000 rows cannot be: 65535 rows of one-row tiles, two a row.
            for (auto& e : g.b.entries)
                if (e.tag == TAG_IMAGE_LENGTH) e.data = g.b.u16s({65535});
        }
        c.spoil(g.b);
        write_file(dir.file("t.tif"), g.b.build());
        MessageLog log;
        TiffFile* file = open_tiff(dir.file("t.tif").c_str(), OPEN_READ);
        ASSERT_NE(file, nullptr) << c.name;
        ASSERT_NE(classify_image(*file, 1), -1) << c.name;
        ImageRows rows = read_image_rows(*file);
        close_tiff(file);
        if (c.message != nullptr) {
            EXPECT_FALSE(rows.ok) << c.name;
            EXPECT_EQ(log.messages, std::vector<std::string>{c.message}) << c.name;
        } else {
            EXPECT_TRUE(rows.ok) << c.name;
            EXPECT_EQ(rows.bytes.size(), 100u * 20u) << c.name;
        }
        EXPECT_TRUE(strip_files_in(dir.path()).empty()) << c.name;
    }
}

TEST(PlaneStrips, TablesThatMissAPlaneAreRefused) {
    TempDir dir;
    TempDirectory temp(dir.path());
    // Three planes of 4 x 2 pixels in one strip each, but only two located.
    TiffBuilder b;
    b.image.assign(24, 0x40);
    b.shorts(TAG_IMAGE_WIDTH, {4}).shorts(TAG_IMAGE_LENGTH, {2}).shorts(TAG_BITS_PER_SAMPLE, {8, 8, 8});
    b.shorts(TAG_COMPRESSION, {1}).shorts(TAG_PHOTOMETRIC, {2}).shorts(TAG_SAMPLES_PER_PIXEL, {3});
    b.shorts(TAG_PLANAR_CONFIGURATION, {2})
        .longs(TAG_STRIP_OFFSETS, {8, 16})
        .longs(TAG_STRIP_BYTE_COUNTS, {8, 8});
    write_file(dir.file("p.tif"), b.build());
    MessageLog log;
    TiffFile* file = open_tiff(dir.file("p.tif").c_str(), OPEN_READ);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(classify_image(*file, 1), CLASS_R);
    EXPECT_EQ(setup_strips(*file), -1);
    EXPECT_EQ(log.messages, std::vector<std::string>{MSG_FILE_STRUCTURE});
    close_tiff(file);

    // Planes of 12-bit samples are not put together (those of 1, 2 and 4
    // bits are, bit by bit).
    b.image.assign(36, 0x40);
    for (auto& e : b.entries) {
        if (e.tag == TAG_BITS_PER_SAMPLE) e.data = b.u16s({12, 12, 12});
        if (e.tag == TAG_STRIP_OFFSETS) {
            e.data = b.u32s({8, 20, 32});
            e.count = 3;
        }
        if (e.tag == TAG_STRIP_BYTE_COUNTS) {
            e.data = b.u32s({12, 12, 12});
            e.count = 3;
        }
    }
    write_file(dir.file("p.tif"), b.build());
    log.messages.clear();
    file = open_tiff(dir.file("p.tif").c_str(), OPEN_READ);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(classify_image(*file, 1), CLASS_R);
    EXPECT_EQ(setup_strips(*file), -1);
    EXPECT_EQ(log.messages, std::vector<std::string>{MSG_FORM_UNSUPPORTED});
    close_tiff(file);
}

// Tiles of subsampled YCbCr are read as rows of their blocks: a tile that
// is not a whole number of blocks wide and long is refused.
TEST(TileBands, YcbcrTilesOfPartBlocksAreRefused) {
    TempDir dir;
    TempDirectory temp(dir.path());
    struct Case {
        uint32_t tile_width, tile_length;
        const char* message;  // null: the rows are read
    };
    for (const Case& c :
         {Case{16, 16, nullptr}, Case{18, 16, MSG_FORM_UNSUPPORTED}, Case{16, 9, MSG_FORM_UNSUPPORTED}}) {
        // 4 x 2 blocks: 10 bytes each, a tile of whole blocks rounded up.
        const uint32_t tile_bytes = ((c.tile_width + 3) / 4) * ((c.tile_length + 1) / 2) * 10;
        TiffBuilder b;
        b.image.assign(tile_bytes, 0x80);
        b.shorts(TAG_IMAGE_WIDTH, {c.tile_width}).shorts(TAG_IMAGE_LENGTH, {c.tile_length});
        b.shorts(TAG_BITS_PER_SAMPLE, {8, 8, 8}).shorts(TAG_COMPRESSION, {1}).shorts(TAG_PHOTOMETRIC, {6});
        b.shorts(TAG_SAMPLES_PER_PIXEL, {3}).shorts(TAG_YCBCR_SUBSAMPLING, {4, 2});
        b.longs(TAG_TILE_WIDTH, {c.tile_width}).longs(TAG_TILE_LENGTH, {c.tile_length});
        b.longs(TAG_TILE_OFFSETS, {8}).longs(TAG_TILE_BYTE_COUNTS, {tile_bytes});
        write_file(dir.file("t.tif"), b.build());
        MessageLog log;
        TiffFile* file = open_tiff(dir.file("t.tif").c_str(), OPEN_READ);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(classify_image(*file, 1), CLASS_Y);
        ImageRows rows = read_image_rows(*file);
        close_tiff(file);
        if (c.message != nullptr) {
            EXPECT_FALSE(rows.ok) << c.tile_width << " x " << c.tile_length;
            EXPECT_EQ(log.messages, std::vector<std::string>{c.message})
                << c.tile_width << " x " << c.tile_length;
        } else {
            EXPECT_TRUE(rows.ok);
            // Rows of blocks, each handed to its two image rows.
            EXPECT_EQ(rows.bytes, std::vector<uint8_t>(size_t{40} * 16, 0x80));
            EXPECT_TRUE(log.messages.empty());
        }
    }
}

}  // namespace
