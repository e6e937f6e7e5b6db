// Classification. Files made by ImageMagick and rewritten by tiffcp (both
// byte orders, one and many strips) are classified, and the handle's fields
// and directory are compared with what tiffdump reports for the same file.
// Hand-made files cover the layouts no tool writes.
#include <cmath>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "kit/messages.hpp"
#include "tests/kit/captured_reports.hpp"
#include "tests/support/tiff_builder.hpp"

namespace {

// ---------------------------------------------------------------------------
// tiffdump as the oracle

struct DumpedTag {
    // The TIFF type number as the dump prints it, for instance 3 for SHORT; type_size turns it
    // into a byte width.
    uint16_t type = 0;
    // The count comes from its own column of the dump, not from values.size(), so it is known for
    // text tags as well, whose values stay empty.
    uint32_t count = 0;
    std::vector<double> values;  // numeric types only
};

// One file's directory as read from the dump. The tags are keyed by number, so a check can look
// them up in whatever order the tool printed them.
struct Dump {
    bool big_endian = false;
    std::map<uint16_t, DumpedTag> tags;
    bool has(uint16_t tag) const { return tags.count(tag) != 0; }
    // Both at() calls throw when the tag is missing or has no numeric value. Callers therefore
    // test has() first for tags that may be absent, and call this directly only for tags the file
    // must carry.
    double first(uint16_t tag) const { return tags.at(tag).values.at(0); }
};

// Runs the tool and parses its text line by line. The -m option raises the number of values
// printed for a tag; with the small default a long list such as a colour map would be cut short,
// and the comparison of value count and tag count in agree_with_dump would fail.
Dump tiffdump(const std::string& path) {
    CommandResult r = run_program({"tiffdump", "-m", "1000000", path});
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function has to return a Dump. After a failed run the dump is empty, and the first lookup of
    // a required tag throws.
    EXPECT_EQ(r.status, 0) << r.err;
    Dump dump;
    std::istringstream lines(r.out);
    std::string line;
    const std::regex magic(R"(^Magic: 0x([0-9a-f]{4}))");
    // Captures tag number, type number, count and the text between the angle brackets. A line such
    // as "ImageWidth (256) SHORT (3) 1<16>" gives 256, 3, 1 and "16". Lines of another shape, the
    // magic line among them, do not match and are skipped.
    const std::regex entry(R"(^.* \((\d+)\) [A-Z0-9_]+ \((\d+)\) (\d+)<(.*)>$)");
    std::smatch m;
    while (std::getline(lines, line)) {
        // 4d4d is "MM", the mark of a big-endian file. Other marks leave the flag as it is, so it
        // stays false for "II".
        if (std::regex_search(line, m, magic)) dump.big_endian = m[1] == "4d4d";
        if (!std::regex_match(line, m, entry)) continue;
        DumpedTag t;
        t.type = static_cast<uint16_t>(std::stoul(m[2]));
        t.count = static_cast<uint32_t>(std::stoul(m[3]));
        // Text is not parsed into numbers: only the type and count of ASCII tags are compared
        // later.
        if (t.type != TYPE_ASCII) {
            // Reading stops at the first token that is not a number, so values can end up shorter
            // than count. Code that indexes values has to check the size or use at().
            std::istringstream values(m[4]);
            double v;
            while (values >> v) t.values.push_back(v);
        }
        // A tag number met twice keeps its last line, because the assignment replaces the earlier
        // entry.
        dump.tags[static_cast<uint16_t>(std::stoul(m[1]))] = t;
    }
    return dump;
}

// Bytes taken by one value of a type, used to work out whether a tag's values fit in its directory
// entry. A rational is two 4-byte numbers, hence 8, so even a single one does not fit. Types not
// named here count as one byte each.
uint32_t type_size(uint16_t type) {
    switch (type) {
        case TYPE_SHORT:
        case TYPE_SSHORT:
            return 2;
        case TYPE_LONG:
        case TYPE_SLONG:
        case TYPE_FLOAT:
            return 4;
        case TYPE_RATIONAL:
        case TYPE_SRATIONAL:
        case TYPE_DOUBLE:
            return 8;
        default:
            return 1;
    }
}

// The tags taken into the handle whatever their size, and those taken only
// when their values fit in the entry.
bool always_absorbed(uint16_t tag) {
    switch (tag) {
        case TAG_IMAGE_WIDTH:
        case TAG_IMAGE_LENGTH:
        case TAG_COMPRESSION:
        case TAG_PHOTOMETRIC:
        case TAG_FILL_ORDER:
        case TAG_ROWS_PER_STRIP:
        case TAG_PLANAR_CONFIGURATION:
            return true;
        default:
            return false;
    }
}
// Here the size decides. One BitsPerSample SHORT takes 2 bytes and is absorbed, while the three of
// an RGB image take 6 bytes and stay in the directory. agree_with_dump combines this function with
// its own held test.
bool absorbed_when_held(uint16_t tag) {
    switch (tag) {
        case TAG_BITS_PER_SAMPLE:
        case TAG_SAMPLES_PER_PIXEL:
        case TAG_STRIP_OFFSETS:
        case TAG_STRIP_BYTE_COUNTS:
        case TAG_MIN_SAMPLE_VALUE:
        case TAG_MAX_SAMPLE_VALUE:
            return true;
        default:
            return false;
    }
}

// One image to make with the tools and the classes it must get. An expected class of -1 would mean
// refusal; the test then skips the comparison with the dump.
struct Recipe {
    const char* name;
    std::vector<std::string> convert;  // arguments between "convert" and the output name
    std::vector<std::string> tiffcp;   // options of a first tiffcp pass, or none
    // Expected when classify_image is called with strict 1; the next field is for strict 0.
    int16_t strict_class;
    int16_t lenient_class;
};

// Each Recipe becomes one test with its own fixture, so the files made for one recipe go into that
// test's temporary directory.
class OracleFiles : public KitFixture, public ::testing::WithParamInterface<Recipe> {};

// Checks the handle against the dump of the same file.
void agree_with_dump(TiffFile& file, const Dump& d, bool strict) {
    EXPECT_EQ(file.byte_order, d.big_endian ? ORDER_MM : ORDER_II);
    // Width, length, compression, photometric, rows per strip and the strip tags are read without
    // has(), so a file lacking one of them ends the test with an exception. The tags guarded by
    // has() fall back to the value the handle must hold when they are absent.
    EXPECT_EQ(file.image_width, d.first(TAG_IMAGE_WIDTH));
    EXPECT_EQ(file.image_length, d.first(TAG_IMAGE_LENGTH));
    // With several samples the handle holds the first depth: 8, 8, 8 in the dump compares as 8. An
    // absent tag means 1 bit, the default of the TIFF standard.
    EXPECT_EQ(file.bits_per_sample, d.has(TAG_BITS_PER_SAMPLE) ? d.first(TAG_BITS_PER_SAMPLE) : 1);
    EXPECT_EQ(file.compression, d.first(TAG_COMPRESSION));
    EXPECT_EQ(file.photometric, d.first(TAG_PHOTOMETRIC));
    EXPECT_EQ(file.samples_per_pixel, d.has(TAG_SAMPLES_PER_PIXEL) ? d.first(TAG_SAMPLES_PER_PIXEL) : 1);
    EXPECT_EQ(file.fill_order, d.has(TAG_FILL_ORDER) ? d.first(TAG_FILL_ORDER) : 1);
    // An absent tag must show as 0 and not as the standard's default of 1, so the handle still
    // tells "not given" from "chunky".
    EXPECT_EQ(file.planar_configuration,
              d.has(TAG_PLANAR_CONFIGURATION) ? d.first(TAG_PLANAR_CONFIGURATION) : 0);
    // The number of strips is taken from the count of the offsets tag, so it does not depend on
    // any arithmetic with rows per strip.
    const uint32_t strips = d.tags.at(TAG_STRIP_OFFSETS).count;
    EXPECT_EQ(file.rows_per_strip, d.first(TAG_ROWS_PER_STRIP));
    EXPECT_EQ(file.strips_per_image, strips);
    // Only a single offset and byte count can be compared with the two scalar fields. For more
    // strips the values are compared in the directory loop below, as far as they stay in the
    // directory.
    if (strips == 1) {
        EXPECT_EQ(file.strip_offset, d.first(TAG_STRIP_OFFSETS));
        EXPECT_EQ(file.strip_byte_count, d.first(TAG_STRIP_BYTE_COUNTS));
    }
    // The whole && expression is the condition of the ?:. One LZW strip gives 0 in strict mode and
    // 1 in lenient mode; one uncompressed strip gives 1 in both; several strips give 0 in both.
    EXPECT_EQ(file.strips->single_strip, strips == 1 && (!strict || file.compression <= 1) ? 1 : 0);
    const uint16_t predictor = d.has(TAG_PREDICTOR) ? static_cast<uint16_t>(d.first(TAG_PREDICTOR)) : 1;
    // The flag is set only for LZW (5) with predictor 2. The value returned by get_predictor is
    // checked apart from it, and must match the tag under any compression.
    EXPECT_EQ(file.predictor_flag, file.compression == 5 && predictor == 2 ? 1 : 0);
    EXPECT_EQ(get_predictor(file), predictor);
    // The standard's default unit is 2, inches, and it must be returned even though the directory
    // has no such entry.
    EXPECT_EQ(get_resolution_unit(file), d.has(TAG_RESOLUTION_UNIT) ? d.first(TAG_RESOLUTION_UNIT) : 2);
    EXPECT_EQ(get_t4_options(file), d.has(TAG_T4_OPTIONS) ? d.first(TAG_T4_OPTIONS) : 0);
    EXPECT_EQ(file.has_colour_map, d.has(TAG_COLOR_MAP) ? 1 : 0);
    // The two resolution fields are compared only after get_resolution has returned 0. Without an
    // XResolution tag the call must return -1. A file with a horizontal but no vertical resolution
    // would throw in first().
    if (d.has(TAG_X_RESOLUTION)) {
        ASSERT_EQ(get_resolution(file), 0);
        EXPECT_NEAR(file.x_resolution, d.first(TAG_X_RESOLUTION), 1e-6);
        EXPECT_NEAR(file.y_resolution, d.first(TAG_Y_RESOLUTION), 1e-6);
    } else {
        EXPECT_EQ(get_resolution(file), -1);
    }

    // The directory: every tag the dump shows is absorbed or kept with its
    // type and count, and the kept values read back as the dump shows them.
    size_t kept = 0;
    // Walks the dump and not the handle's directory, so a tag the kit lost is found here. An entry
    // the kit has too many is found by the comparison of kept with the directory size after the
    // loop.
    for (const auto& [tag, t] : d.tags) {
        SCOPED_TRACE(tag);
        // An entry has 4 bytes for its values: two SHORTs fit, three do not. The product is formed
        // in 64 bits because it could wrap in 32: a count of 0x20000000 rationals times 8 would
        // become 0 and look as if it fitted.
        const bool held = static_cast<uint64_t>(t.count) * type_size(t.type) <= 4;
        const TagEntry* e = find_tag(file, tag);
        // An absorbed tag must not be found in the directory as well. Its value has been checked
        // through the handle's fields above where there is a field to compare.
        if (always_absorbed(tag) || (absorbed_when_held(tag) && held)) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        // Counted before the type test below, so that tags whose values are not compared still
        // enter the total.
        ++kept;
        EXPECT_EQ(e->type, t.type);
        EXPECT_EQ(e->count, t.count);
        EXPECT_EQ(e->held, held ? 1 : 0);
        // Values are read back only for these three types; for the rest, the type, the count and
        // the held flag are all that is compared.
        if (t.type != TYPE_SHORT && t.type != TYPE_LONG && t.type != TYPE_RATIONAL) continue;
        // The value obtained here is given back with release_tag_value at the end of the loop
        // body. The live count after the loop must be 0, so a new early exit between the two calls
        // has to release it too.
        TAGIMG* v = get_tag_value(file, tag);
        ASSERT_NE(v, nullptr);
        if (t.type == TYPE_RATIONAL) {
            // A rational arrives as two neighbouring numbers, numerator then denominator. One
            // resolution of 75/1 is value_count 2 with the values 75 and 1.
            ASSERT_EQ(v->value_count, 2 * t.count);
            for (uint32_t i = 0; i < t.count; ++i) {
                // A zero denominator is taken as 0 rather than divided by. The cast to double
                // keeps the fraction: 7 over 2 has to give 3.5, where integers would give 3.
                double ratio =
                    v->values[2 * i + 1] == 0 ? 0 : double(v->values[2 * i]) / v->values[2 * i + 1];
                // The tolerance grows with the value because the dump holds rounded decimal text.
                // For 75 it is 1e-4 * 76 = 0.0076, and for 0 it is still 1e-4.
                EXPECT_NEAR(ratio, t.values.at(i), 1e-4 * (1 + t.values.at(i)));
            }
        } else {
            ASSERT_EQ(v->value_count, t.count);
            // Checked before the loop because t.values[i] has no bounds check. A truncated or
            // misread dump line stops here instead of being read past its end.
            ASSERT_EQ(t.values.size(), t.count);
            for (uint32_t i = 0; i < t.count; ++i) EXPECT_EQ(v->values[i], t.values[i]) << i;
        }
        release_tag_value(v);
    }
    // Together with the lookups above this makes the match exact: each tag expected in the
    // directory was found, and there is nothing else in it.
    EXPECT_EQ(file.directory.size(), kept);
    EXPECT_EQ(live_tag_values(), 0);
}

// Makes one image, then classifies it in five file layouts and in both modes. The expected class
// depends on the mode but not on the layout, so byte order and strip division must not change the
// result.
TEST_P(OracleFiles, ClassifyAsTheirTagsSayInEveryLayout) {
    require_tool("convert");
    require_tool("tiffcp");
    require_tool("tiffdump");
    const Recipe& r = GetParam();
    std::vector<std::string> argv = {"convert"};
    argv.insert(argv.end(), r.convert.begin(), r.convert.end());
    argv.push_back(dir.file("made.tif"));
    CommandResult made = run_program(argv);
    ASSERT_EQ(made.status, 0) << made.err;
    std::string source = dir.file("made.tif");
    // Some encodings are made by a first tiffcp pass, for instance "-c lzw:2" for LZW with
    // differencing. Its output replaces the source, and the layout passes below name no
    // compression, so tiffcp keeps the one it finds.
    if (!r.tiffcp.empty()) {
        std::vector<std::string> cp = {"tiffcp"};
        cp.insert(cp.end(), r.tiffcp.begin(), r.tiffcp.end());
        cp.push_back(source);
        cp.push_back(dir.file("base.tif"));
        CommandResult c = run_program(cp);
        ASSERT_EQ(c.status, 0) << c.err;
        source = dir.file("base.tif");
    }
    // The empty entry uses the source file unchanged. -B and -L choose big and little endian, -r
    // the rows per strip. An image of 8 rows becomes 3 strips with -r 3 (3 + 3 + 2 rows), 8 strips
    // with -r 1 and a single strip with -r 1000.
    const std::vector<std::vector<std::string>> layouts = {
        {}, {"-B"}, {"-L", "-r", "3"}, {"-B", "-r", "1"}, {"-L", "-r", "1000"}};
    for (size_t i = 0; i < layouts.size(); ++i) {
        SCOPED_TRACE(i);
        std::string path = source;
        if (!layouts[i].empty()) {
            path = dir.file("layout" + std::to_string(i) + ".tif");
            std::vector<std::string> cp = {"tiffcp"};
            cp.insert(cp.end(), layouts[i].begin(), layouts[i].end());
            cp.push_back(source);
            cp.push_back(path);
            CommandResult c = run_program(cp);
            ASSERT_EQ(c.status, 0) << c.err;
        }
        // Dumped once per layout; both modes are compared with the same dump.
        const Dump d = tiffdump(path);
        // The file is opened anew for each mode, so the second classification starts from a fresh
        // handle and not from the fields the first one filled in.
        for (int16_t strict : {1, 0}) {
            SCOPED_TRACE(strict);
            TiffHandle file = open_path(path);
            ASSERT_TRUE(file);
            const int16_t expected = strict ? r.strict_class : r.lenient_class;
            EXPECT_EQ(classify_image(*file, strict), expected);
            // A refused image must leave class 0 in the handle, although the call itself returns
            // -1.
            EXPECT_EQ(file->image_class, expected == -1 ? 0 : expected);
            if (expected == -1) continue;
            // open_path clears the captured reports, so whatever is here came from classify_image.
            // The message after << is evaluated only when the check fails, that is when there is
            // at least one report, so indexing element 0 is in range.
            EXPECT_TRUE(reports().empty()) << reports()[0];
            agree_with_dump(*file, d, strict != 0);
        }
    }
}

// Each recipe is classified ten times, five layouts by two modes. Strict and lenient class are
// equal in every row, so between the modes only single_strip can be expected to differ. The names
// become part of the test names: gtest wants them unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Tools, OracleFiles,
    ::testing::Values(
        // ImageMagick writes no resolution without a density: still grey.
        Recipe{"grey8",
               {"-size", "16x8", "gradient:", "-depth", "8", "-type", "Grayscale"},
               {},
               CLASS_G8,
               CLASS_G8},
        Recipe{"grey8_72dpi",
               {"-size", "16x8", "gradient:", "-depth", "8", "-type", "Grayscale", "-density", "72", "-units",
                "PixelsPerInch"},
               {},
               CLASS_G8,
               CLASS_G8},
        Recipe{"grey8_75dpi_lzw",
               {"-size", "16x8", "gradient:", "-depth", "8", "-type", "Grayscale", "-density", "75", "-units",
                "PixelsPerInch", "-compress", "lzw"},
               {},
               CLASS_G8,
               CLASS_G8},
        Recipe{"grey4",
               {"-size", "16x8", "gradient:", "-depth", "4", "-type", "Grayscale"},
               {},
               CLASS_G4,
               CLASS_G4},
        Recipe{"grey2",
               {"-size", "16x8", "gradient:", "-depth", "2", "-type", "Grayscale"},
               {},
               CLASS_G2,
               CLASS_G2},
        // Wider samples are drawn as their 8-bit reductions.
        Recipe{"grey16",
               {"-size", "16x8", "gradient:", "-depth", "16", "-type", "Grayscale"},
               {},
               CLASS_G8,
               CLASS_G8},
        Recipe{"rgb12", {"rose:", "-depth", "12", "-type", "TrueColor"}, {}, CLASS_R, CLASS_R},
        Recipe{"bilevel",
               {"-size", "16x8", "pattern:checkerboard", "-depth", "1", "-type", "Bilevel"},
               {},
               CLASS_B,
               CLASS_B},
        Recipe{"bilevel_fax",
               {"-size", "16x8", "pattern:checkerboard", "-monochrome", "-compress", "fax"},
               {},
               CLASS_B,
               CLASS_B},
        Recipe{"palette8",
               {"rose:", "-depth", "8", "-type", "Palette", "-density", "72", "-units", "PixelsPerInch"},
               {},
               CLASS_P8,
               CLASS_P8},
        Recipe{"palette4",
               {"rose:", "-colors", "16", "-depth", "4", "-type", "Palette"},
               {},
               CLASS_P4,
               CLASS_P4},
        Recipe{"rgb_packbits",
               {"rose:", "-depth", "8", "-type", "TrueColor", "-compress", "rle"},
               {},
               CLASS_R,
               CLASS_R},
        Recipe{"rgba",
               {"rose:", "-alpha", "on", "-depth", "8", "-type", "TrueColorAlpha"},
               {},
               CLASS_R,
               CLASS_R},
        Recipe{"rgb_lzw_predictor",
               {"rose:", "-depth", "8", "-type", "TrueColor"},
               {"-c", "lzw:2"},
               CLASS_R,
               CLASS_R},
        Recipe{"cmyk", {"rose:", "-colorspace", "CMYK", "-depth", "8"}, {}, CLASS_S, CLASS_S},
        // Two-dimensional Group 3 and Group 4 are read.
        Recipe{"fax_g3_2d",
               {"-size", "16x8", "pattern:checkerboard", "-depth", "1", "-type", "Bilevel"},
               {"-c", "g3:2d"},
               CLASS_B,
               CLASS_B},
        Recipe{"fax_g4",
               {"-size", "16x8", "pattern:checkerboard", "-depth", "1", "-type", "Bilevel"},
               {"-c", "g4"},
               CLASS_B,
               CLASS_B}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Hand-made layouts

struct Case {
    // Also the gtest name suffix, so it must be unique among the cases and hold only letters,
    // digits and underscores.
    const char* name;
    // Fills an empty builder; the test turns the result into bytes and opens them as a file.
    std::function<void(TiffBuilder&)> build;
    int16_t strict;
    // The class that must be returned, or -1 for a refusal.
    int16_t expected;
    // The complete list of reports in order, compared for equality. An empty list therefore
    // demands silence, also from a case that is refused.
    std::vector<std::string> messages;
    // Optional further checks on the handle. An empty function, written {} in the table, is
    // skipped.
    std::function<void(const TiffFile&)> check;
};

// The common base of most cases: 4 pixels wide, one strip right behind the 8-byte header, no
// compression, planar or rows-per-strip tag. The 8 strip bytes are exact for 4 x 2 pixels of 8
// bits; cases with other sizes keep them. Returning the builder lets a case chain the tags it
// adds.
TiffBuilder& grey(TiffBuilder& b, uint32_t bits, uint32_t photometric, uint32_t length = 2) {
    b.image.assign(16, 0);
    return b.shorts(TAG_IMAGE_WIDTH, {4})
        .shorts(TAG_IMAGE_LENGTH, {length})
        .shorts(TAG_BITS_PER_SAMPLE, {bits})
        .shorts(TAG_PHOTOMETRIC, {photometric})
        .longs(TAG_STRIP_OFFSETS, {8})
        .longs(TAG_STRIP_BYTE_COUNTS, {8});
}

// The Towns 256-colour layout: 75 x 75, subfile marking, one strip at 512.
TiffBuilder& towns256(TiffBuilder& b) {
    // The image needs to reach the end of the strip, 512 + 8 = 520, and these 520 bytes do so even
    // when counted from the start of the file.
    b.image.assign(520, 0);
    // The vertical resolution is stored as 150/2, so it equals 75 only after the division;
    // comparing numerators alone would miss this layout. The cases below change one condition at a
    // time and mostly expect plain 8-bit grey instead.
    return b.shorts(TAG_IMAGE_WIDTH, {4})
        .shorts(TAG_IMAGE_LENGTH, {2})
        .shorts(TAG_BITS_PER_SAMPLE, {8})
        .shorts(TAG_PHOTOMETRIC, {1})
        .longs(TAG_NEW_SUBFILE_TYPE, {0})
        .rational(TAG_X_RESOLUTION, 75, 1)
        .rational(TAG_Y_RESOLUTION, 150, 2)
        .longs(TAG_STRIP_OFFSETS, {512})
        .longs(TAG_STRIP_BYTE_COUNTS, {8});
}

// Removes each entry with this tag and does nothing if there is none. The builder can be used
// further afterwards.
void drop(TiffBuilder& b, uint16_t tag) {
    std::erase_if(b.entries, [tag](const TiffBuilder::Entry& e) { return e.tag == tag; });
}
// The old entry is dropped first so that the tag occurs only once in the directory, with the new
// values.
void replace_shorts(TiffBuilder& b, uint16_t tag, const std::vector<uint32_t>& values) {
    drop(b, tag);
    b.shorts(tag, values);
}
// The same with LONG values. The type matters for the layout: two SHORTs still fit in the 4 bytes
// of an entry, two LONGs do not.
void replace_longs(TiffBuilder& b, uint16_t tag, const std::vector<uint32_t>& values) {
    drop(b, tag);
    b.longs(tag, values);
}

// Builds the expected text from the kit's own format constant, so a change of its wording does not
// break the cases. Text longer than 255 characters would be cut by snprintf.
std::string compression_message(const char* name) {
    char buffer[256];
    snprintf(buffer, sizeof buffer, MSG_COMPRESSION_UNSUPPORTED, name);
    return buffer;
}

// Makes a check for a Case from the strip count, the rows per strip and the single-strip flag, in
// that order. The inner lambda copies the three numbers, because it runs long after the parameters
// of the outer one are gone.
auto strips_are = [](uint16_t strips, uint32_t rows, uint16_t single) {
    return [=](const TiffFile& f) {
        EXPECT_EQ(f.strips_per_image, strips);
        EXPECT_EQ(f.rows_per_strip, rows);
        EXPECT_EQ(f.strips->single_strip, single);
    };
};

class HandMade : public KitFixture, public ::testing::WithParamInterface<Case> {};

// Builds, opens and classifies one hand-made file, then compares the result, the reports and the
// handle. Opening has to succeed for every case; refusals are expected from classify_image alone.
TEST_P(HandMade, Classifies) {
    const Case& c = GetParam();
    TiffBuilder b;
    c.build(b);
    TiffHandle file = open_bytes(b.build());
    ASSERT_TRUE(file);
    EXPECT_EQ(classify_image(*file, c.strict), c.expected);
    // Compares the whole list, so a missing, additional or reordered message fails. Reports made
    // while opening are already cleared.
    EXPECT_EQ(reports(), c.messages);
    EXPECT_EQ(file->image_class, c.expected == -1 ? 0 : c.expected);
    // Runs for refused images as well, so a case can look at what classification had set before it
    // gave up.
    if (c.check) c.check(*file);
    EXPECT_EQ(live_tag_values(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HandMade,
    ::testing::Values(
        Case{"towns256", [](TiffBuilder& b) { towns256(b); }, 1, CLASS_TOWNS256, {}, {}},
        Case{"towns256_prefixed",
             [](TiffBuilder& b) {
                 b.prefix = 128;
                 towns256(b);
                 b.image.resize(390);
                 replace_longs(b, TAG_STRIP_OFFSETS, {384});  // 512 with the prefix
             },
             1, CLASS_TOWNS256, {}, {}},
        Case{"towns256_subfile_type",
             [](TiffBuilder& b) {
                 towns256(b);
                 drop(b, TAG_NEW_SUBFILE_TYPE);
                 b.shorts(TAG_SUBFILE_TYPE, {1});
             },
             1, CLASS_TOWNS256, {}, {}},
        Case{"towns256_unmarked", [](TiffBuilder& b) { drop(towns256(b), TAG_NEW_SUBFILE_TYPE); }, 1, CLASS_G8, {}, {}},
        Case{"towns256_new_subfile_1", [](TiffBuilder& b) { replace_longs(towns256(b), TAG_NEW_SUBFILE_TYPE, {1}); }, 1,
             CLASS_G8, {}, {}},
        Case{"towns256_two_strips",
             [](TiffBuilder& b) {
                 towns256(b).shorts(TAG_ROWS_PER_STRIP, {1});
                 replace_longs(b, TAG_STRIP_OFFSETS, {512, 516});
                 replace_longs(b, TAG_STRIP_BYTE_COUNTS, {4, 4});
             },
             1, CLASS_G8, {}, strips_are(2, 1, 0)},
        Case{"towns256_at_72dpi",
             [](TiffBuilder& b) {
                 drop(towns256(b), TAG_X_RESOLUTION);
                 b.rational(TAG_X_RESOLUTION, 72, 1);
             },
             1, CLASS_G8, {}, {}},
        Case{"towns256_white_is_zero", [](TiffBuilder& b) { replace_shorts(towns256(b), TAG_PHOTOMETRIC, {0}); }, 1,
             CLASS_G8, {}, {}},
        // Without a resolution the image is grey, not a failure.
        Case{"grey8_without_resolution", [](TiffBuilder& b) { drop(towns256(b), TAG_X_RESOLUTION); }, 1, CLASS_G8,
             {}, {}},
        Case{"towns16", [](TiffBuilder& b) { grey(b, 4, 1).shorts(TAG_FILL_ORDER, {2}); }, 1, CLASS_TOWNS16, {}, {}},
        Case{"towns16_white_is_zero", [](TiffBuilder& b) { grey(b, 4, 0).shorts(TAG_FILL_ORDER, {2}); }, 1, CLASS_G4,
             {}, {}},
        Case{"towns32k",
             [](TiffBuilder& b) {
                 grey(b, 16, 1).shorts(TAG_MAX_SAMPLE_VALUE, {0x7FFF}).shorts(TAG_SAMPLES_PER_PIXEL, {3});
                 b.shorts(TAG_COLOR_MAP, {0, 0, 0, 0, 0, 0});
             },
             1, CLASS_TOWNS32K, {},
             [](const TiffFile& f) {
                 EXPECT_EQ(f.strips->extra_samples, 0);
                 EXPECT_EQ(f.has_colour_map, 0);
             }},
        Case{"grey16_full_range", [](TiffBuilder& b) { grey(b, 16, 1).shorts(TAG_MAX_SAMPLE_VALUE, {65535}); }, 0,
             CLASS_G8, {}, [](const TiffFile& f) { EXPECT_EQ(f.sample_format, SAMPLE_UNSIGNED); }},
        // Wider samples: integers of 9 to 16 bits, unsigned or signed, as
        // every sample says; palette images keep their limit.
        Case{"grey16_signed", [](TiffBuilder& b) { grey(b, 16, 1).shorts(TAG_SAMPLE_FORMAT, {2}); }, 1, CLASS_G8, {},
             [](const TiffFile& f) { EXPECT_EQ(f.sample_format, SAMPLE_SIGNED); }},
        Case{"grey9_white_is_zero", [](TiffBuilder& b) { grey(b, 9, 0); }, 1, CLASS_G8, {}, {}},
        Case{"grey_alpha16",
             [](TiffBuilder& b) {
                 replace_shorts(grey(b, 16, 1), TAG_BITS_PER_SAMPLE, {16, 16});
                 b.shorts(TAG_SAMPLES_PER_PIXEL, {2}).shorts(TAG_EXTRA_SAMPLES, {2});
             },
             1, CLASS_G8, {}, {}},
        Case{"grey17", [](TiffBuilder& b) { grey(b, 17, 1); }, 1, -1, {MSG_FORM_UNSUPPORTED}, {}},
        Case{"grey_float32", [](TiffBuilder& b) { grey(b, 32, 1).shorts(TAG_SAMPLE_FORMAT, {3}); }, 1, CLASS_G8, {},
             [](const TiffFile& f) { EXPECT_EQ(f.sample_format, SAMPLE_FLOAT); }},
        Case{"rgb_float64",
             [](TiffBuilder& b) {
                 replace_shorts(grey(b, 64, 2), TAG_BITS_PER_SAMPLE, {64, 64, 64});
                 b.shorts(TAG_SAMPLES_PER_PIXEL, {3}).shorts(TAG_SAMPLE_FORMAT, {3, 3, 3});
             },
             1, CLASS_R, {}, {}},
        // Half and 24-bit floating point, and 32-bit integers, are reduced
        // too; 24-bit integers are not.
        Case{"grey_float16", [](TiffBuilder& b) { grey(b, 16, 1).shorts(TAG_SAMPLE_FORMAT, {3}); }, 1, CLASS_G8,
             {}, [](const TiffFile& f) { EXPECT_EQ(f.sample_format, SAMPLE_FLOAT); }},
        Case{"rgb_float24",
             [](TiffBuilder& b) {
                 replace_shorts(grey(b, 24, 2), TAG_BITS_PER_SAMPLE, {24, 24, 24});
                 b.shorts(TAG_SAMPLES_PER_PIXEL, {3}).shorts(TAG_SAMPLE_FORMAT, {3, 3, 3});
             },
             1, CLASS_R, {}, {}},
        Case{"grey_unsigned32", [](TiffBuilder& b) { grey(b, 32, 1); }, 1, CLASS_G8, {}, {}},
        Case{"grey_signed32", [](TiffBuilder& b) { grey(b, 32, 1).shorts(TAG_SAMPLE_FORMAT, {2}); }, 1, CLASS_G8, {},
             {}},
        Case{"grey_unsigned24", [](TiffBuilder& b) { grey(b, 24, 1); }, 1, -1, {MSG_FORM_UNSUPPORTED}, {}},
        // The strip layer undoes the differencing of 16-bit samples: the
        // converters see them as stored uncompressed.
        Case{"grey16_lzw_predictor_strict",
             [](TiffBuilder& b) { grey(b, 16, 1).shorts(TAG_COMPRESSION, {5}).shorts(TAG_PREDICTOR, {2}); }, 1,
             CLASS_G8, {},
             [](const TiffFile& f) {
                 EXPECT_EQ(f.predictor_flag, 0);
                 EXPECT_EQ(f.row_predictor, 2);
             }},
        // Differencing of floats is undone on their 32 or 64 bits; of other
        // sizes above 16 bits it is refused, as libtiff refuses it.
        Case{"grey_float32_deflate_differencing",
             [](TiffBuilder& b) {
                 grey(b, 32, 1).shorts(TAG_SAMPLE_FORMAT, {3}).shorts(TAG_COMPRESSION, {8}).shorts(TAG_PREDICTOR, {2});
             },
             1, CLASS_G8, {}, [](const TiffFile& f) { EXPECT_EQ(f.row_predictor, 2); }},
        Case{"grey_float64_lzw_differencing",
             [](TiffBuilder& b) {
                 grey(b, 64, 1).shorts(TAG_SAMPLE_FORMAT, {3}).shorts(TAG_COMPRESSION, {5}).shorts(TAG_PREDICTOR, {2});
             },
             1, CLASS_G8, {}, [](const TiffFile& f) { EXPECT_EQ(f.row_predictor, 2); }},
        Case{"grey24_deflate_differencing_strict",
             [](TiffBuilder& b) { grey(b, 24, 1).shorts(TAG_COMPRESSION, {8}).shorts(TAG_PREDICTOR, {2}); }, 1, -1,
             {MSG_FORM_UNSUPPORTED}, {}},
        Case{"rgb24_deflate_differencing_lenient",
             [](TiffBuilder& b) {
                 replace_shorts(grey(b, 24, 2), TAG_BITS_PER_SAMPLE, {24, 24, 24});
                 b.shorts(TAG_SAMPLES_PER_PIXEL, {3}).shorts(TAG_COMPRESSION, {8}).shorts(TAG_PREDICTOR, {2});
             },
             0, CLASS_R, {}, [](const TiffFile& f) { EXPECT_EQ(f.row_predictor, 0); }},
        Case{"palette16", [](TiffBuilder& b) { grey(b, 16, 3).shorts(TAG_COLOR_MAP, {0, 0, 0}); }, 0, -1, {}, {}},
        Case{"rgb16_mixed_sample_formats",
             [](TiffBuilder& b) {
                 replace_shorts(grey(b, 16, 2), TAG_BITS_PER_SAMPLE, {16, 16, 16});
                 b.shorts(TAG_SAMPLES_PER_PIXEL, {3}).shorts(TAG_SAMPLE_FORMAT, {1, 2, 1});
             },
             1, -1, {MSG_FORM_UNSUPPORTED}, [](const TiffFile& f) { EXPECT_EQ(f.sample_format, 0); }},
        Case{"grey16_complex_samples", [](TiffBuilder& b) { grey(b, 16, 1).shorts(TAG_SAMPLE_FORMAT, {5}); }, 1, -1,
             {MSG_FORM_UNSUPPORTED}, {}},
        Case{"rgb_without_samples_per_pixel", [](TiffBuilder& b) { replace_shorts(grey(b, 8, 2), TAG_BITS_PER_SAMPLE, {8, 8, 8}); },
             1, CLASS_R, {},
             [](const TiffFile& f) {
                 EXPECT_EQ(f.samples_per_pixel, 3);
                 EXPECT_EQ(f.bits_per_sample, 8);
                 EXPECT_EQ(f.strips->extra_samples, 0);
             }},
        Case{"rgba_derived_extra",
             [](TiffBuilder& b) { grey(b, 8, 2).shorts(TAG_SAMPLES_PER_PIXEL, {4}); }, 1, CLASS_R, {},
             [](const TiffFile& f) { EXPECT_EQ(f.strips->extra_samples, 1); }},
        Case{"rgba_extra_samples_tag",
             [](TiffBuilder& b) { grey(b, 8, 2).shorts(TAG_SAMPLES_PER_PIXEL, {4}).shorts(TAG_EXTRA_SAMPLES, {2}); },
             1, CLASS_R, {}, [](const TiffFile& f) { EXPECT_EQ(f.strips->extra_samples, 1); }},
        Case{"rgb_rgb_extra_count",
             [](TiffBuilder& b) { grey(b, 8, 2).shorts(TAG_SAMPLES_PER_PIXEL, {5}).shorts(TAG_EXTRA_SAMPLES, {0, 2}); },
             1, CLASS_R, {}, [](const TiffFile& f) { EXPECT_EQ(f.strips->extra_samples, 2); }},
        Case{"palette8_without_colour_map", [](TiffBuilder& b) { grey(b, 8, 3); }, 1, CLASS_G8, {}, {}},
        Case{"palette8", [](TiffBuilder& b) { grey(b, 8, 3).shorts(TAG_COLOR_MAP, std::vector<uint32_t>(768, 0)); }, 1,
             CLASS_P8, {}, [](const TiffFile& f) { EXPECT_EQ(f.has_colour_map, 1); }},
        Case{"palette4_without_colour_map", [](TiffBuilder& b) { grey(b, 4, 3); }, 1, CLASS_G4, {}, {}},
        Case{"palette2", [](TiffBuilder& b) { grey(b, 2, 3); }, 1, CLASS_P2, {}, {}},
        Case{"palette1", [](TiffBuilder& b) { grey(b, 1, 3); }, 1, CLASS_P1, {}, {}},
        Case{"bilevel_white_is_zero", [](TiffBuilder& b) { grey(b, 1, 0); }, 1, CLASS_B, {}, {}},
        Case{"bits_absent", [](TiffBuilder& b) { drop(grey(b, 1, 1), TAG_BITS_PER_SAMPLE); }, 1, CLASS_B, {},
             [](const TiffFile& f) { EXPECT_EQ(f.bits_per_sample, 1); }},
        // Strict: what has no class is refused with a reason.
        Case{"rgb_1bit_strict", [](TiffBuilder& b) { grey(b, 1, 2); }, 1, -1, {MSG_FORM_UNSUPPORTED}, {}},
        Case{"rgb_1bit_lenient", [](TiffBuilder& b) { grey(b, 1, 2); }, 0, CLASS_R, {}, {}},
        Case{"rgb_16bit_strict", [](TiffBuilder& b) { grey(b, 16, 2).shorts(TAG_SAMPLES_PER_PIXEL, {3}); }, 1, CLASS_R,
             {}, {}},
        Case{"rgb_12bit_lzw_strict",
             [](TiffBuilder& b) { grey(b, 12, 2).shorts(TAG_SAMPLES_PER_PIXEL, {3}).shorts(TAG_COMPRESSION, {5}); }, 1,
             CLASS_R, {}, {}},
        Case{"rgb_16bit_lenient", [](TiffBuilder& b) { grey(b, 16, 2).shorts(TAG_SAMPLES_PER_PIXEL, {3}); }, 0, CLASS_R,
             {}, {}},
        Case{"bilevel_lzw_predictor_strict",
             [](TiffBuilder& b) { grey(b, 1, 1).shorts(TAG_COMPRESSION, {5}).shorts(TAG_PREDICTOR, {2}); }, 1, -1,
             {MSG_FORM_UNSUPPORTED}, [](const TiffFile& f) { EXPECT_EQ(f.predictor_flag, 1); }},
        Case{"bilevel_lzw_predictor_lenient",
             [](TiffBuilder& b) { grey(b, 1, 1).shorts(TAG_COMPRESSION, {5}).shorts(TAG_PREDICTOR, {2}); }, 0, CLASS_B,
             {}, {}},
        Case{"rgb4_extra_lzw_predictor",
             [](TiffBuilder& b) {
                 grey(b, 4, 2).shorts(TAG_SAMPLES_PER_PIXEL, {4}).shorts(TAG_COMPRESSION, {5}).shorts(TAG_PREDICTOR, {2});
             },
             1, -1, {MSG_FORM_UNSUPPORTED}, {}},
        Case{"ycbcr", [](TiffBuilder& b) { grey(b, 8, 6).shorts(TAG_SAMPLES_PER_PIXEL, {3}); }, 1, CLASS_Y, {}, {}},
        Case{"cielab", [](TiffBuilder& b) { grey(b, 8, 8).shorts(TAG_SAMPLES_PER_PIXEL, {3}); }, 1, CLASS_CIELAB, {},
             {}},
        Case{"separated", [](TiffBuilder& b) { grey(b, 8, 5).shorts(TAG_SAMPLES_PER_PIXEL, {4}); }, 1, CLASS_S, {},
             {}},
        Case{"unknown_photometric", [](TiffBuilder& b) { grey(b, 8, 32844); }, 0, CLASS_G8, {}, {}},
        // Compressions.
        Case{"group3_2d_strict",
             [](TiffBuilder& b) { grey(b, 1, 0).shorts(TAG_COMPRESSION, {3}).longs(TAG_T4_OPTIONS, {1}); }, 1,
             CLASS_B, {}, [](const TiffFile& f) { EXPECT_EQ(f.strips->single_strip, 0); }},
        Case{"group3_uncompressed_strict",
             [](TiffBuilder& b) { grey(b, 1, 0).shorts(TAG_COMPRESSION, {3}).longs(TAG_T4_OPTIONS, {2}); }, 1, -1,
             {compression_message("Group 3 Fax")}, {}},
        Case{"group3_2d_uncompressed_strict",
             [](TiffBuilder& b) { grey(b, 1, 0).shorts(TAG_COMPRESSION, {3}).longs(TAG_T4_OPTIONS, {3}); }, 1, -1,
             {compression_message("Group 3 Fax")}, {}},
        Case{"group3_1d", [](TiffBuilder& b) { grey(b, 1, 0).shorts(TAG_COMPRESSION, {3}).longs(TAG_T4_OPTIONS, {0}); },
             1, CLASS_B, {}, [](const TiffFile& f) { EXPECT_EQ(f.strips->single_strip, 0); }},
        Case{"group3_fill_bits",
             [](TiffBuilder& b) { grey(b, 1, 0).shorts(TAG_COMPRESSION, {3}).longs(TAG_T4_OPTIONS, {4}); }, 1, CLASS_B,
             {}, {}},
        Case{"group3_2d_lenient",
             [](TiffBuilder& b) { grey(b, 1, 0).shorts(TAG_COMPRESSION, {3}).longs(TAG_T4_OPTIONS, {1}); }, 0, CLASS_B,
             {}, [](const TiffFile& f) { EXPECT_EQ(f.strips->single_strip, 1); }},
        Case{"group4_strict", [](TiffBuilder& b) { grey(b, 1, 0).shorts(TAG_COMPRESSION, {4}); }, 1, CLASS_B, {},
             [](const TiffFile& f) { EXPECT_EQ(f.strips->single_strip, 0); }},
        Case{"group4_uncompressed_strict",
             [](TiffBuilder& b) { grey(b, 1, 0).shorts(TAG_COMPRESSION, {4}).longs(TAG_T6_OPTIONS, {2}); }, 1, -1,
             {compression_message("Group 4 Fax")}, {}},
        Case{"group4_lenient", [](TiffBuilder& b) { grey(b, 1, 0).shorts(TAG_COMPRESSION, {4}); }, 0, CLASS_B, {}, {}},
        Case{"jpeg_strict", [](TiffBuilder& b) { grey(b, 8, 1).shorts(TAG_COMPRESSION, {6}); }, 1, -1,
             {" JPEGで圧縮されたﾌｧｲﾙのため、現ﾊﾞｰｼﾞｮﾝでは扱えません"}, {}},
        Case{"word_aligned_strict", [](TiffBuilder& b) { grey(b, 1, 0).shorts(TAG_COMPRESSION, {32771}); }, 1, CLASS_B,
             {}, [](const TiffFile& f) { EXPECT_EQ(f.strips->single_strip, 0); }},
        Case{"new_jpeg_strict", [](TiffBuilder& b) { grey(b, 8, 1).shorts(TAG_COMPRESSION, {7}); }, 1, CLASS_G8, {},
             {}},
        Case{"deflate_strict", [](TiffBuilder& b) { grey(b, 8, 1).shorts(TAG_COMPRESSION, {8}); }, 1, CLASS_G8, {},
             {}},
        Case{"old_deflate_strict", [](TiffBuilder& b) { grey(b, 8, 1).shorts(TAG_COMPRESSION, {32946}); }, 1,
             CLASS_G8, {}, {}},
        Case{"unknown_compression_strict", [](TiffBuilder& b) { grey(b, 8, 1).shorts(TAG_COMPRESSION, {34712}); }, 1,
             -1, {compression_message("UnKnown")}, {}},
        // Strip layouts.
        Case{"four_strips_of_30_rows",
             [](TiffBuilder& b) {
                 replace_longs(grey(b, 8, 1, 100), TAG_STRIP_OFFSETS, {8, 8, 8, 8});
                 b.shorts(TAG_ROWS_PER_STRIP, {30});
             },
             1, CLASS_G8, {}, strips_are(4, 30, 0)},
        Case{"rows_per_strip_from_the_offsets",
             [](TiffBuilder& b) {
                 replace_longs(grey(b, 8, 1, 100), TAG_STRIP_OFFSETS, {8, 8, 8, 8});
                 b.shorts(TAG_PLANAR_CONFIGURATION, {1});
             },
             1, CLASS_G8, {}, strips_are(4, 25, 0)},
        Case{"rows_per_strip_without_planar_tag",
             [](TiffBuilder& b) { replace_longs(grey(b, 8, 1, 100), TAG_STRIP_OFFSETS, {8, 8, 8, 8}); }, 1, CLASS_G8,
             {}, strips_are(1, 100, 1)},
        // More strip offsets than rows: one row per strip.
        Case{"more_offsets_than_rows",
             [](TiffBuilder& b) {
                 replace_longs(grey(b, 8, 1, 2), TAG_STRIP_OFFSETS, {8, 8, 8, 8});
                 b.shorts(TAG_PLANAR_CONFIGURATION, {1});
             },
             1, CLASS_G8, {}, strips_are(2, 1, 0)},
        Case{"fewer_rows_per_strip_one_offset",
             [](TiffBuilder& b) { grey(b, 8, 1, 100).shorts(TAG_ROWS_PER_STRIP, {30}); }, 1, CLASS_G8, {},
             strips_are(1, 100, 1)},
        Case{"more_rows_per_strip", [](TiffBuilder& b) { grey(b, 8, 1, 100).longs(TAG_ROWS_PER_STRIP, {1000}); }, 1,
             CLASS_G8, {}, strips_are(1, 1000, 1)},
        Case{"chunky_single_strip", [](TiffBuilder& b) { grey(b, 8, 1, 2).shorts(TAG_ROWS_PER_STRIP, {2}); }, 1, CLASS_G8,
             {}, strips_are(1, 2, 1)},
        Case{"chunky_rgb_single_strip",
             [](TiffBuilder& b) {
                 grey(b, 8, 2, 2).shorts(TAG_SAMPLES_PER_PIXEL, {3}).shorts(TAG_PLANAR_CONFIGURATION, {1});
                 b.shorts(TAG_ROWS_PER_STRIP, {2});
             },
             1, CLASS_R, {}, strips_are(1, 2, 1)},
        Case{"lzw_single_strip_strict", [](TiffBuilder& b) { grey(b, 8, 1).shorts(TAG_COMPRESSION, {5}); }, 1, CLASS_G8,
             {}, strips_are(1, 2, 0)},
        Case{"lzw_single_strip_lenient", [](TiffBuilder& b) { grey(b, 8, 1).shorts(TAG_COMPRESSION, {5}); }, 0,
             CLASS_G8, {}, strips_are(1, 2, 1)},
        Case{"planes_lenient",
             [](TiffBuilder& b) {
                 replace_longs(grey(b, 8, 2, 2), TAG_STRIP_OFFSETS, {8, 8, 8});
                 b.shorts(TAG_SAMPLES_PER_PIXEL, {3}).shorts(TAG_PLANAR_CONFIGURATION, {2});
             },
             0, CLASS_R, {}, strips_are(3, 2, 0)},
        Case{"planes_strict",
             [](TiffBuilder& b) {
                 replace_longs(grey(b, 8, 2, 2), TAG_STRIP_OFFSETS, {8, 8, 8});
                 b.shorts(TAG_SAMPLES_PER_PIXEL, {3}).shorts(TAG_PLANAR_CONFIGURATION, {2});
             },
             1, CLASS_R, {}, strips_are(3, 2, 0)},
        // One sample a pixel: separate planes are the chunky layout.
        Case{"one_plane",
             [](TiffBuilder& b) { grey(b, 8, 1, 2).shorts(TAG_PLANAR_CONFIGURATION, {2}); }, 1, CLASS_G8, {},
             [](const TiffFile& f) {
                 EXPECT_EQ(f.planar_configuration, 1);
                 EXPECT_EQ(f.strips_per_image, 1);
             }},
        Case{"one_plane_in_strips",
             [](TiffBuilder& b) {
                 replace_longs(grey(b, 8, 1, 100), TAG_STRIP_OFFSETS, {8, 8, 8, 8});
                 b.shorts(TAG_PLANAR_CONFIGURATION, {2}).shorts(TAG_SAMPLES_PER_PIXEL, {1});
             },
             1, CLASS_G8, {}, strips_are(4, 25, 0)},
        Case{"planes_with_surplus_offsets",
             [](TiffBuilder& b) {
                 replace_longs(grey(b, 8, 2, 2), TAG_STRIP_OFFSETS, {8, 8, 8, 8});
                 b.shorts(TAG_SAMPLES_PER_PIXEL, {3}).shorts(TAG_PLANAR_CONFIGURATION, {2});
             },
             0, -1, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

using ClassifyTest = KitFixture;

// Shows where a broken directory is noticed: opening succeeds, and the failure and its single
// message come from classify_image.
TEST_F(ClassifyTest, AnUnreadableDirectoryFailsWithItsOwnMessage) {
    // A bare big-endian header: "MM", the number 42, and a first directory at offset 8. The file
    // is exactly 8 bytes long, so that offset is its end and there is no directory to read.
    TiffHandle file = open_bytes({'M', 'M', 0, 42, 0, 0, 0, 8});
    ASSERT_TRUE(file);
    EXPECT_EQ(classify_image(*file, 1), -1);
    EXPECT_EQ(reports(), std::vector<std::string>{MSG_IFD_STRUCTURE});
    EXPECT_EQ(file->image_class, 0);
}

}  // namespace
