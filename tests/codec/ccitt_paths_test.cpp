// The CCITT one-dimensional decoders without traces find codes through
// look-up tables, several bits at a time; with traces they read one bit at
// a time. Both must give the same result, the same messages and leave the
// same bytes, for whole, truncated, damaged and random streams, in both bit
// orders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder_feed.hpp"
#include "kit/codec/ccitt.hpp"
#include "kit/codec/codec.hpp"
#include "kit/kit_state.hpp"

namespace {

enum class Coding { mh, g3 };

std::vector<std::string> messages;
void keep(const char* message) { messages.emplace_back(message); }

struct Outcome {
    int16_t result = 99;
    std::vector<uint8_t> out;
    std::vector<std::string> messages;
};

Outcome decode(Coding coding, const std::vector<uint8_t>& stored, uint32_t width, uint32_t rows,
               bool lsb_first, bool trace) {
    reset_kit_state();
    messages.clear();
    set_error_handler(keep);
    EXPECT_EQ(build_huffman_tables(false), 0);
    bilevel_fill() = {0x00, 0xFF};
    set_kit_trace(trace ? 1 : 0);
    if (trace) testing::internal::CaptureStdout();
    const uint32_t row_bytes = (width + 7) / 8;
    LoadingHandle h(width, rows, row_bytes);
    h.file.fill_order = lsb_first ? 2 : 1;
    Outcome o;
    o.out = run_decoder(h, stored, row_bytes * rows + 3,
                        coding == Coding::mh ? decode_mh_strip : decode_g3_strip, &o.result);
    if (trace) testing::internal::GetCapturedStdout();
    set_kit_trace(0);
    set_error_handler(nullptr);
    o.messages = messages;
    reset_kit_state();
    return o;
}

// The fast result, after checking it against the traced one.
Outcome expect_same(Coding coding, const std::vector<uint8_t>& stored, uint32_t width, uint32_t rows,
                    bool lsb_first, const std::string& what) {
    const Outcome fast = decode(coding, stored, width, rows, lsb_first, false);
    const Outcome traced = decode(coding, stored, width, rows, lsb_first, true);
    EXPECT_EQ(fast.result, traced.result) << what;
    EXPECT_EQ(fast.messages, traced.messages) << what;
    EXPECT_TRUE(fast.out == traced.out) << what;
    return fast;
}

// Appends the code of a run (make-up codes first) to a bit string.
void put_code(std::string& bits, const T4Code& code) {
    for (int i = code.length - 1; i >= 0; --i) bits += ((code.value >> i) & 1) ? '1' : '0';
}
void put_run_codes(std::string& bits, uint32_t run, bool white) {
    const T4CodePairs& t = t4_code_pairs;
    while (run >= 2560 + 64) {
        put_code(bits, (white ? t.white_makeup : t.black_makeup)[39]);
        run -= 2560;
    }
    if (run >= 64) {
        put_code(bits, (white ? t.white_makeup : t.black_makeup)[run / 64 - 1]);
        run %= 64;
    }
    put_code(bits, (white ? t.white_terminating : t.black_terminating)[run]);
}

// Rows of runs from a small generator: short and long runs, rows that
// start black, runs crossing byte ends.
std::vector<uint8_t> encode_rows(Coding coding, uint32_t width, uint32_t rows, uint32_t seed) {
    std::string bits;
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < rows; ++y) {
        if (coding == Coding::g3) bits += std::string(y % 3, '0') + "000000000001";
        uint32_t pos = 0;
        bool white = true;
        while (pos < width) {
            x = x * 1103515245u + 12345u;
            const uint32_t pick = (x >> 16) % 16;
            uint32_t run = pick < 10 ? (x >> 8) % 12 : pick < 15 ? (x >> 8) % 200 : (x >> 8) % 3000;
            if (run > width - pos) run = width - pos;
            put_run_codes(bits, run, white);
            pos += run;
            white = !white;
        }
        if (coding == Coding::mh) bits += std::string((8 - bits.size() % 8) % 8, '0');
    }
    return pack_bits(bits);
}

std::vector<uint8_t> reversed(std::vector<uint8_t> bytes) {
    for (uint8_t& b : bytes) b = reversed_bits[b];
    return bytes;
}

struct Shape {
    Coding coding;
    bool lsb_first;
    uint32_t width, rows;
};
// clang-format off
constexpr Shape SHAPES[] = {
    {Coding::mh, false, 203, 9},    {Coding::mh, true, 3000, 4}, {Coding::g3, false, 1728, 5},
    {Coding::g3, true, 203, 9},     {Coding::g3, false, 9, 40},  {Coding::mh, false, 64, 30},
};
// clang-format on

std::string name_of(const Shape& s) {
    return std::string(s.coding == Coding::mh ? "MH" : "G3") + (s.lsb_first ? " FillOrder 2 " : " ") +
           std::to_string(s.width) + "x" + std::to_string(s.rows);
}

std::vector<uint8_t> stream_for(const Shape& s, uint32_t seed) {
    const std::vector<uint8_t> bytes = encode_rows(s.coding, s.width, s.rows, seed);
    return s.lsb_first ? reversed(bytes) : bytes;
}

TEST(CcittPaths, WholeStreamsAgree) {
    for (const Shape& s : SHAPES) {
        const Outcome o = expect_same(s.coding, stream_for(s, 1), s.width, s.rows, s.lsb_first, name_of(s));
        EXPECT_EQ(o.result, 0) << name_of(s);
        EXPECT_TRUE(o.messages.empty()) << name_of(s);
        // All rows decoded, the spare bytes untouched.
        EXPECT_EQ(o.out[o.out.size() - 3], 0xEE) << name_of(s);
        EXPECT_NE(o.out[o.out.size() - 4], 0xEE) << name_of(s);
    }
}

// Every prefix of a few streams, so that the input ends at every bit
// position of a code, an EOL and a row.
TEST(CcittPaths, EveryPrefixAgrees) {
    for (const Shape& s : {SHAPES[0], SHAPES[3], SHAPES[4]}) {
        const std::vector<uint8_t> stored = stream_for(s, 2);
        for (size_t cut = 0; cut < stored.size(); ++cut)
            expect_same(s.coding, std::vector<uint8_t>(stored.begin(), stored.begin() + cut), s.width, s.rows,
                        s.lsb_first, name_of(s) + " cut at " + std::to_string(cut));
    }
}

// A damaged byte: codes that match nothing, runs past the row's end, lost
// and false EOLs.
TEST(CcittPaths, DamagedStreamsAgree) {
    for (const Shape& s : SHAPES) {
        const std::vector<uint8_t> stored = stream_for(s, 3);
        for (size_t k = 1; k < 40; ++k) {
            std::vector<uint8_t> damaged = stored;
            const size_t at = stored.size() * k / 40;
            damaged[at] ^= static_cast<uint8_t>(0x11 * (k % 15 + 1));
            expect_same(s.coding, damaged, s.width, s.rows, s.lsb_first,
                        name_of(s) + " damaged at " + std::to_string(at));
        }
    }
}

// Random bytes and runs of zeros: codes that match no code within 15 bits,
// make-up codes strung together, EOL searches that never end.
TEST(CcittPaths, NoiseAgrees) {
    uint32_t x = 7;
    for (const Shape& s : SHAPES) {
        for (int n = 0; n < 30; ++n) {
            std::vector<uint8_t> noise(1 + n * 7);
            for (uint8_t& b : noise) {
                x = x * 1103515245u + 12345u;
                b = static_cast<uint8_t>(n % 3 == 0 ? (x >> 16) & (x >> 20) & 0x81 : x >> 16);
            }
            expect_same(s.coding, noise, s.width, s.rows, s.lsb_first,
                        name_of(s) + " noise " + std::to_string(n));
        }
    }
}

}  // namespace

// Every stream of three bytes from a set rich in zeros and short codes, so
// that strips end within a code, within the 15 bits of a code that matches
// nothing, and within an EOL.
TEST(CcittPaths, ShortStreamsAgree) {
    const uint8_t pieces[] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40,
                              0x80, 0x03, 0x81, 0xFF, 0x35, 0x37, 0x0D, 0x9B};
    for (Coding coding : {Coding::mh, Coding::g3})
        for (uint8_t a : pieces)
            for (uint8_t b : pieces)
                for (uint8_t c : pieces)
                    expect_same(coding, {a, b, c}, 13, 2, false,
                                std::string(coding == Coding::mh ? "MH " : "G3 ") + std::to_string(a) + " " +
                                    std::to_string(b) + " " + std::to_string(c));
}
