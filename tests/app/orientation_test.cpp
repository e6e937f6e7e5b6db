// The Orientation tag through the whole display: a file stored with
// Orientation N is shown as the same picture stored upright, as
// ImageMagick's -auto-orient writes it, in every mode (the two-pass
// mode's palette included). Pictures smaller and larger than the screen,
// and pixels that are not square (whose resolutions ImageMagick leaves
// as they were: the upright file of a picture on its side gets them
// swapped here). And -i1's line for each value.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace {

struct Recipe {
    const char* name;
    const char* make;  // shell: writes in.tif, the picture as stored
    bool swap_resolution;
};

// Flat patches of many colours, fewer than the two-pass mode can take, in
// a grid that is not symmetric in either direction: which colours the
// palette keeps depends on where the weighted regions fall.
#define PATCHES(size)                                           \
    "convert -size 10x5 xc: -seed 4 +noise Random -scale " size \
    "! -depth 8 -type TrueColor t.tif "                         \
    "&& tiffcp -c none t.tif in.tif"

// clang-format off
const Recipe RECIPES[] = {
    {"smaller", PATCHES("300x180"), false},
    {"larger_lzw_strips", PATCHES("1000x700") " && tiffcp -c lzw:2 -r 7 in.tif x.tif && mv x.tif in.tif", false},
    {"tall_tiles", PATCHES("420x900") " && tiffcp -t -c zip -w 64 -l 32 in.tif x.tif && mv x.tif in.tif", false},
    {"wide_pixels", PATCHES("360x200") " && tiffset -s 282 200 in.tif && tiffset -s 283 100 in.tif "
                    "&& tiffset -s 296 2 in.tif", true},
    {"tall_pixels_larger", PATCHES("900x600") " && tiffset -s 282 100 in.tif && tiffset -s 283 160 in.tif "
                           "&& tiffset -s 296 2 in.tif", true},
    // Colours through the RGB row rather than straight from the decoded row.
    {"palette", "convert -size 10x5 xc: -seed 4 +noise Random -scale 320x240! -type Palette -depth 8 in.tif", false},
    {"fax", "convert -size 500x300 plasma:fractal -seed 9 -colorspace gray -threshold 50% -depth 1 "
            "-type Bilevel t.tif && tiffcp -c g4 t.tif in.tif", false},
};
// clang-format on

struct Case {
    Recipe recipe;
    int orientation;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.recipe.name << " " << c.orientation; }

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const Recipe& r : RECIPES) {
        for (int o = 1; o <= 8; ++o) all.push_back({r, o});
    }
    return all;
}

class OrientationOnScreen : public ::testing::TestWithParam<Case> {};

TEST_P(OrientationOnScreen, LikeTheSamePictureStoredUpright) {
    require_tool("convert");
    require_tool("tiffcp");
    require_tool("tiffset");
    const Case& c = GetParam();
    const std::string o = std::to_string(c.orientation);
    TempDir dir;
    std::string script = std::string(c.recipe.make) + " && cp in.tif tagged.tif && tiffset -s 274 " + o +
                         " tagged.tif && convert tagged.tif -auto-orient +repage -compress none upright.tif";
    if (c.recipe.swap_resolution && c.orientation >= 5) {
        script +=
            " && x=$(tiffinfo in.tif | sed -n 's/.*Resolution: \\([0-9.]*\\), \\([0-9.]*\\).*/\\2 \\1/p')"
            " && set -- $x && tiffset -s 282 $1 upright.tif && tiffset -s 283 $2 upright.tif";
    }
    CommandResult made = run_shell("cd " + dir.path() + " && " + script);
    ASSERT_EQ(made.status, 0) << made.err;

    for (const char* mode : {"-m0", "-m1", "-m2"}) {
        std::vector<std::vector<uint8_t>> shots;
        std::vector<std::string> outs;
        for (const char* name : {"tagged.tif", "upright.tif"}) {
            const std::string shot = dir.file(std::string(mode) + name + ".png");
            CommandResult r =
                run_kestrel({mode, dir.file(name)}, {}, {"KESTREL_SNAPSHOT=" + shot, "TMPDIR=" + dir.path()});
            ASSERT_EQ(r.status, 0) << c.recipe.name << " " << mode << " " << name << "\n" << r.out << r.err;
            shots.push_back(read_file(shot));
            outs.push_back(r.out);
        }
        ASSERT_FALSE(shots[0].empty()) << mode << ": no picture";
        EXPECT_TRUE(shots[0] == shots[1]) << mode;
        // The two-pass palette traces, when any, are the same too.
        EXPECT_EQ(outs[0], outs[1]) << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, OrientationOnScreen, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.recipe.name) + "_" +
                                    std::to_string(info.param.orientation);
                         });

// The directory entries of a file's first directory, read in its byte order.
struct Entries {
    std::vector<uint8_t> bytes;
    bool big = false;
    uint32_t u16(size_t at) const {
        return big ? uint32_t{bytes[at]} << 8 | bytes[at + 1] : uint32_t{bytes[at + 1]} << 8 | bytes[at];
    }
    uint32_t u32(size_t at) const { return big ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at); }
    // The position of the entry of a tag, or 0.
    size_t find(uint16_t tag) const {
        const size_t directory = u32(4);
        if (directory + 2 > bytes.size()) return 0;
        for (size_t k = 0, n = u16(directory); k < n; ++k) {
            const size_t at = directory + 2 + 12 * k;
            if (at + 12 <= bytes.size() && u16(at) == tag) return at;
        }
        return 0;
    }
};

Entries read_entries(const std::string& path) {
    Entries e;
    e.bytes = read_file(path);
    e.big = !e.bytes.empty() && e.bytes[0] == 'M';
    return e;
}

// Rewrites the value of the Orientation entry of a file tiffset gave one.
void patch_orientation(const std::string& path, uint16_t value) {
    Entries e = read_entries(path);
    const size_t at = e.find(274);
    ASSERT_NE(at, 0u) << "no Orientation entry in " << path;
    ASSERT_EQ(e.u16(at + 2), 3u);  // SHORT
    e.bytes[at + 8 + (e.big ? 0 : 1)] = static_cast<uint8_t>(value >> 8);
    e.bytes[at + 8 + (e.big ? 1 : 0)] = static_cast<uint8_t>(value & 0xFF);
    write_file(path, e.bytes);
}

// Spoils LZW strip k (of LONG offsets) with codes the table does not hold yet.
void spoil_strip(const std::string& path, uint32_t k) {
    Entries e = read_entries(path);
    const size_t at = e.find(273);
    ASSERT_NE(at, 0u);
    ASSERT_EQ(e.u16(at + 2), 4u);  // LONG
    ASSERT_GT(e.u32(at + 4), k);
    const size_t strip = e.u32(e.u32(at + 8) + 4 * k);
    ASSERT_LE(strip + 10, e.bytes.size());
    for (size_t i = 2; i < 10; ++i) e.bytes[strip + i] = 0xFF;
    write_file(path, e.bytes);
}

// A load that stops at a damaged strip: of a picture whose rows are
// gathered, what came in is drawn as the whole file would draw it and the
// rest is left black. Rows that come from the bottom up (4) fill screen
// rows from the bottom; rows that are screen columns (6) fill the columns
// from the right.
TEST(Orientation, LoadStoppedByADamagedStripShowsWhatCameIn) {
    require_tool("convert");
    require_tool("tiffcp");
    require_tool("tiffset");
    TempDir dir;
    // One screen row a source row, and a reduced picture (1.75 source rows
    // a screen row) whose damaged strip (75 rows in) begins within a screen row.
    CommandResult made = run_shell("cd " + dir.path() + " && " + PATCHES("300x180") +
                                   " && tiffcp -c lzw -r 6 in.tif small.tif && " + PATCHES("1000x700") +
                                   " && tiffcp -c lzw -r 5 in.tif large.tif");
    ASSERT_EQ(made.status, 0) << made.err;
    struct Damage {
        const char* picture;
        int orientation;
        uint32_t strip;
    };
    const Damage cases[] = {{"small", 4, 12}, {"small", 6, 12}, {"large", 4, 15}, {"large", 6, 15}};
    for (const auto& [picture, o, strip] : cases) {
        SCOPED_TRACE(picture);
        const std::string whole = dir.file("whole" + std::to_string(o) + ".tif");
        const std::string cut = dir.file("cut" + std::to_string(o) + ".tif");
        ASSERT_EQ(
            run_shell("cp " + dir.file(std::string(picture) + ".tif") + " " + whole + " && tiffset -s 274 " +
                      std::to_string(o) + " " + whole + " && cp " + whole + " " + cut)
                .status,
            0);
        spoil_strip(cut, strip);
        for (const char* mode : {"-m0", "-m1"}) {
            const std::string a = dir.file("a.png"), b = dir.file("b.png");
            CommandResult r = run_kestrel({mode, whole}, {}, {"KESTREL_SNAPSHOT=" + a});
            ASSERT_EQ(r.status, 0) << r.err;
            r = run_kestrel({mode, cut}, {}, {"KESTREL_SNAPSHOT=" + b});
            EXPECT_EQ(r.status, 255) << o << " " << mode;
            EXPECT_NE(r.err.find("Strip " + std::to_string(strip)), std::string::npos) << r.err;
            const RgbImage full = decode_with_imagemagick(a), part = decode_with_imagemagick(b);
            ASSERT_EQ(full.width, 640);
            ASSERT_EQ(part.width, 640);
            ASSERT_EQ(full.height, part.height);
            // Each screen line (a row for 4, a column for 6) is the whole
            // picture's or black; the drawn ones end at the picture's last.
            const bool columns = o == 6;
            const int lines = columns ? full.width : full.height, along = columns ? full.height : full.width;
            auto at = [&](const RgbImage& im, int line, int i, int c) {
                const int x = columns ? line : i, y = columns ? i : line;
                return im.rgb[3 * (static_cast<size_t>(y) * im.width + x) + c];
            };
            int drawn = 0, missing = 0, last_painted = -1, first_drawn = -1;
            for (int line = 0; line < lines; ++line) {
                bool same = true, black = true, painted = false;
                for (int i = 0; i < along; ++i) {
                    for (int c = 0; c < 3; ++c) {
                        same = same && at(full, line, i, c) == at(part, line, i, c);
                        black = black && at(part, line, i, c) == 0;
                        painted = painted || at(full, line, i, c) != 0;
                    }
                }
                ASSERT_TRUE(same || black) << o << " " << mode << " line " << line;
                if (!painted) continue;
                last_painted = line;
                if (same && !black) {
                    ++drawn;
                    if (first_drawn < 0) first_drawn = line;
                } else {
                    ++missing;
                    EXPECT_LT(first_drawn, 0)
                        << o << " " << mode << " line " << line << ": a gap in what was drawn";
                }
            }
            EXPECT_GT(drawn, 0) << o << " " << mode;
            EXPECT_GT(missing, 0) << o << " " << mode;
            EXPECT_GE(first_drawn, 0);
            EXPECT_TRUE(last_painted >= 0 && first_drawn + drawn - 1 == last_painted) << o << " " << mode;
        }
    }
}

// Values outside 1..8, and no tag at all, draw the picture as stored.
TEST(Orientation, InvalidOrAbsentDrawsAsStored) {
    require_tool("convert");
    require_tool("tiffset");
    TempDir dir;
    CommandResult made =
        run_shell("cd " + dir.path() + " && " + PATCHES("200x150") +
                  " && tiffset -s 274 1 in.tif && cp in.tif none.tif && tiffset -u 274 none.tif");
    ASSERT_EQ(made.status, 0) << made.err;
    std::vector<std::string> names{"none.tif"};
    for (uint16_t value : {0, 9, 0xFFFF}) {
        const std::string name = "bad" + std::to_string(value) + ".tif";
        ASSERT_EQ(run_shell("cp " + dir.file("in.tif") + " " + dir.file(name)).status, 0);
        patch_orientation(dir.file(name), value);
        names.push_back(name);
    }
    for (const char* mode : {"-m0", "-m1", "-m2"}) {
        auto shot_of = [&](const std::string& name) {
            const std::string shot = dir.file(std::string(mode) + name + ".png");
            CommandResult r = run_kestrel({mode, dir.file(name)}, {}, {"KESTREL_SNAPSHOT=" + shot});
            EXPECT_EQ(r.status, 0) << mode << " " << name << "\n" << r.err;
            return read_file(shot);
        };
        const std::vector<uint8_t> upright = shot_of("in.tif");
        ASSERT_FALSE(upright.empty());
        for (const std::string& name : names) EXPECT_TRUE(shot_of(name) == upright) << mode << " " << name;
    }
}

// -i1 names the value the file holds, after the resolution; no tag, no line.
TEST(Orientation, ReportLine) {
    require_tool("convert");
    require_tool("tiffset");
    TempDir dir;
    CommandResult made = run_shell(
        "cd " + dir.path() +
        " && convert -size 30x20 gradient:red-blue -depth 8 -units PixelsPerInch -density 72 in.tif");
    ASSERT_EQ(made.status, 0) << made.err;
    const char* names[] = {"row 0 top, column 0 left",     "row 0 top, column 0 right",
                           "row 0 bottom, column 0 right", "row 0 bottom, column 0 left",
                           "row 0 left, column 0 top",     "row 0 right, column 0 top",
                           "row 0 right, column 0 bottom", "row 0 left, column 0 bottom"};
    struct Expect {
        std::string setup;
        std::string line;  // empty: no orientation line
    };
    std::vector<Expect> table;
    for (int o = 1; o <= 8; ++o)
        table.push_back({"tiffset -s 274 " + std::to_string(o) + " t.tif",
                         "画像方向   : " + std::to_string(o) + " (" + names[o - 1] + ")\n"});
    table.push_back({"tiffset -u 274 t.tif", ""});
    table.push_back({"PATCH 0", "画像方向   : 0 (unknown, drawn as 1)\n"});
    table.push_back({"PATCH 77", "画像方向   : 77 (unknown, drawn as 1)\n"});
    for (const Expect& e : table) {
        ASSERT_EQ(run_shell("cd " + dir.path() + " && cp in.tif t.tif && tiffset -s 274 1 t.tif").status, 0);
        if (e.setup.rfind("PATCH ", 0) == 0) {
            patch_orientation(dir.file("t.tif"), static_cast<uint16_t>(std::stoi(e.setup.substr(6))));
        } else {
            ASSERT_EQ(run_shell("cd " + dir.path() + " && " + e.setup).status, 0) << e.setup;
        }
        CommandResult r = run_kestrel({"-i1", "t.tif"}, {}, {}, dir.path());
        ASSERT_EQ(r.status, 0) << e.setup << "\n" << r.err;
        if (e.line.empty()) {
            EXPECT_EQ(r.out.find("画像方向"), std::string::npos) << e.setup << "\n" << r.out;
            continue;
        }
        // After the resolution lines.
        EXPECT_NE(r.out.find("       Y   :  72.00 DotPerInch\n" + e.line), std::string::npos)
            << e.setup << "\n"
            << r.out;
        // Level 0 says nothing of it.
        r = run_kestrel({"-i0", "t.tif"}, {}, {}, dir.path());
        EXPECT_EQ(r.out.find("画像方向"), std::string::npos) << r.out;
    }
    // The English text.
    CommandResult r =
        run_kestrel({"-i1", "t.tif"}, {}, {"LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8"}, dir.path());
    EXPECT_NE(r.out.find("Orientation: 77 (unknown, drawn as 1)\n"), std::string::npos) << r.out;
}

}  // namespace
