// CCITT two-dimensional decoding: Group 4 (Compression 4) and Group 3 with
// two-dimensional coding (Compression 3, T4Options bit 0).
//
// A row is coded against the row above it, the reference line (for the
// first row of a strip, an imaginary white line). a0 is the position the
// coding has reached, -1 (just before the first pixel, white) at the start
// of a row; b1 is the first change on the reference line to the right of a0
// to the colour opposite a0's, b2 the change after it. Each mode code moves
// a0 on:
//   pass (0001): to b2, the colour unchanged;
//   vertical (1, 011, 010, 000011, 000010, 0000011, 0000010): to a1 = b1
//     + 0, +1, -1, +2, -2, +3, -3, where the colour changes;
//   horizontal (001): two one-dimensional runs (make-up and terminating
//     codes), of a0's colour and of the other, and on by both.
// A row is done when a0 reaches the width. Group 4 rows follow each other
// without EOL or alignment; EOL EOL (EOFB) ends the data. Group 3 rows each
// begin with EOL (fill zeros may precede it) and one bit: 1, a row coded one
// dimensionally, 0, a row of modes; six EOLs (RTC) end the page.
//
// The lines are bitmaps of 1-bit pixels, 1 black, kept in three buffers of
// one row each (reference, coding, output), allocated once per image; the
// rows go out as they are, 0 white and 1 black.
//
// Damaged data: a strip that meets EOFB or RTC at the start of a row ends
// quietly with the rows decoded, and so does one whose data ends at the
// start of a row once it has all its rows (the strip's own, fewer in the
// last strip than RowsPerStrip); data that ends before then, at the start
// of a row or inside one, a code that is no mode or no run, and a change
// placed outside the row are reported and end the strip with -1. The row
// being decoded is then not written; the rows before it stay.
#include <algorithm>
#include <cstring>

#include "kit/alloc.hpp"
#include "kit/codec/ccitt.hpp"
#include "kit/codec/codec.hpp"
#include "kit/codec_state.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"
#include "kit/tiff.hpp"

namespace {

// end_of_data: the data ended at the start of the row; end_of_page: EOFB
// or RTC began it.
enum class LineResult { done, end_of_data, end_of_page, error };

uint32_t pixel(const uint8_t* line, uint32_t x) { return (line[x >> 3] >> (7 - (x & 7))) & 1u; }

void report_mode_error(uint32_t pos, uint32_t row, uint32_t colour, uint32_t length, uint32_t code) {
    kit_reportf(MSG_CCITT_MODE, static_cast<long>(pos), static_cast<long>(row), static_cast<int>(colour),
                static_cast<int>(length), static_cast<unsigned>(code));
}

void report_data_end(const StripSetup& s, uint32_t pos, uint32_t row) {
    kit_reportf(MSG_CCITT_DATA_END, static_cast<long>(pos), static_cast<long>(row), unit_title(*s.io),
                static_cast<unsigned>(s.io->strip));
}

// A one-dimensional run of the colour in horizontal mode: make-up codes,
// then a terminating code.
CodeResult read_run(BitStream& in, uint32_t colour, FoundCode& code, uint32_t& run) {
    uint32_t makeup = 0;
    for (;;) {
        const CodeResult result = next_run_code(in, colour, code);
        if (result != CodeResult::found) {
            run = makeup;
            return result;
        }
        if (code.run < 64) {
            run = makeup + code.run;
            return CodeResult::found;
        }
        makeup = std::min(makeup + code.run, MAKEUP_SUM_CAP);
    }
}

// The horizontal mode's two runs from `at`; a0 moves to their end.
LineResult horizontal(BitStream& in, uint8_t* cur, const StripSetup& s, uint32_t row, uint32_t colour,
                      uint32_t at, int32_t& a0) {
    uint32_t pos = at;
    for (uint32_t c : {colour, colour ^ 1u}) {
        FoundCode code;
        uint32_t run = 0;
        const CodeResult result = read_run(in, c, code, run);
        if (result == CodeResult::out_of_input) {
            report_data_end(s, pos, row);
            return LineResult::error;
        }
        if (result == CodeResult::no_code || pos + run > s.width) {
            report_decode_error(result == CodeResult::no_code ? pos : pos + run, row, c, code, run);
            return LineResult::error;
        }
        if (c != 0) set_black(cur, pos, pos + run);
        pos += run;
    }
    a0 = static_cast<int32_t>(pos);
    return LineResult::done;
}

// One row of mode codes into cur (all white on entry).
LineResult decode_2d_row(BitStream& in, const uint8_t* ref, uint8_t* cur, const StripSetup& s, uint32_t row) {
    const uint32_t width = s.width;
    int32_t a0 = -1;
    uint32_t colour = 0;  // a0's
    bool first = true;
    while (a0 < static_cast<int32_t>(width)) {
        const uint32_t at = a0 < 0 ? 0u : static_cast<uint32_t>(a0);  // where the next run begins
        if (in.count < EOL_BITS) refill(in);
        const ModeEntry m = mode_table[peek_bits(in, MODE_PEEK_BITS)];
        if (m.length > in.count) {
            if (first) return LineResult::end_of_data;
            report_data_end(s, at, row);
            return LineResult::error;
        }
        const uint32_t code = peek_bits(in, m.length);
        switch (m.mode) {
            case Mode::horizontal: {
                drop_bits(in, m.length);
                if (horizontal(in, cur, s, row, colour, at, a0) != LineResult::done) return LineResult::error;
                break;
            }
            case Mode::pass:
            case Mode::vertical: {
                drop_bits(in, m.length);
                // b1, then b2, on the reference line.
                const uint32_t start = static_cast<uint32_t>(a0 + 1);
                const uint32_t before = a0 < 0 ? 0u : pixel(ref, at);
                uint32_t b1 = start;
                if (before != colour) b1 = find_colour(ref, b1, width, colour);
                b1 = find_colour(ref, b1, width, colour ^ 1u);
                if (m.mode == Mode::pass) {
                    const uint32_t b2 = find_colour(ref, b1, width, colour);
                    if (colour != 0) set_black(cur, at, b2);
                    a0 = static_cast<int32_t>(b2);
                    break;
                }
                const int32_t a1 = static_cast<int32_t>(b1) + m.offset;
                if (a1 <= a0 || a1 > static_cast<int32_t>(width)) {
                    report_mode_error(at, row, colour, m.length, code);
                    return LineResult::error;
                }
                if (colour != 0) set_black(cur, at, static_cast<uint32_t>(a1));
                a0 = a1;
                colour ^= 1u;
                break;
            }
            case Mode::eol:
                if (code == 1 && first) return LineResult::end_of_page;  // EOFB, or RTC
                report_mode_error(at, row, colour, m.length, code);
                return LineResult::error;
            case Mode::extension:
            case Mode::none:
                report_mode_error(at, row, colour, m.length, code);
                return LineResult::error;
        }
        first = false;
    }
    return LineResult::done;
}

// The three lines of the image, allocated at its first two-dimensional strip.
struct Lines {
    uint8_t* ref;
    uint8_t* cur;
    uint8_t* out;
    uint32_t bytes;
};

bool get_lines(const StripSetup& s, Lines& lines) {
    CodecState& codec = codec_state();
    const uint32_t bytes = (s.width + 7) / 8;
    if (bytes > MAX_ROW_BYTES) return false;
    if (!codec.lines || codec.line_bytes != bytes) {
        codec.lines = kit_alloc_array<uint8_t>(size_t{3} * bytes);
        codec.line_bytes = codec.lines ? bytes : 0;
        if (!codec.lines) {
            kit_report(MSG_NO_INTERNAL_BUFFER);
            return false;
        }
    }
    uint8_t* base = codec.lines.get();
    lines = {base, base + bytes, base + 2 * bytes, bytes};
    std::memset(lines.ref, 0, bytes);  // every strip starts from a white line
    return true;
}

// Two-dimensional pages are drawn as other readers draw them: a white run is
// 0 bits and a black run 1 bits, which PhotometricInterpretation then
// gives their values (a MinIsBlack page shows its white runs black).
bool prepare_2d_strip(StripSetup& s, const StripIo& io) {
    if (!prepare_strip(s, io)) return false;
    s.fill[0] = 0x00;
    s.fill[1] = 0xFF;
    return true;
}

// The coded row goes out in the fill bytes of its colours; the bits after the
// last pixel are 0, as the one-dimensional decoders leave them.
void write_line(StripIo& io, const Lines& lines, const StripSetup& s) {
    const uint8_t white = s.fill[0], black = s.fill[1];
    for (uint32_t i = 0; i < lines.bytes; ++i)
        lines.out[i] = static_cast<uint8_t>((lines.cur[i] & black) | (~lines.cur[i] & white));
    if (s.width % 8 != 0) lines.out[lines.bytes - 1] &= static_cast<uint8_t>(0xFF00u >> (s.width % 8));
    put_output_bytes(io, lines.out, lines.bytes);
}

BitStream stream_for(StripIo& io, uint32_t byte_count) {
    BitStream in;
    in.io = &io;
    in.bytes_left = byte_count;
    in.lsb_first = io.lsb_first;
    return in;
}

}  // namespace

void set_black(uint8_t* line, uint32_t from, uint32_t to) {
    if (from >= to) return;
    const uint32_t first = from >> 3, last = (to - 1) >> 3;
    const uint8_t head = static_cast<uint8_t>(0xFFu >> (from & 7));
    const uint8_t tail = static_cast<uint8_t>(0xFF00u >> (((to - 1) & 7) + 1));
    if (first == last) {
        line[first] |= head & tail;
        return;
    }
    line[first] |= head;
    std::memset(line + first + 1, 0xFF, last - first - 1);
    line[last] |= tail;
}

uint32_t find_colour(const uint8_t* line, uint32_t from, uint32_t width, uint32_t colour) {
    if (from >= width) return width;
    const uint32_t flip = colour != 0 ? 0x00u : 0xFFu;      // the colour's pixels become 1 bits
    const uint64_t other = colour != 0 ? 0 : ~uint64_t{0};  // a word without the colour
    const uint32_t end = (width + 7) / 8;
    uint32_t i = from >> 3;
    uint32_t x = (line[i] ^ flip) & (0xFFu >> (from & 7));
    while (x == 0) {
        ++i;
        for (uint64_t w; i + 8 <= end; i += 8) {
            std::memcpy(&w, line + i, 8);
            if (w != other) break;
        }
        if (i >= end) return width;
        x = line[i] ^ flip;
    }
    const uint32_t p = i * 8 + static_cast<uint32_t>(__builtin_clz(x)) - 24;
    return p < width ? p : width;
}

// The data of a two-dimensional strip ends at the start of row `row`
// without EOFB or RTC: quiet once the strip has its rows, damage before.
int16_t data_ended(const StripSetup& s, uint32_t row) {
    if (row >= s.strip_rows) return 0;
    report_data_end(s, 0, row);
    return -1;
}

int16_t decode_g4_strip(StripIo& io, uint32_t byte_count) {
    StripSetup s;
    Lines lines;
    if (!prepare_2d_strip(s, io)) return -1;
    if (s.width == 0) return 0;
    if (!get_lines(s, lines)) return -1;
    BitStream in = stream_for(io, byte_count);
    for (uint32_t row = 0; row < s.rows_per_strip; ++row) {
        std::memset(lines.cur, 0, lines.bytes);
        const LineResult result = decode_2d_row(in, lines.ref, lines.cur, s, row);
        if (result == LineResult::end_of_page) return 0;
        if (result == LineResult::end_of_data) return data_ended(s, row);
        if (result == LineResult::error) return -1;
        write_line(io, lines, s);
        std::swap(lines.ref, lines.cur);
    }
    return 0;
}

int16_t decode_g3_2d_strip(StripIo& io, uint32_t byte_count) {
    StripSetup s;
    Lines lines;
    if (!prepare_2d_strip(s, io)) return -1;
    if (s.width == 0) return 0;
    if (!get_lines(s, lines)) return -1;
    BitStream in = stream_for(io, byte_count);
    for (uint32_t row = 0; row < s.rows_per_strip; ++row) {
        if (bytes_not_begun(in) == 0 || !skip_to_eol(in)) return data_ended(s, row);
        refill(in);
        if (in.count == 0) return data_ended(s, row);
        const bool one_dimensional = peek_bits(in, 1) != 0;
        drop_bits(in, 1);
        refill(in);
        if (in.count == 0) return data_ended(s, row);
        if (in.count >= EOL_BITS && peek_bits(in, EOL_BITS) == 1) return 0;  // RTC
        std::memset(lines.cur, 0, lines.bytes);
        if (one_dimensional) {
            LineRow sink{lines.cur, 0};
            const RowResult result = decode_row_fast(in, sink, s, row);
            if (result == RowResult::out_of_input) report_data_end(s, sink.reached, row);
            if (result != RowResult::done) return -1;
        } else {
            const LineResult result = decode_2d_row(in, lines.ref, lines.cur, s, row);
            if (result == LineResult::end_of_page) return 0;
            if (result == LineResult::end_of_data) return data_ended(s, row);
            if (result == LineResult::error) return -1;
        }
        write_line(io, lines, s);
        std::swap(lines.ref, lines.cur);
    }
    return 0;
}
