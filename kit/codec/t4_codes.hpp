// The fax code tables, written once as the bit strings of the T.4
// Recommendation, and the look-up tables the decoders find codes with,
// built from them at compile time.
//
// One-dimensional codes: a run of up to 63 pixels is one terminating code; a
// longer run is one or more make-up codes (multiples of 64, up to 2560)
// followed by a terminating code. Each colour has its own codes, prefix-free
// among themselves; the extended make-up codes (1792..2560) and EOL
// (000000000001) are common to both. The longest code has 13 bits.
//
// Two-dimensional modes: pass, horizontal (two one-dimensional runs follow)
// and seven vertical offsets -3..3, at most 7 bits; 0000001 opens an
// extension (uncompressed mode) and 0000000 can only begin EOL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kit/codec_state.hpp"
#include "kit/kit_state.hpp"

// One T.4 code: its bits read as a binary number, and how many there are.
struct T4Code {
    uint8_t value = 0;
    uint8_t length = 0;
};

inline constexpr int T4_TERMINATING = 64;  // runs 0..63
inline constexpr int T4_MAKEUP = 41;       // runs 64 x (i + 1); pair 40 is EOL
inline constexpr uint16_t EOL_RUN = 2624;  // the run EOL is entered with (64 x 41)

struct T4CodePairs {
    std::array<T4Code, T4_TERMINATING> white_terminating;
    std::array<T4Code, T4_TERMINATING> black_terminating;
    std::array<T4Code, T4_MAKEUP> white_makeup;
    std::array<T4Code, T4_MAKEUP> black_makeup;
};

namespace t4_detail {

consteval T4Code t4(const char* bits) {
    T4Code code;
    unsigned value = 0;
    int length = 0;
    for (; bits[length] != '\0'; ++length) {
        if (bits[length] != '0' && bits[length] != '1') throw "not a bit string";
        value = value * 2 + static_cast<unsigned>(bits[length] - '0');
    }
    if (length == 0 || length >= HUFFMAN_LENGTHS || value > 255) throw "code out of range";
    code.value = static_cast<uint8_t>(value);
    code.length = static_cast<uint8_t>(length);
    return code;
}

// clang-format off
inline constexpr std::array<T4Code, T4_TERMINATING> white_terminating = {
    t4("00110101"), t4("000111"),   t4("0111"),     t4("1000"),      // 0..3
    t4("1011"),     t4("1100"),     t4("1110"),     t4("1111"),      // 4..7
    t4("10011"),    t4("10100"),    t4("00111"),    t4("01000"),     // 8..11
    t4("001000"),   t4("000011"),   t4("110100"),   t4("110101"),    // 12..15
    t4("101010"),   t4("101011"),   t4("0100111"),  t4("0001100"),   // 16..19
    t4("0001000"),  t4("0010111"),  t4("0000011"),  t4("0000100"),   // 20..23
    t4("0101000"),  t4("0101011"),  t4("0010011"),  t4("0100100"),   // 24..27
    t4("0011000"),  t4("00000010"), t4("00000011"), t4("00011010"),  // 28..31
    t4("00011011"), t4("00010010"), t4("00010011"), t4("00010100"),  // 32..35
    t4("00010101"), t4("00010110"), t4("00010111"), t4("00101000"),  // 36..39
    t4("00101001"), t4("00101010"), t4("00101011"), t4("00101100"),  // 40..43
    t4("00101101"), t4("00000100"), t4("00000101"), t4("00001010"),  // 44..47
    t4("00001011"), t4("01010010"), t4("01010011"), t4("01010100"),  // 48..51
    t4("01010101"), t4("00100100"), t4("00100101"), t4("01011000"),  // 52..55
    t4("01011001"), t4("01011010"), t4("01011011"), t4("01001010"),  // 56..59
    t4("01001011"), t4("00110010"), t4("00110011"), t4("00110100"),  // 60..63
};
// clang-format on

// clang-format off
inline constexpr std::array<T4Code, T4_TERMINATING> black_terminating = {
    t4("0000110111"),   t4("010"),          t4("11"),           t4("10"),            // 0..3
    t4("011"),          t4("0011"),         t4("0010"),         t4("00011"),         // 4..7
    t4("000101"),       t4("000100"),       t4("0000100"),      t4("0000101"),       // 8..11
    t4("0000111"),      t4("00000100"),     t4("00000111"),     t4("000011000"),     // 12..15
    t4("0000010111"),   t4("0000011000"),   t4("0000001000"),   t4("00001100111"),   // 16..19
    t4("00001101000"),  t4("00001101100"),  t4("00000110111"),  t4("00000101000"),   // 20..23
    t4("00000010111"),  t4("00000011000"),  t4("000011001010"), t4("000011001011"),  // 24..27
    t4("000011001100"), t4("000011001101"), t4("000001101000"), t4("000001101001"),  // 28..31
    t4("000001101010"), t4("000001101011"), t4("000011010010"), t4("000011010011"),  // 32..35
    t4("000011010100"), t4("000011010101"), t4("000011010110"), t4("000011010111"),  // 36..39
    t4("000001101100"), t4("000001101101"), t4("000011011010"), t4("000011011011"),  // 40..43
    t4("000001010100"), t4("000001010101"), t4("000001010110"), t4("000001010111"),  // 44..47
    t4("000001100100"), t4("000001100101"), t4("000001010010"), t4("000001010011"),  // 48..51
    t4("000000100100"), t4("000000110111"), t4("000000111000"), t4("000000100111"),  // 52..55
    t4("000000101000"), t4("000001011000"), t4("000001011001"), t4("000000101011"),  // 56..59
    t4("000000101100"), t4("000001011010"), t4("000001100110"), t4("000001100111"),  // 60..63
};
// clang-format on

// Make-up codes of the runs 64..1728, one colour each.
inline constexpr int T4_OWN_MAKEUP = 27;
// clang-format off
inline constexpr std::array<T4Code, T4_OWN_MAKEUP> white_own_makeup = {
    t4("11011"),     t4("10010"),     t4("010111"),    t4("0110111"),    // 64..256
    t4("00110110"),  t4("00110111"),  t4("01100100"),  t4("01100101"),   // 320..512
    t4("01101000"),  t4("01100111"),  t4("011001100"), t4("011001101"),  // 576..768
    t4("011010010"), t4("011010011"), t4("011010100"), t4("011010101"),  // 832..1024
    t4("011010110"), t4("011010111"), t4("011011000"), t4("011011001"),  // 1088..1280
    t4("011011010"), t4("011011011"), t4("010011000"), t4("010011001"),  // 1344..1536
    t4("010011010"), t4("011000"),    t4("010011011"),                   // 1600..1728
};
// clang-format on

// clang-format off
inline constexpr std::array<T4Code, T4_OWN_MAKEUP> black_own_makeup = {
    t4("0000001111"),    t4("000011001000"),  t4("000011001001"),  t4("000001011011"),   // 64..256
    t4("000000110011"),  t4("000000110100"),  t4("000000110101"),  t4("0000001101100"),  // 320..512
    t4("0000001101101"), t4("0000001001010"), t4("0000001001011"), t4("0000001001100"),  // 576..768
    t4("0000001001101"), t4("0000001110010"), t4("0000001110011"), t4("0000001110100"),  // 832..1024
    t4("0000001110101"), t4("0000001110110"), t4("0000001110111"), t4("0000001010010"),  // 1088..1280
    t4("0000001010011"), t4("0000001010100"), t4("0000001010101"), t4("0000001011010"),  // 1344..1536
    t4("0000001011011"), t4("0000001100100"), t4("0000001100101"),                       // 1600..1728
};
// clang-format on

// The extended make-up codes of the runs 1792..2560, common to both colours,
// and EOL, which the make-up arrays carry last.
inline constexpr int T4_SHARED_MAKEUP = 13;
// clang-format off
inline constexpr std::array<T4Code, T4_SHARED_MAKEUP> shared_makeup = {
    t4("00000001000"),  t4("00000001100"),  t4("00000001101"),   // 1792..1920
    t4("000000010010"), t4("000000010011"), t4("000000010100"),  // 1984..2112
    t4("000000010101"), t4("000000010110"), t4("000000010111"),  // 2176..2304
    t4("000000011100"), t4("000000011101"), t4("000000011110"),  // 2368..2496
    t4("000000011111"),                                          // 2560
};
// clang-format on
inline constexpr T4Code eol_code = t4("000000000001");

constexpr std::array<T4Code, T4_MAKEUP> join_makeup(const std::array<T4Code, T4_OWN_MAKEUP>& own) {
    std::array<T4Code, T4_MAKEUP> all{};
    int i = 0;
    for (const T4Code& c : own) all[i++] = c;
    for (const T4Code& c : shared_makeup) all[i++] = c;
    all[i] = eol_code;
    return all;
}

static_assert(T4_OWN_MAKEUP + T4_SHARED_MAKEUP + 1 == T4_MAKEUP);
static_assert(64 * T4_MAKEUP == EOL_RUN);
static_assert(64 * T4_OWN_MAKEUP == 1728 && 64 * (T4_OWN_MAKEUP + T4_SHARED_MAKEUP) == 2560);

}  // namespace t4_detail

inline constexpr T4CodePairs make_t4_pairs() {
    using namespace t4_detail;
    return T4CodePairs{white_terminating, black_terminating, join_makeup(white_own_makeup),
                       join_makeup(black_own_makeup)};
}

// The two codes of run 0, the only run whose entry in the Huffman tables reads 0.
inline constexpr T4Code white_zero_code = t4_detail::t4("00110101");
inline constexpr T4Code black_zero_code = t4_detail::t4("0000110111");

// ---------------------------------------------------------------------------
// Run look-up: the next 13 bits index a 9-bit first level; codes longer than
// 9 bits sit in 16-entry second-level blocks reached from their first 9 bits.

inline constexpr int RUN_FIRST_BITS = 9;
inline constexpr int RUN_SECOND_BITS = 4;
inline constexpr int RUN_PEEK_BITS = RUN_FIRST_BITS + RUN_SECOND_BITS;  // the longest code
inline constexpr int RUN_BLOCKS = 40;  // second-level blocks of one colour, at most

// The code that the next bits begin with.
struct RunEntry {
    uint16_t run = 0;    // the code's run (EOL: EOL_RUN); for a link, the first entry of its block
    uint8_t length = 0;  // the code's bits; 0: no code begins with these bits
    uint8_t link = 0;    // 1: codes longer than the first level begin here
};

struct RunTable {
    std::array<RunEntry, 1u << RUN_FIRST_BITS> first{};
    std::array<RunEntry, RUN_BLOCKS << RUN_SECOND_BITS> second{};
};

namespace t4_detail {

struct RunCode {
    T4Code code;
    uint16_t run;
};
using ColourCodes = std::array<RunCode, T4_TERMINATING + T4_MAKEUP>;

constexpr ColourCodes colour_codes(const std::array<T4Code, T4_TERMINATING>& terminating,
                                   const std::array<T4Code, T4_MAKEUP>& makeup) {
    ColourCodes all{};
    size_t n = 0;
    for (size_t i = 0; i < terminating.size(); ++i) all[n++] = {terminating[i], static_cast<uint16_t>(i)};
    for (size_t i = 0; i < makeup.size(); ++i) all[n++] = {makeup[i], static_cast<uint16_t>(64 * (i + 1))};
    return all;
}

consteval RunTable make_run_table(const ColourCodes& codes) {
    RunTable t;
    int blocks = 0;
    for (const RunCode& rc : codes) {
        const unsigned v = rc.code.value, L = rc.code.length;
        if (L <= RUN_FIRST_BITS) {
            const unsigned span = 1u << (RUN_FIRST_BITS - L);
            for (unsigned s = 0; s < span; ++s) {
                RunEntry& e = t.first[(v << (RUN_FIRST_BITS - L)) | s];
                if (e.length != 0 || e.link != 0) throw "codes not prefix-free";
                e = {rc.run, static_cast<uint8_t>(L), 0};
            }
            continue;
        }
        if (L > RUN_PEEK_BITS) throw "code longer than the look-up";
        RunEntry& head = t.first[v >> (L - RUN_FIRST_BITS)];
        if (head.length != 0) throw "codes not prefix-free";
        if (head.link == 0) {
            if (blocks == RUN_BLOCKS) throw "RUN_BLOCKS too small";
            head = {static_cast<uint16_t>(blocks++ << RUN_SECOND_BITS), 0, 1};
        }
        const unsigned rest = L - RUN_FIRST_BITS;
        const unsigned tail = v & ((1u << rest) - 1);
        const unsigned span = 1u << (RUN_SECOND_BITS - rest);
        for (unsigned s = 0; s < span; ++s) {
            RunEntry& e = t.second[head.run + ((tail << (RUN_SECOND_BITS - rest)) | s)];
            if (e.length != 0) throw "codes not prefix-free";
            e = {rc.run, static_cast<uint8_t>(L), 0};
        }
    }
    return t;
}

}  // namespace t4_detail

// The code the 13 bits `peek` (first bit highest) begin with.
constexpr RunEntry find_run_entry(const RunTable& t, uint32_t peek) {
    RunEntry e = t.first[peek >> RUN_SECOND_BITS];
    if (e.link != 0) e = t.second[e.run + (peek & ((1u << RUN_SECOND_BITS) - 1))];
    return e;
}

// White, then black.
// clang-format off
inline constexpr RunTable run_tables[2] = {
    t4_detail::make_run_table(t4_detail::colour_codes(make_t4_pairs().white_terminating, make_t4_pairs().white_makeup)),
    t4_detail::make_run_table(t4_detail::colour_codes(make_t4_pairs().black_terminating, make_t4_pairs().black_makeup)),
};
// clang-format on

namespace t4_detail {

// Every code is found from its own bits, whatever bits follow it.
constexpr bool finds_every_code(const RunTable& t, const ColourCodes& codes) {
    for (const RunCode& rc : codes) {
        const unsigned L = rc.code.length;
        const uint32_t head = uint32_t{rc.code.value} << (RUN_PEEK_BITS - L);
        for (uint32_t tail : {0u, (1u << (RUN_PEEK_BITS - L)) - 1}) {
            const RunEntry e = find_run_entry(t, head | tail);
            if (e.length != L || e.run != rc.run || e.link != 0) return false;
        }
    }
    return true;
}
static_assert(finds_every_code(run_tables[0], colour_codes(make_t4_pairs().white_terminating,
                                                           make_t4_pairs().white_makeup)));
static_assert(finds_every_code(run_tables[1], colour_codes(make_t4_pairs().black_terminating,
                                                           make_t4_pairs().black_makeup)));
// Thirteen zero bits begin no code; EOL is found as the make-up of 2624.
static_assert(find_run_entry(run_tables[0], 0).length == 0 && find_run_entry(run_tables[1], 0).length == 0);
static_assert(find_run_entry(run_tables[0], 0x2).run == EOL_RUN &&
              find_run_entry(run_tables[0], 0x2).length == 12);

}  // namespace t4_detail

// ---------------------------------------------------------------------------
// Mode look-up: the next 7 bits.

enum class Mode : uint8_t { none, pass, horizontal, vertical, extension, eol };

struct ModeEntry {
    Mode mode = Mode::none;
    uint8_t length = 0;  // bits of the mode code (EOL: 12, of which 7 are looked up)
    int8_t offset = 0;   // vertical: a1 - b1
};

inline constexpr int MODE_PEEK_BITS = 7;
inline constexpr int EOL_BITS = 12;

namespace t4_detail {

struct ModeCode {
    T4Code code;
    ModeEntry entry;
};

// clang-format off
inline constexpr ModeCode mode_codes[] = {
    {t4("0001"), {Mode::pass, 4, 0}},         {t4("001"), {Mode::horizontal, 3, 0}},
    {t4("1"), {Mode::vertical, 1, 0}},        {t4("011"), {Mode::vertical, 3, 1}},
    {t4("000011"), {Mode::vertical, 6, 2}},   {t4("0000011"), {Mode::vertical, 7, 3}},
    {t4("010"), {Mode::vertical, 3, -1}},     {t4("000010"), {Mode::vertical, 6, -2}},
    {t4("0000010"), {Mode::vertical, 7, -3}}, {t4("0000001"), {Mode::extension, 7, 0}},
    {t4("0000000"), {Mode::eol, EOL_BITS, 0}},  // only the first 7 bits of EOL
};
// clang-format on

consteval std::array<ModeEntry, 1u << MODE_PEEK_BITS> make_mode_table() {
    std::array<ModeEntry, 1u << MODE_PEEK_BITS> t{};
    for (const ModeCode& m : mode_codes) {
        const unsigned L = m.code.length;
        for (unsigned s = 0; s < (1u << (MODE_PEEK_BITS - L)); ++s) {
            ModeEntry& e = t[(unsigned{m.code.value} << (MODE_PEEK_BITS - L)) | s];
            if (e.mode != Mode::none) throw "mode codes not prefix-free";
            e = m.entry;
        }
    }
    for (const ModeEntry& e : t)
        if (e.mode == Mode::none) throw "a 7-bit string begins no mode";
    return t;
}

}  // namespace t4_detail

inline constexpr std::array<ModeEntry, 1u << MODE_PEEK_BITS> mode_table = t4_detail::make_mode_table();
static_assert(mode_table[0x40].mode == Mode::vertical && mode_table[0x40].offset == 0);
static_assert(mode_table[0x08].mode == Mode::pass && mode_table[0x10].mode == Mode::horizontal);
static_assert(mode_table[0x03].offset == 3 && mode_table[0x02].offset == -3 && mode_table[0x06].offset == 2);
