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
#include <cstdio>
#include <cstring>

#include "kit/alloc.hpp"
#include "kit/codec/codec.hpp"
#include "kit/console.hpp"
#include "kit/kit_state.hpp"
#include "kit/tiff.hpp"

int16_t lzw_alloc_table() {
    CodecState& codec = codec_state();
    if (!codec.lzw_table) {
        codec.lzw_table = kit_alloc_array<LzwString>(LZW_TABLE_SIZE);
        if (!codec.lzw_table) return -1;
    }
    codec.lzw_built = true;
    return 0;
}

void lzw_start(LzwDecoder& d, LzwString* table) {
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
        if (input_exhausted()) return LZW_NO_CODE;
        d.bit_buffer |= static_cast<uint32_t>(next_input_byte()) << (24 - d.bit_count);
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
    put_output_bytes(bytes, n);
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
    put_output_byte(static_cast<uint8_t>(code));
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
            put_output_byte(static_cast<uint8_t>(d.table[old].first));
            lzw_add_string(d, old, old);
        } else {
            return LzwEnd::bad_code;
        }
        old = code;
    }
}

// The same steps without traces, with the cursors, the bit buffer and the
// table held in locals and in a table of the decoder's own. The decoded
// bytes go first to a ring of RING_BLOCKS blocks of CHUNK_SIZE bytes, which
// is handed to the sink whole each time it fills (one write to the
// temporary file, or one copy into the strip image) and at the end of the
// strip. Every entry remembers where its string was first laid down (entry
// k is the previous code's string and one byte more, and those bytes lie
// side by side in the output): while the ring still holds them the string
// is one copy; an older string is walked along its chain, from the last
// byte back, until a prefix that the ring still holds.
//
// Copies move PIECE bytes at a time and may write up to PIECE - 1 bytes
// past the string. Those land beyond the cursor, in the ring or in the
// slack after it, and are written over by the next string or never handed
// to the sink; so the ring holds a string while the cursor has not come
// within PIECE bytes of it from behind.
constexpr uint32_t RING_BLOCKS = 3;
constexpr uint32_t RING_SIZE = RING_BLOCKS * CHUNK_SIZE;
constexpr uint32_t PIECE = 16;
// The decoder's buffer: the 256 root bytes and a piece of slack, the ring,
// and a piece of slack; under 65,536 bytes, so an offset in it is 16 bits.
constexpr uint32_t ROOT_AREA = 256 + PIECE;
constexpr uint32_t RING_BUFFER_SIZE = ROOT_AREA + RING_SIZE + PIECE;
static_assert(RING_BUFFER_SIZE <= ALLOC_LIMIT);

// Positions in the output are the addresses the bytes have in the ring in
// the current pass: a position of an earlier pass is its address less
// RING_SIZE for each pass since.
constexpr uint64_t HOLD = RING_SIZE - PIECE + 1;
// A position whose held_below is 0, for a string that went the slow way.
constexpr uintptr_t NOT_HELD = uintptr_t{0} - HOLD;

struct FastEntry {
    // The position below which the cursor leaves the ring holding the
    // string: the string's position + HOLD; 0 when not held.
    uint64_t held_below;
    // Bits 0..15: where the string lies in the buffer; 16..31 its length;
    // 32..47 the prefix code (the chain, for a string the ring no longer
    // holds); 48..55 its first byte; 56..63 its last byte.
    uint64_t shape;

    uint32_t offset() const { return static_cast<uint32_t>(shape & 0xFFFFu); }
    uint32_t length() const { return static_cast<uint32_t>(shape >> 16) & 0xFFFFu; }
    uint32_t prefix() const { return static_cast<uint32_t>(shape >> 32) & 0xFFFFu; }
    uint32_t first() const { return static_cast<uint32_t>(shape >> 48) & 0xFFu; }
    uint32_t last() const { return static_cast<uint32_t>(shape >> 56); }
};
constexpr uint64_t SHAPE_LENGTH_ONE = uint64_t{1} << 16;
constexpr uint64_t SHAPE_LENGTH_AND_FIRST = uint64_t{0xFFFF} << 16 | uint64_t{0xFF} << 48;
constexpr uint64_t shape_of(uint32_t offset, uint32_t length, uint32_t prefix, uint32_t first, uint32_t last) {
    return uint64_t{offset} | uint64_t{length} << 16 | uint64_t{prefix} << 32 | uint64_t{first} << 48 |
           uint64_t{last} << 56;
}

struct FastLzw {
    const uint8_t* in = nullptr;
    const uint8_t* in_end = nullptr;
    // The bit buffer, filled from the top: the decoder's own 32 bits would
    // do, but whole bytes are taken ahead when eight are at hand.
    uint64_t bits = 0;
    uint32_t bit_count = 0;  // 0..63
    // The sink: the temporary file, or the strip image from memory_out.
    bool to_file = false;
    uint8_t* memory_out = nullptr;
    uint64_t capacity = 0;  // bytes the sink takes from this strip
    uint64_t base = 0;      // bytes of the strip before the ring's start
    uint8_t* out = nullptr;      // the cursor, in the ring
    uint8_t* out_end = nullptr;  // the ring's end, or where the capacity ends
    uint32_t next_free = 0;      // the decoder's, around the slow steps
    // Entries from next_free on are never read, and are left as they are.
    FastEntry entries[LZW_TABLE_SIZE];
    uint8_t buffer[RING_BUFFER_SIZE];

    uint8_t* ring() { return buffer + ROOT_AREA; }
    uint64_t now() const { return reinterpret_cast<uintptr_t>(out); }
};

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

// Copies exactly n bytes from src, which does not overlap [dst, dst + n).
inline void copy_exact(uint8_t* dst, const uint8_t* src, uint32_t n) {
    if (n >= 16) {
        uint32_t i = 0;
        for (; i + 16 <= n; i += 16) std::memcpy(dst + i, src + i, 16);
        if (i < n) std::memcpy(dst + n - 16, src + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(dst, src, 4);
        std::memcpy(dst + n - 4, src + n - 4, 4);
    } else {
        dst[0] = src[0];
        if (n > 1) dst[1] = src[1];
        if (n > 2) dst[2] = src[2];
    }
}

// Code's string, which the ring no longer holds, at dst (exactly its
// length), now being the position of dst in the output: its last bytes
// from the chain, then the longest prefix that the ring holds beyond the
// end of the string, as one copy. Roots are always held.
__attribute__((noinline)) void walk_string(const FastEntry* entries, const uint8_t* buffer, uint64_t now,
                                           uint32_t code, uint8_t* dst) {
    const FastEntry* e = &entries[code];
    const uint64_t end = now + e->length();
    uint8_t* p = dst + e->length();
    do {
        *--p = static_cast<uint8_t>(e->last());
        e = &entries[e->prefix()];
    } while (end >= e->held_below);
    copy_exact(dst, buffer + e->offset(), e->length());
}

// Hands the ring's bytes before the cursor to the sink.
void hand_over(FastLzw& f) {
    const size_t n = static_cast<size_t>(f.out - f.ring());
    if (n == 0) return;
    if (f.to_file) {
        // A failed write loses the bytes, as a failed block write does.
        temp_file_write(f.ring(), n);
    } else {
        std::memcpy(f.memory_out, f.ring(), n);
        f.memory_out += n;
    }
}

// The cursor is at out_end: at the ring's end, hands the ring over and
// starts it again. False when the sink takes no more.
bool next_pass(FastLzw& f) {
    if (f.out != f.ring() + RING_SIZE) return false;
    hand_over(f);
    f.base += RING_SIZE;
    // The positions of the pass that ends move back by one ring (roots
    // stay held).
    for (uint32_t i = 256; i < f.next_free; ++i) {
        const uint64_t held_below = f.entries[i].held_below;
        f.entries[i].held_below = held_below > RING_SIZE ? held_below - RING_SIZE : 0;
    }
    f.out = f.ring();
    f.out_end = f.ring() + std::min<uint64_t>(RING_SIZE, f.capacity - f.base);
    return f.out != f.out_end;
}

// Code's string (and `extra` after it when with_extra is set) where it does
// not fit before out_end; what the sink does not take is dropped.
__attribute__((noinline)) void put_string_slow(FastLzw& f, uint32_t code, bool with_extra, uint8_t extra) {
    uint8_t bytes[LZW_TABLE_SIZE + PIECE];
    const FastEntry& e = f.entries[code];
    const uint64_t now = f.now();
    if (now < e.held_below)
        copy_pieces(bytes, f.buffer + e.offset(), e.length());
    else
        walk_string(f.entries, f.buffer, now, code, bytes);
    bytes[e.length()] = extra;
    const uint8_t* p = bytes;
    uint32_t n = e.length() + (with_extra ? 1u : 0u);
    while (n > 0) {
        if (f.out == f.out_end && !next_pass(f)) return;
        const uint32_t k = std::min<uint32_t>(n, static_cast<uint32_t>(f.out_end - f.out));
        std::memcpy(f.out, p, k);
        f.out += k;
        p += k;
        n -= k;
    }
}

__attribute__((noinline)) void refill_for(FastLzw& f) {
    StripLayer& layer = strip_layer();
    layer.in_cursor = f.in;
    refill_input_chunk(layer);
    f.in = layer.in_cursor;
    f.in_end = layer.in_end;
}

LzwEnd fast_until_clear(LzwDecoder& d, FastLzw& f) {
    lzw_reset_table(d);
    FastEntry* const entries = f.entries;
    const uint8_t* const buffer = f.buffer;
    const bool chunked = strip_layer().in_chunked;
    uint64_t bits = f.bits;
    uint32_t bit_count = f.bit_count;
    uint32_t width = d.width;
    uint32_t next_free = d.next_free;
    // The cursors live in locals (stores through the output cursor could
    // otherwise change any of them) and go back to f around the slow steps.
    const uint8_t* in = f.in;
    const uint8_t* in_end = f.in_end;
    uint8_t* out = f.out;
    uint8_t* out_end = f.out_end;
    // The positions of the previous code's string and of the current one;
    // the slow way makes both NOT_HELD (a string that went that way may lie
    // across the ring's end).
    uintptr_t old_at = NOT_HELD;
    uintptr_t at = NOT_HELD;
    auto to_f = [&]() __attribute__((always_inline)) {
        f.in = in;
        f.out = out;
        f.next_free = next_free;
    };
    auto from_f = [&]() __attribute__((always_inline)) {
        in = f.in;
        in_end = f.in_end;
        out = f.out;
        out_end = f.out_end;
    };

    // Tops the bit buffer up to 56..63 bits, eight bytes being at hand,
    // without a test: the bits below bit_count then hold the next input
    // bits themselves (or 0), so putting a byte in again, here or below,
    // leaves them as they are.
    auto fill_fast = [&]() __attribute__((always_inline)) {
        uint64_t word;
        std::memcpy(&word, in, 8);
        bits |= __builtin_bswap64(word) >> bit_count;
        in += (63 - bit_count) >> 3;  // the whole bytes that fitted
        bit_count |= 56;
    };
    // At least `width` bits in the buffer; false when the input is used up.
    auto fill = [&]() __attribute__((always_inline)) -> bool {
        if (bit_count >= width) return true;
        if (in_end - in >= 8) {
            fill_fast();
            return true;
        }
        while (bit_count < width) {
            if (in == in_end) return false;
            bits |= static_cast<uint64_t>(*in++) << (56 - bit_count);
            bit_count += 8;
            if (in == in_end && chunked && strip_layer().in_chunked) {
                to_f();
                refill_for(f);
                from_f();
            }
        }
        return true;
    };
    auto take_code = [&]() __attribute__((always_inline)) -> uint32_t {
        const uint32_t code = static_cast<uint32_t>(bits >> (64 - width));
        bits <<= width;
        bit_count -= width;
        return code;
    };
    // get_code: the next code, or LZW_NO_CODE once the input is used up.
    auto next_code = [&]() __attribute__((always_inline)) -> uint32_t {
        return fill() ? take_code() : LZW_NO_CODE;
    };
    // Code's string at the cursor, and `extra` after it when with_extra is
    // set.
    auto put = [&](uint32_t code, bool with_extra, uint32_t extra) __attribute__((always_inline)) {
        const FastEntry& e = entries[code];
        const uint32_t n = e.length();
        const uint32_t total = n + (with_extra ? 1u : 0u);
        if (total <= static_cast<uint32_t>(out_end - out)) [[likely]] {
            const uintptr_t now = reinterpret_cast<uintptr_t>(out);
            if (now < e.held_below) [[likely]]
                copy_pieces(out, buffer + e.offset(), n);
            else
                walk_string(entries, buffer, now, code, out);
            if (with_extra) out[n] = static_cast<uint8_t>(extra);
            out += total;
            return;
        }
        to_f();
        put_string_slow(f, code, with_extra, static_cast<uint8_t>(extra));
        from_f();
        old_at = NOT_HELD;
        at = NOT_HELD;
    };

    LzwEnd end = LzwEnd::out_of_input;
    uint32_t code = next_code();
    while (code == LZW_CLEAR) code = next_code();
    if (code == LZW_NO_CODE) {
        end = LzwEnd::out_of_input;
    } else if (code == LZW_EOI) {
        end = LzwEnd::eoi;
    } else if (code > 255) {
        end = LzwEnd::bad_code;
    } else {
        at = reinterpret_cast<uintptr_t>(out);
        put(code, false, 0);
        uint32_t old = code;
        old_at = at;

        // Codes are taken in batches: four after a fill to 56 bits or more
        // (a code has at most 12), one at a time near the end of the input.
        for (;;) {
            uint32_t batch = 4;
            if (in_end - in >= 8) [[likely]] {
                fill_fast();
            } else if (fill()) {
                batch = 1;
            } else {
                end = LzwEnd::out_of_input;
                break;
            }
            do {
                code = take_code();
                at = reinterpret_cast<uintptr_t>(out);
                uint32_t last;  // the last byte of the new entry
                if (code < next_free && (code & ~1u) != LZW_CLEAR) [[likely]] {
                    last = entries[code].first();
                    put(code, false, 0);
                } else if (code == next_free) {
                    last = entries[old].first();
                    put(old, true, last);
                } else {
                    end = code == LZW_EOI ? LzwEnd::eoi : code == LZW_CLEAR ? LzwEnd::clear : LzwEnd::bad_code;
                    goto done;
                }
                // lzw_add_string(old, code): old's string and the byte
                // `last`, which lie where old's string was written.
                if (next_free < LZW_TABLE_SIZE) {
                    FastEntry& entry = entries[next_free];
                    entry.held_below = old_at + HOLD;
                    entry.shape = ((entries[old].shape & SHAPE_LENGTH_AND_FIRST) + SHAPE_LENGTH_ONE) |
                                  ((old_at - reinterpret_cast<uintptr_t>(buffer)) & 0xFFFFu) |
                                  uint64_t{old} << 32 | uint64_t{last} << 56;
                    ++next_free;
                }
                // The codes widen once entry 2^width - 1 is defined.
                if (((next_free + 1) >> width) != 0 && width < LZW_MAX_WIDTH) ++width;
                old = code;
                old_at = at;
            } while (--batch != 0);
        }
    }
done:
    to_f();
    f.bits = bits;
    f.bit_count = bit_count;
    d.width = static_cast<uint16_t>(width);
    d.limit = static_cast<uint16_t>(1u << width);
    d.next_free = static_cast<uint16_t>(next_free);
    return end;
}

}  // namespace

int16_t lzw_decode_strip(uint8_t* strip_image) {
    set_output_sink(strip_image);
    LzwString* table = codec_state().lzw_table.get();
    if (table == nullptr) return -1;

    LzwDecoder d;
    d.trace = kit_trace() != 0;
    if (d.trace) console_print(stdout, "Enter LZW decompress routine\n");
    lzw_start(d, table);

    LzwEnd end;
    if (d.trace) {
        end = decode_until_clear(d);
        while (end == LzwEnd::clear) end = decode_until_clear(d);
    } else {
        StripLayer& layer = strip_layer();
        FastLzw f;
        for (uint32_t i = 0; i < 256; ++i) {
            f.buffer[i] = static_cast<uint8_t>(i);
            f.entries[i] = FastEntry{UINT64_MAX, shape_of(i, 1, 0, i, i)};
        }
        std::memset(f.buffer + 256, 0, PIECE);
        f.in = layer.in_cursor;
        f.in_end = layer.in_end;
        f.to_file = layer.out_to_file;
        if (layer.out_cursor != nullptr) {
            f.capacity = static_cast<uint64_t>(layer.out_end - layer.out_cursor);
            if (f.to_file) f.capacity += layer.out_file_room;
        }
        f.memory_out = layer.out_cursor;
        f.out = f.ring();
        f.out_end = f.ring() + std::min<uint64_t>(RING_SIZE, f.capacity);
        end = fast_until_clear(d, f);
        while (end == LzwEnd::clear) end = fast_until_clear(d, f);
        hand_over(f);
        layer.in_cursor = f.in;
        // The file sink's output buffer was never used; the memory sink's
        // cursor is where the strip's bytes end.
        if (!f.to_file) layer.out_cursor = f.memory_out;
        layer.out_file_room = 0;
        layer.out_end = layer.out_cursor;
    }
    if (end == LzwEnd::bad_code) return -1;
    if (end == LzwEnd::eoi && d.trace) console_print(stdout, "Exit LZW decompress routine\n");
    return 0;
}
