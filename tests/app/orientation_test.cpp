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

// Rewrites the value of the Orientation entry of a file tiffset gave one.
void patch_orientation(const std::string& path, uint16_t value) {
    std::vector<uint8_t> bytes = read_file(path);
    ASSERT_GE(bytes.size(), 8u);
    const bool big = bytes[0] == 'M';
    auto u16 = [&](size_t at) {
        return static_cast<uint16_t>(big ? bytes[at] << 8 | bytes[at + 1] : bytes[at + 1] << 8 | bytes[at]);
    };
    auto u32 = [&](size_t at) {
        return big ? uint32_t{u16(at)} << 16 | u16(at + 2) : uint32_t{u16(at + 2)} << 16 | u16(at);
    };
    const size_t directory = u32(4);
    ASSERT_LE(directory + 2, bytes.size());
    const uint16_t entries = u16(directory);
    for (size_t k = 0; k < entries; ++k) {
        const size_t at = directory + 2 + 12 * k;
        ASSERT_LE(at + 12, bytes.size());
        if (u16(at) != 274) continue;
        ASSERT_EQ(u16(at + 2), 3);  // SHORT
        bytes[at + 8 + (big ? 0 : 1)] = static_cast<uint8_t>(value >> 8);
        bytes[at + 8 + (big ? 1 : 0)] = static_cast<uint8_t>(value & 0xFF);
        write_file(path, bytes);
        return;
    }
    FAIL() << "no Orientation entry in " << path;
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
