// The sample kinds beyond 16-bit integers and 32/64-bit floating point, end
// to end: 32-bit integers, half and 24-bit floating point, MinSampleValue and
// MaxSampleValue on 9- to 16-bit samples, and KESTREL_RANGE=auto. Each file
// is made by ImageMagick, Pillow or tiffcp (or, for what nothing here
// writes, built by the test from sample bit patterns); its samples as
// libtiff decodes them are reduced to 8 bits by a Python script (below) as
// the README's rules say, written as an 8-bit file of the same kind, and
// both files are shown in every mode: the screens must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.hpp"
#include "tests/support/tiff_builder.hpp"

namespace {

constexpr int WIDTH = 150, HEIGHT = 90;

// A picture with gradients, hard edges and noise.
RgbImage make_picture() {
    RgbImage image;
    image.width = WIDTH;
    image.height = HEIGHT;
    image.rgb.resize(size_t(WIDTH) * HEIGHT * 3);
    uint32_t seed = 4242;
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = int((seed >> 16) & 15) - 8;
            uint8_t* p = &image.rgb[(size_t(y) * WIDTH + x) * 3];
            p[0] = uint8_t(std::clamp(255 * x / (WIDTH - 1) + noise, 0, 255));
            p[1] = uint8_t(std::clamp(255 * y / (HEIGHT - 1) + noise, 0, 255));
            p[2] = uint8_t(((x / 8 + y / 8) % 2) ? 220 : 30);
        }
    }
    return image;
}

// The values of a tiffdump line ("Tag (n) TYPE (t) count<v ...>") as text;
// empty when the tag is absent.
std::vector<std::string> tag_values(const std::string& dump, int tag) {
    std::istringstream lines(dump);
    std::string line;
    const std::string key = "(" + std::to_string(tag) + ")";
    while (std::getline(lines, line)) {
        const size_t at = line.find(key);
        if (at == std::string::npos || line.find('<', at) == std::string::npos) continue;
        std::string inside = line.substr(line.find('<', at) + 1);
        inside = inside.substr(0, inside.find('>'));
        std::istringstream words(inside);
        std::vector<std::string> values;
        for (std::string w; words >> w;) values.push_back(w);
        return values;
    }
    return {};
}

long tag_number(const std::string& dump, int tag, long absent) {
    const std::vector<std::string> v = tag_values(dump, tag);
    return v.empty() ? absent : std::stol(v[0]);
}

std::string joined(const std::vector<std::string>& values) {
    if (values.empty()) return "-";
    std::string s;
    for (const std::string& v : values) s += (s.empty() ? "" : ",") + v;
    return s;
}

// The decoded bytes of a file in strips, samples in strips one after the
// other, as libtiff hands them out (whole-byte samples in the machine's
// order, other sizes as the packed bit stream).
std::vector<uint8_t> libtiff_samples(const std::string& path) {
    CommandResult r = run_program({"tiffinfo", "-d", path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> bytes;
    std::istringstream lines(r.out);
    std::string line;
    bool in_data = false;
    while (std::getline(lines, line)) {
        if (line.rfind("Strip ", 0) == 0) {
            in_data = true;
            continue;
        }
        if (!in_data || line.empty() || line[0] != ' ') continue;
        std::istringstream hex(line);
        std::string byte;
        while (hex >> byte) bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    return bytes;
}

// reduce.py RAW OUT W H SPP COLOUR KIND BITS AUTO MINS MAXS SMINS SMAXS
//
// RAW holds W x H x SPP samples of KIND (u, s or f) and BITS, in the
// machine's order (packed, rows whole bytes, for sizes that are not whole
// bytes); OUT gets their 8-bit reductions. MINS and MAXS are the
// MinSampleValue and MaxSampleValue values, SMINS and SMAXS the
// SMinSampleValue and SMaxSampleValue values (comma lists, "-" for none).
const char* REDUCE = R"(
import math, struct, sys
raw, out = sys.argv[1], sys.argv[2]
w, h, spp, colour = (int(a) for a in sys.argv[3:7])
kind, bits, auto = sys.argv[7], int(sys.argv[8]), sys.argv[9] == '1'
def numbers(a): return [] if a == '-' else [float(v) for v in a.split(',')]
mins, maxs, smins, smaxs = (numbers(a) for a in sys.argv[10:14])
data = open(raw, 'rb').read()
n = w * h * spp
if bits % 8 == 0:
    code = {('u', 16): 'H', ('s', 16): 'h', ('f', 16): 'e', ('u', 32): 'I', ('s', 32): 'i',
            ('f', 32): 'f', ('f', 64): 'd'}[(kind, bits)]
    v = list(struct.unpack('=%d%s' % (n, code), data[:n * bits // 8]))
else:
    row_bytes = (w * spp * bits + 7) // 8
    v = []
    for y in range(h):
        row = int.from_bytes(data[y * row_bytes:(y + 1) * row_bytes], 'big')
        total = row_bytes * 8
        for k in range(w * spp):
            s = (row >> (total - (k + 1) * bits)) & ((1 << bits) - 1)
            if kind == 's' and s >= 1 << (bits - 1): s -= 1 << bits
            v.append(s)
is_colour = [k % spp < colour for k in range(n)]
levels = []
if kind == 'f':
    finite = lambda a: not math.isnan(a) and not math.isinf(a)
    lo = min([a for a in smins if finite(a)], default=math.nan)
    hi = max([a for a in smaxs if finite(a)], default=math.nan)
    if not (finite(lo) and finite(hi)):
        seen = [a for a in v if finite(a)]
        if not finite(lo): lo = min(seen, default=0.0)
        if not finite(hi): hi = max(seen, default=0.0)
    scale = 255.0 / (hi - lo) if hi > lo else 0.0
    if not finite(scale): scale = 0.0
    for a in v:
        t = (a - lo) * scale + 0.5
        t = t if t >= 0.0 else 0.0
        t = t if t <= 255.0 else 255.0
        levels.append(int(t))
else:
    full = (1 << bits) - 1
    u = [a + (1 << (bits - 1)) if kind == 's' else a for a in v]
    ranged = False
    if auto:
        seen = [a for a, c in zip(u, is_colour) if c]
        lo, hi = min(seen), max(seen)
        ranged = True
    elif kind == 'u' and bits <= 16 and (mins or maxs):
        clamp = lambda a: min(max(a, 0), full)
        lo = int(clamp(min(mins[:colour]))) if mins else 0
        hi = int(clamp(max(maxs[:colour]))) if maxs and max(maxs[:colour]) != 0 else full
        ranged = True
    if ranged and (lo >= hi or (lo == 0 and hi == full)): ranged = False
    for a, c in zip(u, is_colour):
        if ranged and c:
            span = hi - lo
            d = min(max(a - lo, 0), span)
            levels.append((d * 510 + span) // (2 * span))
        else:
            levels.append(a >> (bits - 8))
open(out, 'wb').write(bytes(levels))
)";

// build.py KIND ORDER W H SPP FORM SAMPLES VALUES
//
// Samples of half (KIND h) or 24-bit (KIND t) floating point from bit
// patterns: SAMPLES gets them in the file's byte ORDER (le or be), VALUES
// their values as doubles in the machine's order, the half ones decoded by
// Python's own half conversion. FORM: plain (finite values in a few
// octaves), special (with infinities, NaN, subnormals, zeros, negative
// values), nan (every sample NaN).
const char* BUILD = R"(
import math, struct, sys
kind, order = sys.argv[1], sys.argv[2]
w, h, spp = (int(a) for a in sys.argv[3:6])
form = sys.argv[6]
exp_bits, frac_bits = (5, 10) if kind == 'h' else (7, 16)
bias, size = (1 << (exp_bits - 1)) - 1, 2 if kind == 'h' else 3
top = (1 << exp_bits) - 1
def pattern(x, y, c):
    e = bias - 2 + ((x * 3 + c * 20 + y) // 37) % 5
    f = ((x * 37 + y * 11 + c * 101) * 2654435761 >> 7) & ((1 << frac_bits) - 1)
    s = 0
    if form == 'nan': return (top << frac_bits) | 1 | (c << 3)
    if form == 'special':
        k = x * 7 + y * 3 + c
        if k % 53 == 0: return ((k // 53) % 2 << (exp_bits + frac_bits)) | (top << frac_bits)
        if k % 61 == 0: return (top << frac_bits) | (1 << (frac_bits - 1))
        if k % 67 == 0: e = 0
        if k % 71 == 0: e, f = 0, 0
        if (x + 2 * y + c) % 5 == 0: s = 1
    return (s << (exp_bits + frac_bits)) | (e << frac_bits) | f
def value(b):
    if kind == 'h': return struct.unpack('<e', struct.pack('<H', b))[0]
    s = -1.0 if b >> 23 else 1.0
    e, f = (b >> 16) & 0x7F, b & 0xFFFF
    if e == 0x7F: return s * math.inf if f == 0 else math.nan
    if e == 0: return s * f * 2.0 ** (-62 - 16)
    return s * (1 + f / 65536.0) * 2.0 ** (e - 63)
samples, values = bytearray(), []
for y in range(h):
    for x in range(w):
        for c in range(spp):
            b = pattern(x, y, c)
            samples += b.to_bytes(size, 'little' if order == 'le' else 'big')
            values.append(value(b))
open(sys.argv[7], 'wb').write(samples)
open(sys.argv[8], 'wb').write(struct.pack('=%dd' % len(values), *values))
)";

// Writes the 8-bit reference of the file dumped (its photometric
// interpretation, samples and extra samples) holding `reduced`, as ref.tif.
void write_reference(const TempDir& dir, const std::string& dump, const std::vector<uint8_t>& reduced) {
    const int spp = int(tag_number(dump, 277, 1));
    ASSERT_EQ(reduced.size(), size_t(WIDTH) * HEIGHT * spp);
    TiffBuilder b;
    b.image = reduced;
    b.shorts(256, {uint32_t(WIDTH)}).shorts(257, {uint32_t(HEIGHT)});
    b.shorts(258, std::vector<uint32_t>(spp, 8)).shorts(259, {1});
    b.shorts(262, {uint32_t(tag_number(dump, 262, 1))}).longs(273, {b.image_offset()});
    b.shorts(277, {uint32_t(spp)}).shorts(278, {uint32_t(HEIGHT)}).longs(279, {uint32_t(reduced.size())});
    const long extra = tag_number(dump, 338, -1);
    if (extra >= 0) b.shorts(338, {uint32_t(extra)});
    write_file(dir.file("ref.tif"), b.build());
}

// Reduces the samples in RAW (KIND and BITS; the tags from out.tif's dump)
// and expects out.tif to be drawn as the 8-bit file of the reductions.
void expect_drawn_as_reduced(const TempDir& dir, const std::string& label, const std::string& raw, char kind,
                             int bits, bool automatic) {
    const std::string dump = run_program({"tiffdump", dir.file("out.tif")}).out;
    const int spp = int(tag_number(dump, 277, 1));
    const long photometric = tag_number(dump, 262, 1);
    const long extra = tag_number(dump, 338, -1);
    const int colour = extra >= 0 ? spp - 1 : photometric == 2 ? 3 : 1;
    write_text(dir.file("reduce.py"), REDUCE);
    const std::string command = "/usr/bin/python3 reduce.py " + raw + " reduced.raw " +
                                std::to_string(WIDTH) + " " + std::to_string(HEIGHT) + " " +
                                std::to_string(spp) + " " + std::to_string(colour) + " " + kind + " " +
                                std::to_string(bits) + " " + (automatic ? "1" : "0") + " " +
                                joined(tag_values(dump, 280)) + " " + joined(tag_values(dump, 281)) + " " +
                                joined(tag_values(dump, 340)) + " " + joined(tag_values(dump, 341));
    CommandResult reduced = run_shell("cd " + dir.path() + " && " + command);
    ASSERT_EQ(reduced.status, 0) << reduced.err;
    write_reference(dir, dump, read_file(dir.file("reduced.raw")));
    std::vector<std::string> env;
    if (automatic) env.push_back("KESTREL_RANGE=auto");
    expect_same_screens(dir, "ref.tif", "out.tif", label, env);
}

struct Recipe {
    const char* name;
    // Shell, from in.ppm (and the scripts) to out.tif; it may leave the same
    // samples in interleaved strips as oracle.tif, else libtiff's copy of
    // out.tif in strips is the oracle.
    const char* make;
    bool automatic;  // KESTREL_RANGE=auto
};

// Pillow: 32-bit signed grey ("I") spanning most of its range; 16-bit grey
// ("I;16", "I;16B") using 0..4095, optionally with MinSampleValue and
// MaxSampleValue (argv: out, mode, min, max).
const char* PILLOW = R"(
import struct, sys
from PIL import Image, TiffImagePlugin
im = Image.open('in.ppm').convert('L')
px = list(im.getdata())
mode = sys.argv[2]
if mode == 'I':
    vals = [(p - 128) * 16000000 + (i * 7919) % 999983 for i, p in enumerate(px)]
    out = Image.frombytes('I', im.size, struct.pack('<%di' % len(vals), *vals))
else:
    vals = [p * 16 + (i * 13) % 16 for i, p in enumerate(px)]
    out = Image.new(mode, im.size)
    out.putdata(vals)
info = TiffImagePlugin.ImageFileDirectory_v2()
if len(sys.argv) > 3:
    info[280], info[281] = int(sys.argv[3]), int(sys.argv[4])
    info.tagtype[280] = info.tagtype[281] = 3
out.save(sys.argv[1], tiffinfo=info)
)";

// RGB of 16-bit samples using 0..4095, with MinSampleValue and
// MaxSampleValue one a sample (argv: out, le or be, the three minimums, the
// three maximums), written here: Pillow writes no 16-bit RGB.
const char* RGB16 = R"(
import struct, sys
from PIL import Image
im = Image.open('in.ppm').convert('RGB')
w, h = im.size
o = '<' if sys.argv[2] == 'le' else '>'
samples = b''.join(struct.pack(o + 'H', v * 16 + (i * 7) % 16)
                   for i, p in enumerate(im.getdata()) for v in p)
mins, maxs = [int(v) for v in sys.argv[3:6]], [int(v) for v in sys.argv[6:9]]
entries = [(256, 3, [w]), (257, 3, [h]), (258, 3, [16] * 3), (259, 3, [1]), (262, 3, [2]), (273, 4, [0]),
           (277, 3, [3]), (278, 3, [h]), (279, 4, [len(samples)]), (280, 3, mins), (281, 3, maxs)]
data_at = 8 + 2 + 12 * len(entries) + 4
body, values = struct.pack(o + 'H', len(entries)), b''
for tag, typ, vals in entries:
    vals = [data_at] if tag == 273 else vals
    raw = b''.join(struct.pack(o + ('H' if typ == 3 else 'I'), v) for v in vals)
    if len(raw) <= 4:
        body += struct.pack(o + 'HHI', tag, typ, len(vals))[:8] + raw.ljust(4, b'\0')
    else:
        body += struct.pack(o + 'HHII', tag, typ, len(vals), data_at + len(samples) + len(values))
        values += raw
head = (b'II*\0' if o == '<' else b'MM\0*') + struct.pack(o + 'I', 8)
open(sys.argv[1], 'wb').write(head + body + b'\0\0\0\0' + samples + values)
)";

// clang-format off
const Recipe TOOL_RECIPES[] = {
    // 32-bit integers: the top 8 bits, signed ones offset.
    {"grey_u32", "convert in.ppm -colorspace gray -gamma 1.37 -depth 32 out.tif", false},
    {"rgb_s32", "convert in.ppm -gamma 1.37 -depth 32 -type TrueColor -define quantum:format=signed out.tif", false},
    {"rgb_u32_big_endian_tiles", "convert in.ppm -gamma 1.37 -depth 32 -type TrueColor oracle.tif && "
                                 "tiffcp -B -t -w 32 -l 16 oracle.tif out.tif", false},
    {"rgb_u32_planes", "convert in.ppm -gamma 1.37 -depth 32 -type TrueColor -interlace plane out.tif && "
                       "convert in.ppm -gamma 1.37 -depth 32 -type TrueColor oracle.tif", false},
    {"rgb_u32_lzw_differencing", "convert in.ppm -gamma 1.37 -depth 32 -type TrueColor t.tif && "
                                 "tiffcp -c lzw:2 -r 7 t.tif out.tif", false},
    {"grey_s32_pillow", "/usr/bin/python3 pillow.py out.tif I", false},
    {"grey_s32_pillow_big_endian", "/usr/bin/python3 pillow.py t.tif I && tiffcp -B t.tif out.tif", false},
    // Half floating point (ImageMagick writes SMinSampleValue 0 and
    // SMaxSampleValue 1, and LZW with the floating-point predictor).
    {"grey_half", "convert in.ppm -colorspace gray -depth 16 -define quantum:format=floating-point "
                  "-compress lzw t.tif && tiffcp -c none t.tif out.tif", false},
    {"rgb_half_predictor", "convert in.ppm -gamma 1.37 -depth 16 -define quantum:format=floating-point "
                           "-compress lzw out.tif", false},
    {"rgb_half_big_endian_tiles_own_range",
     "convert in.ppm -gamma 0.6 -level 10%,80% -depth 16 -define quantum:format=floating-point -compress lzw t.tif "
     "&& tiffset -u 340 t.tif && tiffset -u 341 t.tif && tiffcp -B -c none -t -w 48 -l 32 t.tif out.tif", false},
    {"rgba_half", "convert in.ppm -gamma 1.37 -alpha set -channel A -fx 'j/h' +channel -depth 16 "
                  "-define quantum:format=floating-point -compress lzw t.tif && tiffcp -c packbits t.tif out.tif",
     false},
    {"rgb_half_planes", "convert in.ppm -depth 16 -define quantum:format=floating-point -interlace plane "
                        "-compress lzw out.tif && convert in.ppm -depth 16 -define quantum:format=floating-point "
                        "-compress lzw t.tif && tiffcp -c none t.tif oracle.tif", false},
    // MinSampleValue and MaxSampleValue on data that uses 0..4095 of 16 bits.
    {"grey16_min_max", "/usr/bin/python3 pillow.py out.tif 'I;16' 0 4095", false},
    {"grey16_big_endian_min_max", "/usr/bin/python3 pillow.py out.tif 'I;16B' 0 4095", false},
    {"grey16_min_max_lzw_tiles", "/usr/bin/python3 pillow.py t.tif 'I;16' 200 3900 && "
                                 "tiffcp -c lzw:2 -t -w 64 -l 64 t.tif out.tif", false},
    // (libtiff refuses values that differ between samples: the oracle is a
    // copy with the same samples and equal ones.)
    {"rgb16_min_max_each_sample", "/usr/bin/python3 rgb16.py out.tif le 0 40 10 4095 2000 3000 && "
                                  "/usr/bin/python3 rgb16.py oracle.tif le 0 0 0 4095 4095 4095", false},
    {"rgb16_min_max_big_endian_lzw",
     "/usr/bin/python3 rgb16.py t.tif be 100 100 100 3000 3000 3000 && tiffcp -B -c lzw -r 8 t.tif out.tif", false},
    {"grey16_max_beyond_bits", "/usr/bin/python3 pillow.py out.tif 'I;16' 300 65535", false},
    {"grey16_min_not_below_max", "/usr/bin/python3 pillow.py out.tif 'I;16' 3000 100", false},
    {"grey16_without_min_max", "/usr/bin/python3 pillow.py out.tif 'I;16'", false},
    // KESTREL_RANGE=auto: each image's own range.
    {"grey16_auto", "/usr/bin/python3 pillow.py out.tif 'I;16'", true},
    {"grey16_auto_over_min_max", "/usr/bin/python3 pillow.py out.tif 'I;16B' 0 65535", true},
    {"grey12_auto_packbits", "convert in.ppm -colorspace gray -level 0%,400% -depth 12 t.tif && "
                             "tiffcp -c packbits -r 9 t.tif out.tif", true},
    {"rgb12_signed_auto_big_endian", "convert in.ppm -level 10%,250% -depth 12 -type TrueColor "
                                     "-define quantum:format=signed t.tif && tiffcp -B t.tif out.tif", true},
    {"grey_alpha10_auto", "convert in.ppm -colorspace gray -level 0%,300% -alpha set -channel A -fx 'i/w' "
                          "+channel -depth 10 out.tif", true},
    {"grey16_signed_auto", "convert in.ppm -colorspace gray -level 30%,300% -depth 16 "
                           "-define quantum:format=signed out.tif", true},
    {"rgba16_auto_alpha_kept", "convert in.ppm -level 0%,500% -alpha set -channel A -fx 'i/w' +channel "
                               "-depth 16 -type TrueColorAlpha out.tif", true},
    {"rgb_u32_auto_big_endian", "convert in.ppm -level 20%,900% -depth 32 -type TrueColor t.tif && "
                                "tiffcp -B t.tif out.tif", true},
    {"grey_s32_pillow_auto", "/usr/bin/python3 pillow.py out.tif I", true},
    {"grey_half_auto_unchanged", "convert in.ppm -colorspace gray -depth 16 "
                                 "-define quantum:format=floating-point -compress lzw out.tif", true},
};
// clang-format on

class ToolFiles : public ::testing::TestWithParam<Recipe> {};

TEST_P(ToolFiles, DrawnAsTheReducedSamples) {
    require_tool("convert");
    require_tool("tiffcp");
    require_tool("tiffinfo");
    require_tool("tiffdump");
    const Recipe& recipe = GetParam();
    TempDir dir;
    write_ppm(dir.file("in.ppm"), make_picture());
    write_text(dir.file("pillow.py"), PILLOW);
    write_text(dir.file("rgb16.py"), RGB16);
    CommandResult made = run_shell("cd " + dir.path() + " && " + recipe.make);
    ASSERT_EQ(made.status, 0) << made.err;
    if (!file_exists(dir.file("oracle.tif"))) {
        CommandResult copied = run_program({"tiffcp", "-c", "none", "-s", "-r", std::to_string(HEIGHT),
                                            dir.file("out.tif"), dir.file("oracle.tif")});
        ASSERT_EQ(copied.status, 0) << copied.err;
    }
    const std::string dump = run_program({"tiffdump", dir.file("out.tif")}).out;
    const int bits = int(tag_number(dump, 258, 1));
    const long format = tag_number(dump, 339, 1);
    const char kind = format == 3 ? 'f' : format == 2 ? 's' : 'u';
    ASSERT_GT(bits, 8) << dump;
    write_file(dir.file("decoded.raw"), libtiff_samples(dir.file("oracle.tif")));
    expect_drawn_as_reduced(dir, recipe.name, "decoded.raw", kind, bits, recipe.automatic);
}

INSTANTIATE_TEST_SUITE_P(Files, ToolFiles, ::testing::ValuesIn(TOOL_RECIPES),
                         [](const ::testing::TestParamInfo<Recipe>& info) {
                             return std::string(info.param.name);
                         });

// --- floating point that the test builds -----------------------------------

struct Built {
    const char* name;
    char kind;  // 'h' half, 't' 24 bits
    bool big_endian;
    int spp;  // 1 grey, 3 RGB
    const char* form;
    bool given_range;  // SMinSampleValue -1.5 and SMaxSampleValue 3 as FLOAT
    // Empty, or the command that rewrites IN.tif as OUT.tif (appended).
    const char* recode;
};

// clang-format off
const Built BUILT[] = {
    {"grey24", 't', false, 1, "plain", false, ""},
    {"rgb24_big_endian", 't', true, 3, "plain", false, ""},
    {"grey24_special_big_endian", 't', true, 1, "special", false, ""},
    {"rgb24_special_given_range", 't', false, 3, "special", true, ""},
    {"grey24_all_nan", 't', false, 1, "nan", false, ""},
    // The floating-point predictor on 3-byte samples: libtiff's own in a
    // little-endian file (its big-endian byte planes are not those of the
    // technical note), the tests' writer in a big-endian one.
    {"rgb24_predictor_deflate_tiles", 't', false, 3, "special", false, "tiffcp -c zip:3 -t -w 32 -l 32"},
    {"grey24_predictor_big_endian", 't', true, 1, "plain", false, FLOAT_PREDICTOR_COMMAND},
    {"grey_half_special", 'h', false, 1, "special", false, ""},
    {"rgb_half_special_big_endian_given_range", 'h', true, 3, "special", true, ""},
    {"rgb_half_all_nan", 'h', true, 3, "nan", false, ""},
    {"rgb_half_differencing_big_endian", 'h', true, 3, "plain", false, "tiffcp -c lzw:2 -r 11"},
    {"grey_half_predictor_big_endian", 'h', true, 1, "special", false, FLOAT_PREDICTOR_COMMAND},
};
// clang-format on

class BuiltFloats : public ::testing::TestWithParam<Built> {};

TEST_P(BuiltFloats, DrawnAsTheMappedValues) {
    require_tool("tiffdump");
    const Built& c = GetParam();
    TempDir dir;
    write_text(dir.file("build.py"), BUILD);
    CommandResult made =
        run_shell("cd " + dir.path() + " && /usr/bin/python3 build.py " + c.kind + " " +
                  (c.big_endian ? "be" : "le") + " " + std::to_string(WIDTH) + " " + std::to_string(HEIGHT) +
                  " " + std::to_string(c.spp) + " " + c.form + " samples.raw values.raw");
    ASSERT_EQ(made.status, 0) << made.err;
    const uint32_t bits = c.kind == 'h' ? 16 : 24;
    TiffBuilder b;
    b.big_endian = c.big_endian;
    b.image = read_file(dir.file("samples.raw"));
    ASSERT_EQ(b.image.size(), size_t(WIDTH) * HEIGHT * c.spp * bits / 8);
    b.shorts(256, {uint32_t(WIDTH)}).shorts(257, {uint32_t(HEIGHT)});
    b.shorts(258, std::vector<uint32_t>(c.spp, bits)).shorts(259, {1});
    b.shorts(262, {c.spp == 3 ? 2u : 1u}).longs(273, {b.image_offset()}).shorts(277, {uint32_t(c.spp)});
    b.shorts(278, {uint32_t(HEIGHT)}).longs(279, {uint32_t(b.image.size())});
    b.shorts(339, std::vector<uint32_t>(c.spp, 3));
    if (c.given_range) {
        auto floats = [&](float v) {
            uint32_t u;
            std::memcpy(&u, &v, sizeof u);
            return b.u32s(std::vector<uint32_t>(c.spp, u));
        };
        b.add(340, 11, c.spp, floats(-1.5f)).add(341, 11, c.spp, floats(3.0f));
    }
    write_file(dir.file("out.tif"), b.build());
    if (*c.recode != '\0') {
        require_tool("tiffcp");
        CommandResult recoded =
            run_shell("cd " + dir.path() + " && " + c.recode + " out.tif re.tif && mv re.tif out.tif");
        ASSERT_EQ(recoded.status, 0) << recoded.err;
    }
    expect_drawn_as_reduced(dir, c.name, "values.raw", 'f', 64, false);
}

INSTANTIATE_TEST_SUITE_P(Files, BuiltFloats, ::testing::ValuesIn(BUILT),
                         [](const ::testing::TestParamInfo<Built>& info) {
                             return std::string(info.param.name);
                         });

// A value of KESTREL_RANGE other than file and auto is refused at start.
TEST(RangeSetting, AnUnknownValueIsRefused) {
    TempDir dir;
    write_ppm(dir.file("in.ppm"), make_picture());
    require_tool("convert");
    ASSERT_EQ(run_shell("cd " + dir.path() + " && convert in.ppm -depth 16 p.tif").status, 0);
    for (const char* value : {"file", "", "auto"}) {
        CommandResult r = run_kestrel({"-m0", dir.file("p.tif")}, {},
                                      {std::string("KESTREL_RANGE=") + value, "KESTREL_SCREEN=none"});
        EXPECT_EQ(r.status, 0) << value << r.out << r.err;
    }
    for (const char* value : {"Auto", "full", "auto "}) {
        CommandResult r =
            run_kestrel({"-m0", dir.file("p.tif")}, {}, {std::string("KESTREL_RANGE=") + value});
        EXPECT_EQ(r.status, 1) << value;
        EXPECT_NE(r.out.find(std::string("KESTREL_RANGE=") + value + ": unknown range (use file or auto)\n"),
                  std::string::npos)
            << r.out;
    }
}

}  // namespace
