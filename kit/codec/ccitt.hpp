// The CCITT decoders' internal steps, shared by the one- and two-dimensional
// decoders and visible to their tests: the bit readers, the row writers and
// the one-dimensional row decoder.
//
// Two bit readers exist. The traced path keeps the reference reader, one bit
// at a time through the Huffman tables of CodecState, as the traces show it.
// The fast path holds up to 64 bits ahead in a register and finds a code with
// one or two table look-ups (t4_codes.hpp); it reads whole bytes ahead of
// use, but hands out the same bits, ends where the reference reader ends
// (the strip's byte count, or the input running out) and reports the same
// codes on damaged data.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "kit/codec/t4_codes.hpp"
#include "kit/codec_state.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"
#include "kit/strip_io.hpp"

extern const T4CodePairs t4_code_pairs;

// The partly filled output byte of a row, from bit 7 down.
struct RowBits {
    uint8_t partial = 0;
    uint8_t used = 0;  // bits used in partial, 0..8
};

// The reference bit reader and the bit writer of one strip.
struct CcittDecoder {
    StripIo* io = nullptr;    // the strip's input and output
    uint8_t byte = 0;         // current input byte, next bit in bit 7
    uint8_t bits_left = 0;    // unread bits in byte, 0..8
    uint32_t bytes_left = 0;  // input bytes of the strip not yet taken
    bool exhausted = false;   // a bit was asked for after the strip's last byte
    bool lsb_first = false;   // FillOrder 2: bits taken least significant first
    RowBits out;
};

// The next bit; 0 once the strip's bytes are used up (exhausted is then set).
uint8_t ccitt_get_bit(CcittDecoder& d);
// Writes n pixels of the fill byte's pattern (0x00 or 0xFF) to io's sink;
// whole bytes of a run go out as one span.
void put_run(StripIo& io, RowBits& row, uint8_t fill, uint32_t n);
// Writes the partly filled last byte of a row.
void flush_row_bits(StripIo& io, RowBits& row);

// Every byte with its bits in reverse order, for FillOrder 2.
extern const std::array<uint8_t, 256> reversed_bits;

// ---------------------------------------------------------------------------
// The fast bit reader.

struct BitStream {
    StripIo* io = nullptr;    // the strip's input source
    uint64_t bits = 0;        // the next bits, the first in bit 63; 0 below the valid ones
    uint32_t count = 0;       // valid bits, 0..64
    uint32_t bytes_left = 0;  // input bytes of the strip not yet taken
    bool lsb_first = false;
};

// Takes whole bytes while they fit, the strip has bytes left and the input
// holds them.
inline void refill(BitStream& in) {
    while (in.count <= 56 && in.bytes_left != 0 && !input_exhausted(*in.io)) {
        uint8_t b = next_input_byte(*in.io);
        if (in.lsb_first) b = reversed_bits[b];
        in.bits |= uint64_t{b} << (56 - in.count);
        in.count += 8;
        --in.bytes_left;
    }
}

inline void drop_bits(BitStream& in, uint32_t n) {  // n <= count
    in.bits = n >= 64 ? 0 : in.bits << n;
    in.count -= n;
}

inline uint32_t peek_bits(const BitStream& in, uint32_t n) {  // 1 <= n <= 32
    return static_cast<uint32_t>(in.bits >> (64 - n));
}

// Input bytes of the strip not yet begun, as the reference reader counts
// them: the bits held ahead beyond the current byte are whole bytes.
inline uint32_t bytes_not_begun(const BitStream& in) { return in.bytes_left + in.count / 8; }

// Skips the rest of the current byte (a row of Modified Huffman starts on a
// byte boundary).
inline void align_to_byte(BitStream& in) { drop_bits(in, in.count % 8); }

// Skips fill zeros up to and through an EOL: the first 1 bit that follows at
// least 11 zeros read since the search began, or 31 zeros after an earlier
// 1 bit (the reference reader keeps the last 32 bits). False when the input
// runs out first.
bool skip_to_eol(BitStream& in);

// ---------------------------------------------------------------------------
// What a strip decoder takes from the strip's record.

struct StripSetup {
    uint32_t width = 0;
    uint32_t rows_per_strip = 0;
    uint32_t strip_rows = 0;      // the rows of this strip (fewer in the last one)
    const StripIo* io = nullptr;  // the strip, for messages
    uint8_t fill[2] = {};         // the bytes white and black runs are written with
    bool trace = false;
};

// Reads the unit's shape, fill bytes and trace switch from the strip's
// record; false when the tables are missing.
bool prepare_strip(StripSetup& s, const StripIo& io);

// A code found by the fast reader, for reports.
struct FoundCode {
    uint32_t value = 0;  // up to 15 bits
    int length = 0;
    uint32_t run = 0;
};

void report_decode_error(uint32_t pos, uint32_t row, uint32_t colour, const FoundCode& code, uint32_t run);

enum class CodeResult { found, no_code, out_of_input };

// A make-up sum is kept below this, so that adding it to a position cannot
// wrap however many make-up codes damaged data strings together.
inline constexpr uint32_t MAKEUP_SUM_CAP = 0x00FFFFFF;

// The next code of the colour (0 white, 1 black). A bit string that begins no
// code is reported by the reference reader after 15 bits: no_code needs
// those 15 bits too, and returns them.
inline CodeResult next_run_code(BitStream& in, uint32_t colour, FoundCode& found) {
    if (in.count < 15) refill(in);
    const RunEntry e = find_run_entry(run_tables[colour], peek_bits(in, RUN_PEEK_BITS));
    if (e.length == 0) {
        if (in.count < 15) return CodeResult::out_of_input;
        found = {peek_bits(in, 15), 15, 0};
        return CodeResult::no_code;
    }
    if (e.length > in.count) return CodeResult::out_of_input;
    found = {peek_bits(in, e.length), e.length, e.run};
    drop_bits(in, e.length);
    return CodeResult::found;
}

enum class RowResult { done, out_of_input, error };

// The one-dimensional codes of a row, from the first white run to `width`
// pixels, written through the sink: sink.run(colour, start, n) for each run
// and sink.end() when the input runs out inside the row.
template <class Sink>
RowResult decode_row_fast(BitStream& stream, Sink& sink_state, const StripSetup& s, uint32_t row) {
    // Working copies, so that the reader and the sink live in registers: the
    // sink's byte stores could alias them otherwise.
    BitStream in = stream;
    Sink sink = sink_state;
    const auto leave = [&](RowResult result) {
        stream = in;
        sink_state = sink;
        return result;
    };
    uint32_t pos = 0;
    uint32_t colour = 0;
    uint32_t makeup_sum = 0;
    FoundCode code;
    while (pos < s.width) {
        const CodeResult result = next_run_code(in, colour, code);
        if (result != CodeResult::found) {
            if (result == CodeResult::out_of_input) {
                sink.end();
                return leave(RowResult::out_of_input);
            }
            report_decode_error(pos, row, colour, code, makeup_sum);
            return leave(RowResult::error);
        }
        if (code.run < 64) {
            const uint32_t run = code.run + makeup_sum;
            if (pos + run > s.width) {
                report_decode_error(pos + run, row, colour, code, run);
                return leave(RowResult::error);
            }
            sink.run(colour, pos, run);
            pos += run;
            makeup_sum = 0;
            colour ^= 1u;
        } else {
            makeup_sum += code.run;
            if (makeup_sum > MAKEUP_SUM_CAP) makeup_sum = MAKEUP_SUM_CAP;
        }
    }
    return leave(RowResult::done);
}

inline constexpr uint8_t low_bits_mask[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};
inline constexpr uint8_t top_bits_mask[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

// The longest row, in bytes.
inline constexpr uint32_t MAX_ROW_BYTES = (65535 + 7) / 8;

// The sink of one-dimensional strips: the bytes put_run would send to the
// output, collected for the row and sent as one span (send), so that the
// output holds exactly what put_run leaves there. `bytes` has
// MAX_ROW_BYTES + 8 bytes: whole fill bytes are stored 8 at a time.
struct OutputRow {
    const uint8_t* fill;
    uint8_t* bytes;
    uint32_t written = 0;
    RowBits bits;

    void run(uint32_t colour, uint32_t, uint32_t n) {
        const uint8_t f = fill[colour];
        const uint32_t free = 8u - bits.used;
        if (free > n) {
            bits.partial |= f & top_bits_mask[bits.used + n] & low_bits_mask[free];
            bits.used = static_cast<uint8_t>(bits.used + n);
            return;
        }
        bytes[written++] = bits.partial | (f & low_bits_mask[free]);
        n -= free;
        if (n > 8) {
            const uint32_t k = (n - 1) / 8;
            const uint64_t word = f * 0x0101010101010101ull;
            std::memcpy(bytes + written, &word, 8);
            if (k > 8) std::memset(bytes + written + 8, f, k - 8);
            written += k;
            n -= 8 * k;
        }
        bits.partial = f & top_bits_mask[n];
        bits.used = static_cast<uint8_t>(n);
    }
    // flush_row_bits
    void end() {
        if (bits.used != 0) {
            bytes[written++] = bits.partial;
            bits = RowBits{};
        }
    }
    void send(StripIo& io) {
        put_output_bytes(io, bytes, written);
        written = 0;
    }
};

// ---------------------------------------------------------------------------
// Lines of colour bits, for the two-dimensional modes: bit 7 of byte 0 is
// pixel 0; 1 is black.

// Sets pixels [from, to) of the line to black.
void set_black(uint8_t* line, uint32_t from, uint32_t to);
// The first pixel at or after `from` of the colour (0 white, 1 black), or
// width when there is none.
uint32_t find_colour(const uint8_t* line, uint32_t from, uint32_t width, uint32_t colour);

// The sink of the one-dimensional rows of two-dimensional strips.
struct LineRow {
    uint8_t* line;
    uint32_t reached = 0;  // the end of the last run
    void run(uint32_t colour, uint32_t start, uint32_t n) {
        if (colour != 0) set_black(line, start, start + n);
        reached = start + n;
    }
    void end() {}
};
