// CCITT one-dimensional decoding: Modified Huffman (Compression 2, and
// 32771 with word-aligned rows) and Group 3 with one-dimensional coding
// (Compression 3).
//
// A row is a series of runs that alternate white, black, white, ..., the
// first one white (of length 0 when the row starts black). A run of up to
// 63 pixels is one terminating code; a longer run is one or more make-up
// codes (multiples of 64, up to 2560) followed by a terminating code. The
// codes are those of ITU-T T.4, prefix-free per colour (t4_codes.hpp).
// Modified Huffman rows start on a byte boundary and have no EOL (in CCITT
// 1D/Word, Compression 32771, on a 16-bit word: an even byte of the strip,
// after a byte of padding where a row ends on an odd one); Group 3
// rows each begin with the EOL code 000000000001, optionally preceded by
// fill zeros, and are not byte-aligned. FillOrder 2 stores the bits of each
// byte least significant first. Decoded rows are 1 bit per pixel, most
// significant bit first, in ceil(width / 8) bytes.
//
// Damaged data ends the strip: input that runs out inside a row ends it
// with the rows decoded so far (result 0, silent); a terminating code that
// runs past the row's end, or a bit string that matches no code within 15
// bits, is reported with the decode-error line and ends it with -1.
//
// With traces on, codes are found one bit at a time through the Huffman
// tables, and every code is printed; otherwise the fast reader of
// ccitt.hpp finds them, with the same results.
#include "kit/codec/ccitt.hpp"

#include <algorithm>
#include <cstdio>

#include "kit/alloc.hpp"
#include "kit/codec/codec.hpp"
#include "kit/codec_state.hpp"
#include "kit/console.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"
#include "kit/tiff.hpp"

const T4CodePairs t4_code_pairs = make_t4_pairs();

namespace {

constexpr std::array<uint8_t, 256> make_reversed() {
    std::array<uint8_t, 256> r{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned v = 0;
        for (unsigned b = 0; b < 8; ++b) v |= ((i >> b) & 1u) << (7 - b);
        r[i] = static_cast<uint8_t>(v);
    }
    return r;
}
static_assert(make_reversed()[0x01] == 0x80 && make_reversed()[0x35] == 0xAC);

constexpr const char G3_TRACE[] = "(%ld,%ld) : ID %d Hlen %2d Hcode %3x Decode Runlength %d \n";

template <size_t N>
void enter_codes(HuffmanTable& table, const std::array<T4Code, N>& codes, uint16_t run_step,
                 uint16_t run_base) {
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

// ---------------------------------------------------------------------------
// The traced path: one bit at a time.

// The colour of a code, chosen by the run index within the row.
struct ColourTable {
    const HuffmanTable* table;
    uint8_t zero_length;  // the code of run 0
    uint8_t zero_value;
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

// The codes of one row, from the first white run to ImageWidth pixels.
RowResult decode_row_traced(CcittDecoder& d, const StripSetup& s, uint32_t row, const char* trace_format) {
    const CodecState& codec = codec_state();
    const ColourTable colours[2] = {{codec.white.get(), white_zero_code.length, white_zero_code.value},
                                    {codec.black.get(), black_zero_code.length, black_zero_code.value}};
    uint32_t pos = 0;
    uint32_t run_index = 0;
    uint32_t makeup_sum = 0;
    FoundCode code;
    while (pos < s.width) {
        const uint32_t colour = run_index & 1u;
        const CodeResult result = find_code(d, colours[colour], code);
        if (result == CodeResult::out_of_input) {
            flush_row_bits(*d.io, d.out);
            return RowResult::out_of_input;
        }
        if (result == CodeResult::no_code) {
            report_decode_error(pos, row, colour, code, makeup_sum);
            return RowResult::error;
        }
        console_print(stdout, trace_format, static_cast<long>(pos), static_cast<long>(row),
                      static_cast<int>(colour), code.length, static_cast<unsigned>(code.value),
                      static_cast<int>(code.run));
        if (code.run < 64) {
            const uint32_t run = code.run + makeup_sum;
            pos += run;
            if (pos > s.width) {
                report_decode_error(pos, row, colour, code, run);
                return RowResult::error;
            }
            put_run(*d.io, d.out, s.fill[colour], run);
            makeup_sum = 0;
            ++run_index;
        } else {
            makeup_sum += code.run;
            if (makeup_sum > MAKEUP_SUM_CAP) makeup_sum = MAKEUP_SUM_CAP;
        }
    }
    flush_row_bits(*d.io, d.out);
    return RowResult::done;
}

CcittDecoder traced_decoder(StripIo& io, uint32_t byte_count) {
    CcittDecoder d;
    d.io = &io;
    d.bytes_left = byte_count;
    d.lsb_first = io.lsb_first;
    return d;
}

int16_t decode_mh_traced(StripIo& io, const StripSetup& s, uint32_t byte_count, bool word_aligned) {
    CcittDecoder d = traced_decoder(io, byte_count);
    for (uint32_t row = 0;;) {
        if (d.bytes_left == 0) return 0;
        d.out = RowBits{};
        d.bits_left = 0;  // every row starts on a byte boundary
        // ... and in 1D/Word on an even byte of the strip.
        if (word_aligned && (byte_count - d.bytes_left) % 2 != 0) {
            if (input_exhausted(io)) return 0;
            next_input_byte(io);
            if (--d.bytes_left == 0) return 0;
        }
        const RowResult result = decode_row_traced(d, s, row, MSG_CCITT_DECODE);
        if (result == RowResult::error) return -1;
        if (result == RowResult::out_of_input) return 0;
        ++row;
        if (row == s.rows_per_strip) return 0;
    }
}

int16_t decode_g3_traced(StripIo& io, const StripSetup& s, uint32_t byte_count) {
    CcittDecoder d = traced_decoder(io, byte_count);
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
        d.out = RowBits{};
        const RowResult result = decode_row_traced(d, s, row, G3_TRACE);
        if (result == RowResult::error) return -1;
        if (result == RowResult::out_of_input) return 0;
        ++row;
        if (row == s.rows_per_strip) return 0;
    }
}

// ---------------------------------------------------------------------------
// The fast path.

BitStream fast_stream(StripIo& io, uint32_t byte_count) {
    BitStream in;
    in.io = &io;
    in.bytes_left = byte_count;
    in.lsb_first = io.lsb_first;
    return in;
}

// Rows end as decode_row_traced ends them: the last byte is written, or (on
// an error) left unwritten.
RowResult output_row(StripIo& io, BitStream& in, OutputRow& out, const StripSetup& s, uint32_t row) {
    out.bits = RowBits{};
    const RowResult result = decode_row_fast(in, out, s, row);
    if (result == RowResult::done) out.end();
    out.send(io);
    return result;
}

int16_t decode_mh_fast(StripIo& io, const StripSetup& s, uint32_t byte_count, bool word_aligned) {
    BitStream in = fast_stream(io, byte_count);
    uint8_t bytes[MAX_ROW_BYTES + 8];
    OutputRow out{s.fill, bytes, 0, {}};
    for (uint32_t row = 0;;) {
        if (bytes_not_begun(in) == 0) return 0;
        align_to_byte(in);
        if (word_aligned && (byte_count - bytes_not_begun(in)) % 2 != 0) {
            refill(in);
            drop_bits(in, std::min(in.count, 8u));
            if (bytes_not_begun(in) == 0) return 0;
        }
        const RowResult result = output_row(io, in, out, s, row);
        if (result == RowResult::error) return -1;
        if (result == RowResult::out_of_input) return 0;
        ++row;
        if (row == s.rows_per_strip) return 0;
    }
}

int16_t decode_g3_fast(StripIo& io, const StripSetup& s, uint32_t byte_count) {
    BitStream in = fast_stream(io, byte_count);
    uint8_t bytes[MAX_ROW_BYTES + 8];
    OutputRow out{s.fill, bytes, 0, {}};
    for (uint32_t row = 0;;) {
        if (bytes_not_begun(in) == 0) return 0;
        if (!skip_to_eol(in)) return 0;
        const RowResult result = output_row(io, in, out, s, row);
        if (result == RowResult::error) return -1;
        if (result == RowResult::out_of_input) return 0;
        ++row;
        if (row == s.rows_per_strip) return 0;
    }
}

}  // namespace

const std::array<uint8_t, 256> reversed_bits = make_reversed();

int16_t build_huffman_tables(bool print_tables) {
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

    if (print_tables) {
        print_table("<<  White Huffman Table >>", *codec.white);
        print_table("<<  Black Huffman Table >>", *codec.black);
    }
    return 0;
}

uint8_t ccitt_get_bit(CcittDecoder& d) {
    if (d.bits_left == 0) {
        if (d.bytes_left == 0 || input_exhausted(*d.io)) {
            d.exhausted = true;
            return 0;
        }
        const uint8_t b = next_input_byte(*d.io);
        d.byte = d.lsb_first ? reversed_bits[b] : b;
        d.bits_left = 8;
        --d.bytes_left;
    }
    const uint8_t bit = static_cast<uint8_t>(d.byte >> 7);
    d.byte = static_cast<uint8_t>(d.byte << 1);
    --d.bits_left;
    return bit;
}

void put_run(StripIo& io, RowBits& row, uint8_t fill, uint32_t n) {
    const uint32_t free = 8u - row.used;
    if (free > n) {
        row.partial |= fill & top_bits_mask[row.used + n] & low_bits_mask[free];
        row.used = static_cast<uint8_t>(row.used + n);
        return;
    }
    row.partial |= fill & low_bits_mask[free];
    put_output_byte(io, row.partial);
    n -= free;
    if (n > 8) {
        const uint32_t k = (n - 1) / 8;
        put_output_fill(io, fill, k);
        n -= 8 * k;
    }
    row.partial = fill & top_bits_mask[n];
    row.used = static_cast<uint8_t>(n);
}

void flush_row_bits(StripIo& io, RowBits& row) {
    if (row.used != 0) {
        put_output_byte(io, row.partial);
        row = RowBits{};
    }
}

bool skip_to_eol(BitStream& in) {
    uint32_t zeros = 0;  // zeros since the search began or since the last 1 bit, up to 31
    bool seen_one = false;
    for (;;) {
        refill(in);
        if (in.count == 0) return false;
        const uint32_t lead = in.bits == 0 ? 64u : static_cast<uint32_t>(__builtin_clzll(in.bits));
        if (lead >= in.count) {  // only zeros held
            zeros = std::min(zeros + in.count, 31u);
            drop_bits(in, in.count);
            continue;
        }
        zeros = std::min(zeros + lead, 31u);
        drop_bits(in, lead + 1);
        if (zeros == 31 || (!seen_one && zeros >= 11)) return true;
        seen_one = true;
        zeros = 0;
    }
}

bool prepare_strip(StripSetup& s, const StripIo& io) {
    const CodecState& codec = codec_state();
    if (!codec.white || !codec.black) return false;
    s.width = io.shape.width;
    s.rows_per_strip = io.shape.rows_per_strip;
    s.strip_rows = io.strip_rows;
    s.io = &io;
    s.trace = io.trace;
    s.fill[0] = io.fill[0];
    s.fill[1] = io.fill[1];
    return true;
}

void report_decode_error(uint32_t pos, uint32_t row, uint32_t colour, const FoundCode& code, uint32_t run) {
    kit_reportf(MSG_CCITT_DECODE, static_cast<long>(pos), static_cast<long>(row), static_cast<int>(colour),
                code.length, static_cast<unsigned>(code.value), static_cast<int>(run));
}

int16_t decode_mh_strip(StripIo& io, uint32_t byte_count) {
    StripSetup s;
    if (!prepare_strip(s, io)) return -1;
    if (s.width == 0) return 0;  // rows of no bytes: nothing to decode
    return s.trace ? decode_mh_traced(io, s, byte_count, false) : decode_mh_fast(io, s, byte_count, false);
}

int16_t decode_mh_word_strip(StripIo& io, uint32_t byte_count) {
    StripSetup s;
    if (!prepare_strip(s, io)) return -1;
    if (s.width == 0) return 0;
    return s.trace ? decode_mh_traced(io, s, byte_count, true) : decode_mh_fast(io, s, byte_count, true);
}

int16_t decode_g3_strip(StripIo& io, uint32_t byte_count) {
    StripSetup s;
    if (!prepare_strip(s, io)) return -1;
    if (s.width == 0) return 0;
    return s.trace ? decode_g3_traced(io, s, byte_count) : decode_g3_fast(io, s, byte_count);
}
