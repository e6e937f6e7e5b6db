// CCITT one-dimensional decoding: Modified Huffman (Compression 2) and
// Group 3 with one-dimensional coding (Compression 3).
//
// A row is a series of runs that alternate white, black, white, ..., the
// first one white (of length 0 when the row starts black). A run of up to
// 63 pixels is one terminating code; a longer run is one or more make-up
// codes (multiples of 64, up to 2560) followed by a terminating code. The
// codes are those of ITU-T T.4, prefix-free per colour. Modified Huffman
// rows start on a byte boundary and have no EOL; Group 3 rows each begin
// with the EOL code 000000000001, optionally preceded by fill zeros, and are
// not byte-aligned. FillOrder 2 stores the bits of each byte least
// significant first. Decoded rows are 1 bit per pixel, most significant bit
// first, in ceil(width / 8) bytes.
//
// Damaged data ends the strip: input that runs out inside a row ends it
// with the rows decoded so far (result 0, silent); a terminating code that
// runs past the row's end, or a bit string that matches no code within 15
// bits, is reported with the decode-error line and ends it with -1.
#include "kit/codec/ccitt.hpp"

#include <cstdio>

#include "kit/alloc.hpp"
#include "kit/codec/codec.hpp"
#include "kit/console.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"
#include "kit/tiff.hpp"

namespace {

// ---------------------------------------------------------------------------
// The T.4 code tables, written as the bit strings of the Recommendation.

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

constexpr std::array<T4Code, T4_TERMINATING> white_terminating = {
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

constexpr std::array<T4Code, T4_TERMINATING> black_terminating = {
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

// Make-up codes of the runs 64..1728, one colour each.
constexpr int T4_OWN_MAKEUP = 27;
constexpr std::array<T4Code, T4_OWN_MAKEUP> white_own_makeup = {
    t4("11011"),     t4("10010"),     t4("010111"),    t4("0110111"),    // 64..256
    t4("00110110"),  t4("00110111"),  t4("01100100"),  t4("01100101"),   // 320..512
    t4("01101000"),  t4("01100111"),  t4("011001100"), t4("011001101"),  // 576..768
    t4("011010010"), t4("011010011"), t4("011010100"), t4("011010101"),  // 832..1024
    t4("011010110"), t4("011010111"), t4("011011000"), t4("011011001"),  // 1088..1280
    t4("011011010"), t4("011011011"), t4("010011000"), t4("010011001"),  // 1344..1536
    t4("010011010"), t4("011000"),    t4("010011011"),                   // 1600..1728
};

constexpr std::array<T4Code, T4_OWN_MAKEUP> black_own_makeup = {
    t4("0000001111"),    t4("000011001000"),  t4("000011001001"),  t4("000001011011"),   // 64..256
    t4("000000110011"),  t4("000000110100"),  t4("000000110101"),  t4("0000001101100"),  // 320..512
    t4("0000001101101"), t4("0000001001010"), t4("0000001001011"), t4("0000001001100"),  // 576..768
    t4("0000001001101"), t4("0000001110010"), t4("0000001110011"), t4("0000001110100"),  // 832..1024
    t4("0000001110101"), t4("0000001110110"), t4("0000001110111"), t4("0000001010010"),  // 1088..1280
    t4("0000001010011"), t4("0000001010100"), t4("0000001010101"), t4("0000001011010"),  // 1344..1536
    t4("0000001011011"), t4("0000001100100"), t4("0000001100101"),                       // 1600..1728
};

// The extended make-up codes of the runs 1792..2560, common to both colours,
// and EOL, which the make-up arrays carry last.
constexpr int T4_SHARED_MAKEUP = 13;
constexpr std::array<T4Code, T4_SHARED_MAKEUP> shared_makeup = {
    t4("00000001000"),  t4("00000001100"),  t4("00000001101"),   // 1792..1920
    t4("000000010010"), t4("000000010011"), t4("000000010100"),  // 1984..2112
    t4("000000010101"), t4("000000010110"), t4("000000010111"),  // 2176..2304
    t4("000000011100"), t4("000000011101"), t4("000000011110"),  // 2368..2496
    t4("000000011111"),                                          // 2560
};
constexpr T4Code eol_code = t4("000000000001");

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

constexpr T4CodePairs make_pairs() {
    return T4CodePairs{white_terminating, black_terminating, join_makeup(white_own_makeup),
                       join_makeup(black_own_makeup)};
}

// A colour's codes must be prefix-free, or a code could be found too early.
template <size_t N, size_t M>
constexpr bool prefix_free(const std::array<T4Code, N>& a, const std::array<T4Code, M>& b) {
    T4Code all[N + M] = {};
    size_t n = 0;
    for (const T4Code& c : a) all[n++] = c;
    for (const T4Code& c : b) all[n++] = c;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            if (i == j || all[i].length > all[j].length) continue;
            const unsigned head = all[j].value >> (all[j].length - all[i].length);
            if (head == all[i].value) return false;
        }
    }
    return true;
}
static_assert(prefix_free(make_pairs().white_terminating, make_pairs().white_makeup));
static_assert(prefix_free(make_pairs().black_terminating, make_pairs().black_makeup));

template <size_t N>
constexpr bool values_fit(const std::array<T4Code, N>& codes) {
    for (const T4Code& c : codes) {
        if (c.length == 0 || c.length >= HUFFMAN_LENGTHS || c.value >= (1u << c.length)) return false;
    }
    return true;
}
static_assert(values_fit(make_pairs().white_terminating) && values_fit(make_pairs().white_makeup));
static_assert(values_fit(make_pairs().black_terminating) && values_fit(make_pairs().black_makeup));

// The two codes of run 0, the only run whose table entry reads 0.
constexpr T4Code white_zero = t4("00110101");
constexpr T4Code black_zero = t4("0000110111");
static_assert(white_terminating[0].value == white_zero.value && black_terminating[0].value == black_zero.value);

}  // namespace

const T4CodePairs t4_code_pairs = make_pairs();

namespace {

constexpr uint8_t low_bits_mask[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};
constexpr uint8_t top_bits_mask[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

// Every byte with its bits in reverse order, for FillOrder 2.
constexpr std::array<uint8_t, 256> make_reversed() {
    std::array<uint8_t, 256> r{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned v = 0;
        for (unsigned b = 0; b < 8; ++b) v |= ((i >> b) & 1u) << (7 - b);
        r[i] = static_cast<uint8_t>(v);
    }
    return r;
}
constexpr std::array<uint8_t, 256> reversed_bits = make_reversed();
static_assert(reversed_bits[0x01] == 0x80 && reversed_bits[0x35] == 0xAC);

constexpr const char G3_TRACE[] = "(%ld,%ld) : ID %d Hlen %2d Hcode %3x Decode Runlength %d \n";

// A make-up sum is kept below this, so that adding it to a position cannot
// wrap however many make-up codes damaged data strings together.
constexpr uint32_t MAKEUP_SUM_CAP = 0x00FFFFFF;

template <size_t N>
void enter_codes(HuffmanTable& table, const std::array<T4Code, N>& codes, uint16_t run_step, uint16_t run_base) {
    for (size_t i = 0; i < N; ++i) {
        BitLength& block = table.length[codes[i].length];
        const uint8_t c = codes[i].value;
        if (block.max < c) block.max = c;
        if (block.min > c) block.min = c;
        block.run[c] = static_cast<uint16_t>(run_base + run_step * i);
    }
}

void print_table(const char* title, const HuffmanTable& table) {
    console_print(stdout, "%s\n", title);
    for (int L = 0; L < HUFFMAN_LENGTHS; ++L) {
        const BitLength& block = table.length[L];
        // The 16-bit fields print as 16-bit values.
        console_print(stdout, "BitLength %d : Max %d(%x) Min %d(%x)\n", L, block.max,
                      static_cast<unsigned>(static_cast<uint16_t>(block.max)), block.min, block.min);
        console_print(stdout, "  ");
        for (int col = 0; col < 16; ++col) console_print(stdout, "%3X ", col);
        for (int v = 0; v < 256; ++v) {
            if (v % 16 == 0) console_print(stdout, "\n %2X", v / 16);
            console_print(stdout, "%3X ", block.run[v]);
        }
        console_print(stdout, "\n\n");
    }
}

// The colour of a code, chosen by the run index within the row.
struct ColourTable {
    const HuffmanTable* table;
    uint8_t zero_length;  // the code of run 0
    uint8_t zero_value;
    uint8_t fill;  // the byte a run of this colour is written with
};

enum class CodeResult { found, no_code, out_of_input };

struct FoundCode {
    uint32_t value = 0;  // up to 15 bits
    int length = 0;
    uint32_t run = 0;
};

// Reads bits until they form a code of the colour: one comparison and one
// look-up per bit.
CodeResult find_code(CcittDecoder& d, const ColourTable& colour, FoundCode& found) {
    uint32_t code = ccitt_get_bit(d);
    int L = 1;
    for (;;) {
        if (d.exhausted) return CodeResult::out_of_input;
        const BitLength& block = colour.table->length[L];
        if (block.max >= static_cast<int32_t>(code)) {
            const uint16_t run = block.run[code];
            if (run != 0 || (L == colour.zero_length && code == colour.zero_value)) {
                found.value = code;
                found.length = L;
                found.run = run;
                return CodeResult::found;
            }
        }
        if (L == HUFFMAN_LENGTHS - 1) {
            found.value = code;
            found.length = L;
            found.run = 0;
            return CodeResult::no_code;
        }
        code = code * 2 + ccitt_get_bit(d);
        ++L;
    }
}

// What a strip decoder takes from the handle being loaded.
struct StripSetup {
    uint32_t width = 0;
    uint32_t rows_per_strip = 0;
    ColourTable colours[2] = {};
    bool trace = false;
};

bool prepare_strip(StripSetup& s, CcittDecoder& d, uint8_t* strip_image, uint32_t byte_count) {
    set_output_sink(strip_image);
    const TiffFile* file = strip_layer().loading;
    const CodecState& codec = codec_state();
    if (file == nullptr || !codec.white || !codec.black) return false;
    s.width = file->image_width;
    s.rows_per_strip = file->rows_per_strip;
    s.trace = kit_trace() != 0;
    uint8_t white_fill = bilevel_fill().white;
    uint8_t black_fill = bilevel_fill().black;
    if (file->image_class == CLASS_P1) {
        // A 1-bit palette image: white runs take entry 0, black runs entry 1.
        white_fill = 0x00;
        black_fill = 0xFF;
    }
    s.colours[0] = {codec.white.get(), white_zero.length, white_zero.value, white_fill};
    s.colours[1] = {codec.black.get(), black_zero.length, black_zero.value, black_fill};
    d = CcittDecoder{};
    d.bytes_left = byte_count;
    d.lsb_first = ccitt_lsb_first();
    return true;
}

void report_decode_error(uint32_t pos, uint32_t row, uint32_t colour, const FoundCode& code, uint32_t run) {
    kit_reportf(MSG_CCITT_DECODE, static_cast<long>(pos), static_cast<long>(row), static_cast<int>(colour),
                code.length, static_cast<unsigned>(code.value), static_cast<int>(run));
}

enum class RowResult { done, out_of_input, error };

// The codes of one row, from the first white run to ImageWidth pixels.
RowResult decode_row(CcittDecoder& d, const StripSetup& s, uint32_t row, const char* trace_format) {
    uint32_t pos = 0;
    uint32_t run_index = 0;
    uint32_t makeup_sum = 0;
    FoundCode code;
    while (pos < s.width) {
        const uint32_t colour = run_index & 1u;
        const ColourTable& table = s.colours[colour];
        const CodeResult result = find_code(d, table, code);
        if (result == CodeResult::out_of_input) {
            flush_row_bits(d);
            return RowResult::out_of_input;
        }
        if (result == CodeResult::no_code) {
            report_decode_error(pos, row, colour, code, makeup_sum);
            return RowResult::error;
        }
        if (s.trace) {
            console_print(stdout, trace_format, static_cast<long>(pos), static_cast<long>(row),
                          static_cast<int>(colour), code.length, static_cast<unsigned>(code.value),
                          static_cast<int>(code.run));
        }
        if (code.run < 64) {
            const uint32_t run = code.run + makeup_sum;
            pos += run;
            if (pos > s.width) {
                report_decode_error(pos, row, colour, code, run);
                return RowResult::error;
            }
            put_run(d, table.fill, run);
            makeup_sum = 0;
            ++run_index;
        } else {
            makeup_sum += code.run;
            if (makeup_sum > MAKEUP_SUM_CAP) makeup_sum = MAKEUP_SUM_CAP;
        }
    }
    flush_row_bits(d);
    return RowResult::done;
}

}  // namespace

bool& ccitt_lsb_first() {
    static bool lsb_first = false;
    return lsb_first;
}

int16_t build_huffman_tables(TiffFile& file) {
    CodecState& codec = codec_state();
    codec.white = kit_new<HuffmanTable>();
    if (!codec.white) return -1;
    codec.black = kit_new<HuffmanTable>();
    if (!codec.black) {
        codec.white.reset();
        return -1;
    }
    for (HuffmanTable* table : {codec.white.get(), codec.black.get()}) {
        for (BitLength& block : table->length) {
            block.max = -1;
            block.min = 255;
        }
    }
    enter_codes(*codec.white, t4_code_pairs.white_terminating, 1, 0);
    enter_codes(*codec.white, t4_code_pairs.white_makeup, 64, 64);
    enter_codes(*codec.black, t4_code_pairs.black_terminating, 1, 0);
    enter_codes(*codec.black, t4_code_pairs.black_makeup, 64, 64);

    // Decoded rows are always most significant bit first.
    ccitt_lsb_first() = file.fill_order == 2;
    if (file.fill_order == 2) file.fill_order = 1;

    if (kit_trace() != 0) {
        print_table("<<  White Huffman Table >>", *codec.white);
        print_table("<<  Black Huffman Table >>", *codec.black);
    }
    codec.huffman_built = true;
    return 0;
}

uint8_t ccitt_get_bit(CcittDecoder& d) {
    if (d.bits_left == 0) {
        if (d.bytes_left == 0 || input_exhausted()) {
            d.exhausted = true;
            return 0;
        }
        const uint8_t b = next_input_byte();
        d.byte = d.lsb_first ? reversed_bits[b] : b;
        d.bits_left = 8;
        --d.bytes_left;
    }
    const uint8_t bit = static_cast<uint8_t>(d.byte >> 7);
    d.byte = static_cast<uint8_t>(d.byte << 1);
    --d.bits_left;
    return bit;
}

void put_run(CcittDecoder& d, uint8_t fill, uint32_t n) {
    const uint32_t free = 8u - d.used;
    if (free > n) {
        d.partial |= fill & top_bits_mask[d.used + n] & low_bits_mask[free];
        d.used = static_cast<uint8_t>(d.used + n);
        return;
    }
    d.partial |= fill & low_bits_mask[free];
    put_output_byte(d.partial);
    d.partial = 0;
    d.used = 0;
    n -= free;
    if (n > 8) {
        const uint32_t k = (n - 1) / 8;
        for (uint32_t i = 0; i < k; ++i) put_output_byte(fill);
        n -= 8 * k;
    }
    d.partial = fill & top_bits_mask[n];
    d.used = static_cast<uint8_t>(n);
}

void flush_row_bits(CcittDecoder& d) {
    if (d.used != 0) {
        put_output_byte(d.partial);
        d.partial = 0;
        d.used = 0;
    }
}

int16_t decode_mh_strip(uint8_t* strip_image, uint32_t byte_count) {
    StripSetup s;
    CcittDecoder d;
    if (!prepare_strip(s, d, strip_image, byte_count)) return -1;
    if (s.width == 0) return 0;  // rows of no bytes: nothing to decode
    for (uint32_t row = 0;;) {
        if (d.bytes_left == 0) return 0;
        d.used = 0;
        d.partial = 0;
        d.bits_left = 0;  // every row starts on a byte boundary
        const RowResult result = decode_row(d, s, row, MSG_CCITT_DECODE);
        if (result == RowResult::error) return -1;
        if (result == RowResult::out_of_input) return 0;
        ++row;
        if (row == s.rows_per_strip) return 0;
    }
}

int16_t decode_g3_strip(uint8_t* strip_image, uint32_t byte_count) {
    StripSetup s;
    CcittDecoder d;
    if (!prepare_strip(s, d, strip_image, byte_count)) return -1;
    if (s.width == 0) return 0;
    for (uint32_t row = 0;;) {
        if (d.bytes_left == 0) return 0;
        // Skip fill zeros up to and through the row's EOL.
        uint32_t value = 0;
        uint32_t count = 0;
        do {
            value = (value << 1) | ccitt_get_bit(d);
            if (d.exhausted) return 0;
            if (count < 12) ++count;
        } while (count < 12 || value != 1);
        d.used = 0;
        d.partial = 0;
        const RowResult result = decode_row(d, s, row, G3_TRACE);
        if (result == RowResult::error) return -1;
        if (result == RowResult::out_of_input) return 0;
        ++row;
        if (row == s.rows_per_strip) return 0;
    }
}
