// Cut files through the whole program. Each file is made at test time by
// tiffcp from pictures ImageMagick makes, and rewritten with its directory
// first (dirfirst.py below: the header, the directory and its values, then
// the strips or tiles in their order, each byte for byte; libtiff decodes
// it as it decodes tiffcp's file). It is then cut to a prefix, inside a
// strip or tile, or where one ends so that the next lies past the end of the
// file, and run in every display mode.
//
// Every cut run ends with status 255 and a message naming the first strip
// (or tile) that cannot give its rows. In -m0 and -m1 the screen shows the
// rows of the strips before it exactly as the intact file shows them, and
// every row from its first row on is black: no row comes from another
// strip's data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace {

const char* const DIR_FIRST_PY = R"(
# dirfirst.py IN OUT: OUT is IN (a TIFF of one directory) with its directory
# first. Prints the rows of a strip or tile, the units side by side, the
# planes, whether they are tiles (1) or strips (0), then each unit's offset
# and byte count in OUT, one unit a line.
import struct, sys
b = open(sys.argv[1], 'rb').read()
e = '<' if b[:2] == b'II' else '>'
ifd = struct.unpack(e + 'I', b[4:8])[0]
n = struct.unpack(e + 'H', b[ifd:ifd + 2])[0]
SIZE = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 13: 4}
entries = []
for i in range(n):
    p = ifd + 2 + 12 * i
    tag, typ, count = struct.unpack(e + 'HHI', b[p:p + 8])
    size = SIZE[typ] * count
    at = p + 8 if size <= 4 else struct.unpack(e + 'I', b[p + 8:p + 12])[0]
    entries.append([tag, typ, count, b[at:at + size]])
tags = {t[0]: t for t in entries}
def values(tag, default=None):
    if tag not in tags: return [default]
    t = tags[tag]
    return list(struct.unpack(e + ('H' if t[1] == 3 else 'I') * t[2], t[3]))
tiled = 324 in tags
OFF, CNT = (324, 325) if tiled else (273, 279)
offsets, counts = values(OFF), values(CNT)
width, length = values(256)[0], values(257)[0]
planes = values(277, 1)[0] if values(284, 1)[0] == 2 else 1
if tiled:
    rows, across = values(323)[0], -(-width // values(322)[0])
else:
    rows, across = min(values(278, length)[0], length), 1
# The directory, its values, then the units.
tags[OFF][1] = 4
tags[OFF][3] = bytes(4 * len(offsets))
values_at = 8 + 2 + 12 * n + 4
data_at = values_at + sum((len(t[3]) + 1) & ~1 for t in entries if len(t[3]) > 4)
new_offsets = []
for c in counts:
    new_offsets.append(data_at + sum(counts[:len(new_offsets)]))
tags[OFF][3] = struct.pack(e + 'I' * len(new_offsets), *new_offsets)
out = bytearray(b[:4] + struct.pack(e + 'I', 8) + struct.pack(e + 'H', n))
held = bytearray()
for tag, typ, count, data in entries:
    out += struct.pack(e + 'HHI', tag, typ, count)
    if len(data) <= 4:
        out += data + bytes(4 - len(data))
    else:
        out += struct.pack(e + 'I', values_at + len(held))
        held += data + bytes(len(data) & 1)
out += struct.pack(e + 'I', 0) + held
assert len(out) == data_at
for o, c in zip(offsets, counts):
    out += b[o:o + c]
open(sys.argv[2], 'wb').write(out)
print(rows, across, planes, 1 if tiled else 0)
for o, c in zip(new_offsets, counts):
    print(o, c)
)";

// The pictures: RGB and a bilevel page of it.
const char* const SOURCES =
    "convert -seed 3 -size 331x203 plasma:fractal -depth 8 -type TrueColor -compress none rgb.tif 2>/dev/null"
    " && convert rgb.tif -colorspace gray -threshold 50% -depth 1 bw.tif";

struct Recipe {
    const char* name;
    const char* make;  // out.tif from the sources
};

// clang-format off
const Recipe RECIPES[] = {
    {"none", "tiffcp -c none -r 16 rgb.tif out.tif"},
    {"none_one_strip_direct", "tiffcp -c none -r 1000 rgb.tif out.tif"},
    {"packbits", "tiffcp -c packbits -r 16 rgb.tif out.tif"},
    {"lzw", "tiffcp -c lzw -r 16 rgb.tif out.tif"},
    {"lzw_predictor", "tiffcp -c lzw:2 -r 12 rgb.tif out.tif"},
    {"lzw_one_strip_read_back", "tiffcp -c lzw -r 1000 rgb.tif out.tif"},
    {"lzw_planes", "tiffcp -p separate -c lzw -r 24 rgb.tif out.tif"},
    {"deflate", "tiffcp -c zip:2 -r 16 rgb.tif out.tif"},
    {"jpeg", "tiffcp -c jpeg -r 16 rgb.tif out.tif"},
    {"group4", "tiffcp -c g4 -r 32 bw.tif out.tif"},
    {"group3_2d", "tiffcp -c g3:2d -r 32 bw.tif out.tif"},
    {"group3_1d", "tiffcp -c g3:1d -r 32 bw.tif out.tif"},
    {"tiles_lzw", "tiffcp -c lzw -t -w 64 -l 48 rgb.tif out.tif"},
    {"tiles_deflate", "tiffcp -c zip -t -w 128 -l 32 rgb.tif out.tif"},
    {"tiles_none", "tiffcp -c none -t -w 48 -l 64 rgb.tif out.tif"},
    {"tiles_jpeg", "tiffcp -c jpeg -t -w 64 -l 64 rgb.tif out.tif"},
    {"tiles_group4", "tiffcp -c g4 -t -w 128 -l 48 bw.tif out.tif"},
    // Strips and bands too large for memory, through the temporary strip file.
    {"none_read_back", "tiffcp -c none -r 120 rgb.tif out.tif"},
    {"deflate_read_back", "tiffcp -c zip -r 120 rgb.tif out.tif"},
    {"jpeg_read_back", "tiffcp -c jpeg -r 128 rgb.tif out.tif"},
    {"tiles_lzw_read_back", "tiffcp -c lzw:2 -t -w 256 -l 128 rgb.tif out.tif"},
};
// clang-format on

struct Unit {
    uint64_t offset, count;
};

struct Layout {
    uint32_t rows = 0, across = 0, planes = 0;
    bool tiles = false;
    std::vector<Unit> units;  // in the file's order, which is the table's
};

Layout read_layout(const std::string& text) {
    std::istringstream in(text);
    Layout l;
    int tiles = 0;
    in >> l.rows >> l.across >> l.planes >> tiles;
    l.tiles = tiles != 0;
    for (Unit u; in >> u.offset >> u.count;) l.units.push_back(u);
    return l;
}

// The first unit, in the order a load takes them (by band, then by plane
// and across), that a file of `size` bytes does not hold whole, and its band.
struct FirstCut {
    size_t unit = 0;
    uint32_t band = 0;
};
FirstCut first_cut(const Layout& l, uint64_t size) {
    const size_t per_plane = l.units.size() / l.planes;
    const uint32_t bands = static_cast<uint32_t>(per_plane / l.across);
    for (uint32_t b = 0; b < bands; ++b) {
        for (uint32_t p = 0; p < l.planes; ++p) {
            for (uint32_t c = 0; c < l.across; ++c) {
                const size_t u = p * per_plane + size_t{b} * l.across + c;
                if (l.units[u].offset + l.units[u].count > size) return {u, b};
            }
        }
    }
    ADD_FAILURE() << "the cut leaves every unit whole";
    return {};
}

// The prefixes to cut at: halfway through the first unit, halfway through
// the unit a third of the way down the file, and where the unit two thirds
// down ends (the next one then lies past the end of the file); for a file
// of one unit, halfway through it and nine tenths of the way. (Not inside
// the last unit: the part of it that holds rows of the image may be all
// there.)
std::vector<uint64_t> cut_lengths(const Layout& l) {
    const size_t n = l.units.size();
    auto inside = [&](size_t u) { return l.units[u].offset + l.units[u].count / 2; };
    if (n == 1) return {inside(0), l.units[0].offset + l.units[0].count * 9 / 10};
    const Unit& ending = l.units[std::min(n - 2, 2 * n / 3)];
    return {inside(0), inside(n / 3), ending.offset + ending.count};
}

struct Shown {
    CommandResult run;
    RgbImage screen;
};

Shown show(const TempDir& dir, const std::string& mode, const std::string& file) {
    const std::string snapshot = dir.file("shot.png");
    std::remove(snapshot.c_str());
    Shown s;
    s.run = run_kestrel({mode, "-nc", file}, {}, {"KESTREL_SNAPSHOT=" + snapshot, "TIFF_TEMP=" + dir.path()},
                        dir.path());
    if (file_exists(snapshot)) s.screen = decode_with_imagemagick(snapshot);
    return s;
}

bool no_strip_file_left(const TempDir& dir) {
    return run_shell("ls " + dir.path() + " | grep -q '^STRIPIMG'").status != 0;
}

// Whether the text names the unit: "strip 7" or "Strip 7", "tile 7" or
// "Tile 7", not followed by another digit.
bool names_unit(std::string text, const std::string& kind, size_t number) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string name = kind + " " + std::to_string(number);
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const size_t after = at + name.size();
        if (after == text.size() || !std::isdigit(static_cast<unsigned char>(text[after]))) return true;
    }
    return false;
}

class CutFiles : public ::testing::TestWithParam<Recipe> {};

TEST_P(CutFiles, StopAtTheCutStripWithAMessage) {
    for (const char* tool : {"convert", "tiffcp", "tiff2rgba"}) require_tool(tool);
    const Recipe& r = GetParam();
    TempDir dir;
    write_text(dir.file("dirfirst.py"), DIR_FIRST_PY);
    const CommandResult made = run_shell("cd " + dir.path() + " && " + SOURCES + " && " + r.make +
                                         " && /usr/bin/python3 dirfirst.py out.tif first.tif");
    ASSERT_EQ(made.status, 0) << made.err;
    const Layout layout = read_layout(made.out);
    ASSERT_GT(layout.units.size(), 0u);
    ASSERT_EQ(layout.units.size() % (size_t{layout.planes} * layout.across), 0u);
    // The file rewritten is the file libtiff decodes.
    const RgbImage ours = decode_with_libtiff(dir.file("first.tif"));
    const RgbImage theirs = decode_with_libtiff(dir.file("out.tif"));
    ASSERT_EQ(ours.width, 331);
    ASSERT_TRUE(ours.rgb == theirs.rgb);
    const std::vector<uint8_t> file = read_file(dir.file("first.tif"));
    ASSERT_EQ(file.size(), layout.units.back().offset + layout.units.back().count);

    const char* const kind = layout.tiles ? "tile" : "strip";
    std::vector<RgbImage> intact;
    for (const char* mode : {"-m0", "-m1"}) {
        const Shown s = show(dir, mode, dir.file("first.tif"));
        ASSERT_EQ(s.run.status, 0) << mode << s.run.err;
        ASSERT_EQ(s.screen.width, 640);
        ASSERT_EQ(s.screen.height, 400);
        intact.push_back(s.screen);
    }
    for (uint64_t length : cut_lengths(layout)) {
        const FirstCut cut = first_cut(layout, length);
        SCOPED_TRACE("cut to " + std::to_string(length) + " bytes: " + kind + " " + std::to_string(cut.unit) +
                     ", rows from " + std::to_string(cut.band * layout.rows));
        write_file(dir.file("cut.tif"), std::vector<uint8_t>(file.begin(), file.begin() + length));
        for (const char* mode : {"-m0", "-m1", "-m2"}) {
            SCOPED_TRACE(mode);
            const Shown s = show(dir, mode, dir.file("cut.tif"));
            EXPECT_EQ(s.run.status, 255);
            EXPECT_NE(s.run.err.find("(ORTOLAN v1.29.1) "), std::string::npos) << s.run.err;
            EXPECT_TRUE(names_unit(s.run.err, kind, cut.unit)) << s.run.err;
            EXPECT_TRUE(no_strip_file_left(dir));
            if (std::string(mode) == "-m2") continue;
            const RgbImage& whole = intact[mode[2] - '0'];
            ASSERT_EQ(s.screen.width, 640);
            ASSERT_EQ(s.screen.height, 400);
            const size_t row_bytes = 640 * 3;
            const size_t drawn = std::min<size_t>(400, size_t{cut.band} * layout.rows) * row_bytes;
            EXPECT_TRUE(std::equal(s.screen.rgb.begin(), s.screen.rgb.begin() + static_cast<long>(drawn),
                                   whole.rgb.begin()))
                << "the rows before the cut strip differ from the intact file's";
            const auto lit = std::find_if(s.screen.rgb.begin() + static_cast<long>(drawn), s.screen.rgb.end(),
                                          [](uint8_t v) { return v != 0; });
            EXPECT_TRUE(lit == s.screen.rgb.end())
                << "screen row " << (lit - s.screen.rgb.begin()) / static_cast<long>(row_bytes)
                << " is drawn, below the rows before the cut";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CutFiles, ::testing::ValuesIn(RECIPES),
                         [](const ::testing::TestParamInfo<Recipe>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
