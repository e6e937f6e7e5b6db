// LZW (Compression 5). The bitstream is a series of codes packed most
// significant bit first, 9 bits wide at the start. Codes 0..255 are the
// roots (one byte each), 256 is Clear (reset the table to the roots and the
// width to 9) and 257 is EOI (end of the strip). Every code after the first
// defines the next free entry as the previous code's string followed by the
// first byte of the current code's string; a code may name the entry it is
// about to define (then that first byte is the previous string's own). The
// width grows one code early: to 10 bits once entry 510 is defined, to 11
// after 1022 and 12 after 2046. Horizontal differencing (Predictor 2) is
// left in the bytes; the row converters undo it.
//
// Damaged data ends the strip: input that runs out before EOI ends it with
// the bytes decoded so far (result 0); a code above the next free entry, or
// a first code that is not a root, ends it with -1. No entry that was never
// defined is ever read.
#include "kit/codec/lzw.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "kit/alloc.hpp"
#include "kit/codec/codec.hpp"
#include "kit/codec_state.hpp"
#include "kit/console.hpp"
#include "kit/kit_state.hpp"
#include "kit/tiff.hpp"

int16_t lzw_alloc_table() {
    CodecState& codec = codec_state();
    if (!codec.lzw_table) {
        codec.lzw_table = kit_alloc_array<LzwString>(LZW_TABLE_SIZE);
        if (!codec.lzw_table) return -1;
    }
    return 0;
}

void lzw_start(LzwDecoder& d, LzwString* table, StripIo& io) {
    d.io = &io;
    d.table = table;
    for (uint16_t i = 0; i < 256; ++i) {
        d.table[i].prefix_code = i;
        d.table[i].color_ix = i;
        d.table[i].first = i;
        d.length[i] = 1;
    }
    d.next_free = LZW_FIRST_FREE;
    d.bit_buffer = 0;
    d.bit_count = 0;
}

uint16_t get_code(LzwDecoder& d) {
    while (d.bit_count < d.width) {
        if (input_exhausted(*d.io)) return LZW_NO_CODE;
        d.bit_buffer |= static_cast<uint32_t>(next_input_byte(*d.io)) << (24 - d.bit_count);
        d.bit_count += 8;
    }
    const uint16_t code = static_cast<uint16_t>(d.bit_buffer >> (32 - d.width));
    d.bit_buffer <<= d.width;
    d.bit_count -= d.width;
    if (d.trace) console_print(stdout, "get_code = %d ( 0x%02x )\n", code, code);
    return code;
}

void lzw_reset_table(LzwDecoder& d) {
    if (d.trace) {
        console_print(stdout, "Enter re-initializing table\n");
        console_print(stdout, "\tfrom entry %d to %d\n", LZW_FIRST_FREE, d.next_free);
    }
    d.next_free = LZW_FIRST_FREE;
    d.width = LZW_ROOT_WIDTH + 1;
    d.limit = static_cast<uint16_t>(1u << d.width);
}

void lzw_add_string(LzwDecoder& d, uint16_t prefix, uint16_t code) {
    if (d.next_free < LZW_TABLE_SIZE) {
        LzwString& entry = d.table[d.next_free];
        entry.prefix_code = prefix;
        entry.color_ix = d.table[code].first;
        entry.first = d.table[prefix].first;
        d.length[d.next_free] = static_cast<uint16_t>(d.length[prefix] + 1);
        if (d.trace) {
            console_print(stdout, "Add: prefix_code=");
            console_print(stdout, "%d, ", prefix);
            console_print(stdout, "color_ix=");
            console_print(stdout, "%d, ", entry.color_ix);
            console_print(stdout, "for LzwString entry = %d\n", d.next_free);
        }
        ++d.next_free;
    }
    if (d.next_free == d.limit - 1) {
        if (d.width < LZW_MAX_WIDTH) {
            ++d.width;
            d.limit = static_cast<uint16_t>(d.limit * 2);
        }
        if (d.trace) console_print(stdout, "Incremented compression size = %d\n", d.width);
    }
}

void lzw_put_string(LzwDecoder& d, uint16_t code) {
    // The chain runs from the last byte back to the root, so the string is
    // laid down backwards from its known length and then written forwards.
    uint8_t bytes[LZW_TABLE_SIZE];
    const uint16_t n = d.length[code];
    uint8_t* p = bytes + n;
    while (code > 255) {
        *--p = static_cast<uint8_t>(d.table[code].color_ix);
        code = d.table[code].prefix_code;
    }
    *--p = static_cast<uint8_t>(code);
    put_output_bytes(*d.io, bytes, n);
}

namespace {

enum class LzwEnd { clear, eoi, out_of_input, bad_code };

// Steps from a fresh table to the next Clear, EOI or the end of the data.
LzwEnd decode_until_clear(LzwDecoder& d) {
    lzw_reset_table(d);
    uint16_t code = get_code(d);
    while (code == LZW_CLEAR) {
        if (d.trace) console_print(stdout, "Clear Code is found\n");
        code = get_code(d);
    }
    if (code == LZW_NO_CODE) return LzwEnd::out_of_input;
    if (code == LZW_EOI) return LzwEnd::eoi;
    if (code > 255) return LzwEnd::bad_code;  // nothing but roots is defined yet
    put_output_byte(*d.io, static_cast<uint8_t>(code));
    uint16_t old = code;

    for (;;) {
        code = get_code(d);
        if (code == LZW_NO_CODE) return LzwEnd::out_of_input;
        if (code == LZW_EOI) return LzwEnd::eoi;
        if (code == LZW_CLEAR) {
            if (d.trace) console_print(stdout, "Clear Code is found\n");
            return LzwEnd::clear;
        }
        if (code < d.next_free) {
            lzw_put_string(d, code);
            lzw_add_string(d, old, code);
        } else if (code == d.next_free) {
            lzw_put_string(d, old);
            put_output_byte(*d.io, static_cast<uint8_t>(d.table[old].first));
            lzw_add_string(d, old, old);
        } else {
            return LzwEnd::bad_code;
        }
        old = code;
    }
}

// The same steps without traces, with the decoder's state in a record of its
// own (FastLzw) that the hot loop keeps in locals (registers) and that the
// rare steps, out of line, work on. The decoded bytes go first to a ring of
// LZW_RING_SIZE bytes (a few blocks of CHUNK_SIZE), which is handed to the sink whole
// each time it fills (one write to the temporary file, or one copy into the
// strip image) and at the end of the strip.
//
// Every entry keeps the first HEAD bytes of its string in one word, built in
// registers from its prefix's word and one more byte; a string of at most
// HEAD bytes (nearly every string of a differenced photograph) is one store
// of that word, with no load from output that may still be on its way to
// memory. A longer string is copied from where it was first laid down (entry
// k is the previous code's string and one byte more, and those bytes lie side
// by side in the output) while the ring still holds it; an older one is
// walked along its chain, from the last byte back, down to a prefix that the
// ring holds or that fits in its word.
//
// Stores and copies may write up to PIECE - 1 bytes past the string. Those
// land beyond the cursor, in the ring or in the slack after it, and are
// written over by the next string or never handed to the sink. So a string
// laid down in the current pass of the ring is held; one of the pass before
// is held while the cursor has not come within PIECE bytes of it from
// behind; an older one is not.
constexpr uint32_t RING_SIZE = LZW_RING_SIZE;
static_assert(RING_SIZE % CHUNK_SIZE == 0);
constexpr uint32_t PIECE = 16;
constexpr uint32_t HEAD = 8;  // bytes of a string kept in its entry's word
// The ring and a piece of slack; under 65,536 bytes, so an offset in it is
// 16 bits.
constexpr uint32_t RING_BUFFER_SIZE = RING_SIZE + PIECE;
static_assert(RING_BUFFER_SIZE <= ALLOC_LIMIT);
// Codes of `width` bits taken after one fill of the bit buffer to 56 bits
// or more.
constexpr uint32_t batch_of(uint32_t width) { return 56 / width; }
static_assert(batch_of(LZW_MAX_WIDTH) == 4);

// An entry's shape. Bits 0..15: where the string was first laid down, as an
// offset in the ring; 16..17 the pass of the ring it was laid down in
// (SHAPE_PASS_*); 20..31 its length; 32..43 the prefix code (the chain, for a
// string the ring no longer holds); 56..63 its last byte. Clear and EOI have
// a length no string has, so that one test on the length sends them, and
// every string longer than HEAD, the careful way.
constexpr uint64_t SHAPE_PASS_MASK = uint64_t{3} << 16;
constexpr uint64_t SHAPE_PASS_NONE = 0;                    // not held
constexpr uint64_t SHAPE_PASS_BEFORE = uint64_t{1} << 16;  // the pass before this one
constexpr uint64_t SHAPE_PASS_THIS = uint64_t{2} << 16;    // this pass
constexpr uint64_t SHAPE_LENGTH_MASK = uint64_t{0xFFF} << 20;
constexpr uint64_t SHAPE_LENGTH_ONE = uint64_t{1} << 20;
constexpr uint32_t NO_LENGTH = 0xFFF;  // of Clear and EOI
constexpr uint32_t shape_offset(uint64_t shape) { return static_cast<uint32_t>(shape & 0xFFFFu); }
constexpr uint32_t shape_length(uint64_t shape) { return static_cast<uint32_t>(shape >> 20) & 0xFFFu; }
constexpr uint32_t shape_prefix(uint64_t shape) { return static_cast<uint32_t>(shape >> 32) & 0xFFFu; }
constexpr uint8_t shape_last(uint64_t shape) { return static_cast<uint8_t>(shape >> 56); }
constexpr uint64_t shape_of(uint32_t offset, uint64_t pass, uint32_t length, uint32_t prefix) {
    return uint64_t{offset} | pass | uint64_t{length} << 20 | uint64_t{prefix} << 32;
}
// (A string is at most 4096 - 256 bytes long.)
static_assert(RING_SIZE <= 0x10000 && LZW_TABLE_SIZE - 256 < NO_LENGTH && LZW_TABLE_SIZE <= 0x1000);

// A head word: byte i of the string in bits 8i..8i+7, 0 above the string.
// A string of `length` bytes and one byte more: the new byte times the
// unit of `length`.
constexpr uint64_t head_unit(uint32_t length) { return length < HEAD ? uint64_t{1} << (8 * length) : 0; }
constexpr uint64_t HEAD_UNITS[HEAD + 1] = {head_unit(0), head_unit(1), head_unit(2),
                                           head_unit(3), head_unit(4), head_unit(5),
                                           head_unit(6), head_unit(7), head_unit(8)};
// Writes the head's HEAD bytes at dst.
inline void store_head(uint8_t* dst, uint64_t head) {
    if constexpr (std::endian::native == std::endian::big) head = __builtin_bswap64(head);
    std::memcpy(dst, &head, HEAD);
}

struct FastLzw {
    // First, so that the record's address is the ring's and one register
    // reaches both.
    uint8_t ring[RING_BUFFER_SIZE];
    const uint8_t* in = nullptr;
    const uint8_t* in_end = nullptr;
    // The bit buffer, filled from the top: the decoder's own 32 bits would
    // do, but whole bytes are taken ahead when eight are at hand.
    uint64_t bits = 0;
    uint32_t bit_count = 0;  // 0..63
    uint32_t width = 0;      // 9..12 bits
    uint32_t next_free = 0;  // 258..4096
    // The previous code's string: its head word and head_unit, and the
    // shape of the entry the next code defines from it (all but its last
    // byte, its length one more than the previous string's).
    uint64_t old_head = 0;
    uint64_t old_unit = 0;
    uint64_t pending = 0;
    // The sink: the temporary file, or the strip image from memory_out.
    bool to_file = false;
    uint8_t* memory_out = nullptr;
    uint64_t capacity = 0;       // bytes the sink takes from this strip
    uint64_t base = 0;           // bytes of the strip before the ring's start
    uint8_t* out = nullptr;      // the cursor, in the ring
    uint8_t* out_end = nullptr;  // the ring's end, or where the capacity ends
    // Entries from next_free on are never read, and are left as they are.
    uint64_t heads[LZW_TABLE_SIZE];
    uint64_t shapes[LZW_TABLE_SIZE];
    // The strip's source, read from in..in_end here and refilled through
    // this record at the end of a chunk (last, so that the fields above keep
    // the offsets the hot loop was tuned with).
    StripIo* io = nullptr;

    uint32_t offset_of(const uint8_t* p) const { return static_cast<uint32_t>(p - ring); }
};

// The fast path's record (its ring and tables, about 127 KB), kept here in
// the codec layer rather than on the stack of every strip. Each strip
// starts it afresh: the fields with initialisers are set again, the ring
// and the tables are written before they are read. No strip leaves in it
// anything the next one reads, so no reset or scope needs to set it aside.
alignas(FastLzw) unsigned char g_fast_lzw[sizeof(FastLzw)];

// Whether the ring still holds the string of `shape` while the output is
// written up to `until`.
inline bool held(const FastLzw& f, uint64_t shape, const uint8_t* until) {
    const uint64_t pass = shape & SHAPE_PASS_MASK;
    return pass == SHAPE_PASS_THIS ||
           (pass == SHAPE_PASS_BEFORE && until + (PIECE - 1) < f.ring + shape_offset(shape));
}

// Copies n bytes in pieces, up to PIECE - 1 bytes more; every piece is read
// before it is written, so a source that ends where dst starts, or lies at
// least PIECE bytes ahead of it, is copied whole.
inline void copy_pieces(uint8_t* dst, const uint8_t* src, uint32_t n) {
    uint32_t i = 0;
    do {
        uint8_t piece[PIECE];
        std::memcpy(piece, src + i, PIECE);
        std::memcpy(dst + i, piece, PIECE);
        i += PIECE;
    } while (i < n);
}

// Copies exactly n > HEAD bytes from src, which does not overlap
// [dst, dst + n).
inline void copy_exact(uint8_t* dst, const uint8_t* src, uint32_t n) {
    static_assert(HEAD == 8 && PIECE == 16);
    if (n >= 16) {
        uint32_t i = 0;
        for (; i + 16 <= n; i += 16) std::memcpy(dst + i, src + i, 16);
        if (i < n) std::memcpy(dst + n - 16, src + n - 16, 16);
    } else {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + n - 8, src + n - 8, 8);
    }
}

// Code's string, longer than HEAD bytes, at dst (exactly its length), the
// cursor being at `at`, when the ring no longer holds it: its first HEAD
// bytes from its word, its last bytes from the chain down to a prefix that
// fits in the word or that the ring holds beyond the end of the string,
// which is then one copy.
__attribute__((noinline)) void walk_string(const FastLzw& f, const uint8_t* at, uint32_t code, uint8_t* dst) {
    uint64_t shape = f.shapes[code];
    const uint8_t* const end = at + shape_length(shape);
    store_head(dst, f.heads[code]);
    uint8_t* p = dst + shape_length(shape);
    do {
        *--p = shape_last(shape);
        shape = f.shapes[shape_prefix(shape)];
    } while (shape_length(shape) > HEAD && !held(f, shape, end));
    if (shape_length(shape) > HEAD) copy_exact(dst, f.ring + shape_offset(shape), shape_length(shape));
}

// Code's string at dst, and up to PIECE - 1 bytes more, the cursor being at
// `at`.
void put_entry(const FastLzw& f, const uint8_t* at, uint32_t code, uint8_t* dst) {
    const uint64_t shape = f.shapes[code];
    if (shape_length(shape) <= HEAD)
        store_head(dst, f.heads[code]);
    else if (held(f, shape, at))
        copy_pieces(dst, f.ring + shape_offset(shape), shape_length(shape));
    else
        walk_string(f, at, code, dst);
}

// Hands the ring's bytes before the cursor to the sink.
void hand_over(FastLzw& f) {
    const size_t n = static_cast<size_t>(f.out - f.ring);
    if (n == 0) return;
    if (f.to_file) {
        // A failed write loses the bytes, as a failed block write does.
        temp_file_write(f.ring, n);
    } else {
        std::memcpy(f.memory_out, f.ring, n);
        f.memory_out += n;
    }
}

// This pass of the ring becomes the one before; the one before it is gone.
constexpr uint64_t pass_ended(uint64_t shape) {
    return (shape & ~SHAPE_PASS_MASK) | ((shape & SHAPE_PASS_MASK) >> 1 & SHAPE_PASS_MASK);
}

// The cursor is at out_end: at the ring's end, hands the ring over and
// starts it again. False when the sink takes no more.
bool next_pass(FastLzw& f) {
    if (f.out != f.ring + RING_SIZE) return false;
    hand_over(f);
    f.base += RING_SIZE;
    for (uint32_t i = LZW_FIRST_FREE; i < f.next_free; ++i) f.shapes[i] = pass_ended(f.shapes[i]);
    f.pending = pass_ended(f.pending);
    f.out = f.ring;
    f.out_end = f.ring + std::min<uint64_t>(RING_SIZE, f.capacity - f.base);
    return f.out != f.out_end;
}

// Code's string, and `extra` after it when with_extra is set, at the cursor
// the careful way: across the ring's end, or dropped where the sink takes no
// more. True when it landed whole in this pass of the ring.
bool put_string_slow(FastLzw& f, uint32_t code, bool with_extra, uint8_t extra) {
    const uint32_t length = shape_length(f.shapes[code]);
    const uint32_t total = length + (with_extra ? 1u : 0u);
    if (total <= static_cast<uint32_t>(f.out_end - f.out)) {
        put_entry(f, f.out, code, f.out);
        if (with_extra) f.out[length] = extra;
        f.out += total;
        return true;
    }
    uint8_t bytes[LZW_TABLE_SIZE + PIECE];
    put_entry(f, f.out, code, bytes);
    bytes[length] = extra;
    const uint8_t* p = bytes;
    uint32_t n = total;
    while (n > 0) {
        if (f.out == f.out_end && !next_pass(f)) return false;
        const uint32_t k = std::min<uint32_t>(n, static_cast<uint32_t>(f.out_end - f.out));
        std::memcpy(f.out, p, k);
        f.out += k;
        p += k;
        n -= k;
    }
    return false;
}

// At least f.width bits in the bit buffer, reading input byte by byte
// (and the next chunk at the end of one); false when the input is used up.
bool fill_slow(FastLzw& f) {
    while (f.bit_count < f.width) {
        if (f.in == f.in_end) return false;
        f.bits |= static_cast<uint64_t>(*f.in++) << (56 - f.bit_count);
        f.bit_count += 8;
        StripIo& io = *f.io;
        if (f.in == f.in_end && io.in_chunked) {
            io.in_cursor = f.in;
            refill_input_chunk(io);
            f.in = io.in_cursor;
            f.in_end = io.in_end;
        }
    }
    return true;
}

uint32_t take_code(FastLzw& f) {
    const uint32_t code = static_cast<uint32_t>(f.bits >> (64 - f.width));
    f.bits <<= f.width;
    f.bit_count -= f.width;
    return code;
}

enum class Step { next, clear, eoi, out_of_input, bad_code };

LzwEnd end_of(Step step) {
    return step == Step::eoi            ? LzwEnd::eoi
           : step == Step::clear        ? LzwEnd::clear
           : step == Step::out_of_input ? LzwEnd::out_of_input
                                        : LzwEnd::bad_code;
}

// After code's string (`head`, `length` bytes) was written from `at`:
// lzw_add_string(old, code), old's string and code's first byte, which lie
// where old's string was written when `whole` (code's string landed whole in
// this pass of the ring); then code becomes old.
inline void add_string(FastLzw& f, uint32_t code, uint64_t head, uint32_t length, const uint8_t* at,
                       bool whole) {
    const uint32_t first = static_cast<uint32_t>(head & 0xFFu);
    if (f.next_free < LZW_TABLE_SIZE) {
        f.heads[f.next_free] = f.old_head | first * f.old_unit;
        const uint64_t pending = whole ? f.pending : f.pending & ~SHAPE_PASS_MASK;
        f.shapes[f.next_free] = pending | uint64_t{first} << 56;
        ++f.next_free;
        // The codes widen once entry 2^width - 1 is defined.
        if (((f.next_free + 1) >> f.width) != 0 && f.width < LZW_MAX_WIDTH) ++f.width;
    }
    f.old_head = head;
    f.old_unit = head_unit(length);
    f.pending =
        shape_of(whole ? f.offset_of(at) : 0, whole ? SHAPE_PASS_THIS : SHAPE_PASS_NONE, length + 1, code);
}

// One code taken after the first of a table, the careful way: every kind of
// code, a string of any length, the ring's end and the end of the sink.
__attribute__((noinline)) Step careful_step(FastLzw& f, uint32_t code) {
    uint8_t* const at = f.out;
    if (code == LZW_EOI) return Step::eoi;
    if (code == LZW_CLEAR) return Step::clear;
    if (code < f.next_free) {
        const uint64_t head = f.heads[code];
        const bool whole = put_string_slow(f, code, false, 0);
        add_string(f, code, head, shape_length(f.shapes[code]), at, whole);
    } else if (code == f.next_free) {
        // The entry this code defines: old's string and its first byte.
        const uint32_t first = static_cast<uint32_t>(f.old_head & 0xFFu);
        const uint64_t head = f.old_head | first * f.old_unit;
        const uint32_t length = shape_length(f.pending);
        const bool whole = put_string_slow(f, shape_prefix(f.pending), true, static_cast<uint8_t>(first));
        add_string(f, code, head, length, at, whole);
    } else {
        return Step::bad_code;
    }
    return Step::next;
}

// A fresh table: the first code (Clears skipped) must be a root.
Step first_step(LzwDecoder& d, FastLzw& f) {
    lzw_reset_table(d);
    f.width = d.width;
    f.next_free = d.next_free;
    uint32_t code = LZW_CLEAR;
    while (code == LZW_CLEAR) {
        if (!fill_slow(f)) return Step::out_of_input;
        code = take_code(f);
    }
    if (code == LZW_EOI) return Step::eoi;
    if (code > 255) return Step::bad_code;
    uint8_t* const at = f.out;
    const bool whole = put_string_slow(f, code, false, 0);
    f.old_head = code;
    f.old_unit = head_unit(1);
    f.pending = shape_of(whole ? f.offset_of(at) : 0, whole ? SHAPE_PASS_THIS : SHAPE_PASS_NONE, 2, code);
    return Step::next;
}

// The codes of WIDTH bits after the first of a table, up to a wider code,
// the next Clear, EOI or the end of the data: Step::next when the codes
// widen. The common code (an entry of at most HEAD bytes, with room in the
// ring) is decoded here, in locals; every other goes to careful_step.
template <uint32_t WIDTH>
__attribute__((noinline)) Step codes_of_width(FastLzw& f) {
    // next_free at which the codes widen.
    constexpr uint32_t WIDER_AT = (1u << WIDTH) - 1;
    constexpr uint32_t BATCH = batch_of(WIDTH);
    const uint8_t* in = f.in;
    uint64_t bits = f.bits;
    uint32_t bit_count = f.bit_count;
    uint32_t next_free = f.next_free;
    uint64_t old_head = f.old_head;
    uint64_t old_unit = f.old_unit;
    uint64_t pending = f.pending;
    uint8_t* out = f.out;
    auto to_f = [&]() __attribute__((always_inline)) {
        f.in = in;
        f.bits = bits;
        f.bit_count = bit_count;
        f.next_free = next_free;
        f.old_head = old_head;
        f.old_unit = old_unit;
        f.pending = pending;
        f.out = out;
    };
    auto from_f = [&]() __attribute__((always_inline)) {
        in = f.in;
        bits = f.bits;
        bit_count = f.bit_count;
        next_free = f.next_free;
        old_head = f.old_head;
        old_unit = f.old_unit;
        pending = f.pending;
        out = f.out;
    };

    for (;;) {
        if (f.in_end - in >= 8 && f.out_end - out >= BATCH * HEAD) [[likely]] {
            // Tops the bit buffer up to 56..63 bits without a test: the bits
            // below bit_count then hold the next input bits themselves (or
            // 0), so putting a byte in again, here or in fill_slow, leaves
            // them as they are.
            uint64_t word;
            std::memcpy(&word, in, 8);
            if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
            bits |= word >> bit_count;
            in += (63 - bit_count) >> 3;  // the whole bytes that fitted
            bit_count |= 56;
#pragma GCC unroll 6
            for (uint32_t k = 0; k < BATCH; ++k) {
                const uint32_t code = static_cast<uint32_t>(bits >> (64 - WIDTH));
                bits <<= WIDTH;
                bit_count -= WIDTH;
                uint64_t shape = 0;
                if (code >= next_free || shape_length(shape = f.shapes[code]) > HEAD) [[unlikely]] {
                    to_f();
                    const Step step = careful_step(f, code);
                    from_f();
                    if (step != Step::next || f.width != WIDTH) return step;
                    break;  // the room is looked at again
                }
                const uint64_t head = f.heads[code];
                store_head(out, head);
                // lzw_add_string(old, code): old's string and code's first
                // byte, which lie where old's string was written.
                const uint64_t first = head & 0xFFu;
                if (WIDTH < LZW_MAX_WIDTH || next_free < LZW_TABLE_SIZE) [[likely]] {
                    f.heads[next_free] = old_head | first * old_unit;
                    f.shapes[next_free] = pending | first << 56;
                    ++next_free;
                }
                old_head = head;
                old_unit = HEAD_UNITS[shape_length(shape)];
                pending = f.offset_of(out) | SHAPE_PASS_THIS |
                          ((shape & SHAPE_LENGTH_MASK) + SHAPE_LENGTH_ONE) | uint64_t{code} << 32;
                out += shape_length(shape);
                if constexpr (WIDTH < LZW_MAX_WIDTH) {
                    if (next_free == WIDER_AT) [[unlikely]] {
                        to_f();
                        f.width = WIDTH + 1;
                        return Step::next;
                    }
                }
            }
        } else {
            to_f();
            if (!fill_slow(f)) return Step::out_of_input;
            const Step step = careful_step(f, take_code(f));
            from_f();
            if (step != Step::next || f.width != WIDTH) return step;
        }
    }
}

// The codes after the first of a table, up to the next Clear, EOI or the end
// of the data.
LzwEnd fast_until_clear(LzwDecoder& d, FastLzw& f) {
    Step step = first_step(d, f);
    while (step == Step::next) {
        switch (f.width) {
            case 9:
                step = codes_of_width<9>(f);
                break;
            case 10:
                step = codes_of_width<10>(f);
                break;
            case 11:
                step = codes_of_width<11>(f);
                break;
            default:
                step = codes_of_width<12>(f);
                break;
        }
    }
    d.width = static_cast<uint16_t>(f.width);
    d.limit = static_cast<uint16_t>(1u << f.width);
    d.next_free = static_cast<uint16_t>(f.next_free);
    return end_of(step);
}

}  // namespace

int16_t lzw_decode_strip(StripIo& io, uint32_t) {
    LzwString* table = codec_state().lzw_table.get();
    if (table == nullptr) return -1;

    LzwDecoder d;
    d.trace = io.trace;
    if (d.trace) console_print(stdout, "Enter LZW decompress routine\n");
    lzw_start(d, table, io);

    LzwEnd end;
    if (d.trace) {
        end = decode_until_clear(d);
        while (end == LzwEnd::clear) end = decode_until_clear(d);
    } else {
        FastLzw& f = *new (g_fast_lzw) FastLzw;
        f.io = &io;
        for (uint32_t i = 0; i < 256; ++i) {
            f.heads[i] = i;
            f.shapes[i] = shape_of(0, SHAPE_PASS_NONE, 1, i) | uint64_t{i} << 56;
        }
        for (uint32_t i : {LZW_CLEAR, LZW_EOI}) {
            f.heads[i] = 0;
            f.shapes[i] = shape_of(0, SHAPE_PASS_NONE, NO_LENGTH, 0);
        }
        f.in = io.in_cursor;
        f.in_end = io.in_end;
        f.to_file = io.out_to_file;
        if (io.out_cursor != nullptr) {
            f.capacity = static_cast<uint64_t>(io.out_end - io.out_cursor);
            if (f.to_file) f.capacity += io.out_file_room;
        }
        f.memory_out = io.out_cursor;
        f.out = f.ring;
        f.out_end = f.ring + std::min<uint64_t>(RING_SIZE, f.capacity);
        end = fast_until_clear(d, f);
        while (end == LzwEnd::clear) end = fast_until_clear(d, f);
        hand_over(f);
        io.in_cursor = f.in;
        // The file sink's output buffer was never used; the memory sink's
        // cursor is where the strip's bytes end.
        if (!f.to_file) io.out_cursor = f.memory_out;
        io.out_file_room = 0;
        io.out_end = io.out_cursor;
    }
    if (end == LzwEnd::bad_code) return -1;
    if (end == LzwEnd::eoi && d.trace) console_print(stdout, "Exit LZW decompress routine\n");
    return 0;
}
