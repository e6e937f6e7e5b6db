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

#include <array>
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
// table's growth held in locals. Every entry keeps a pointer to a copy of
// its string: a root to its byte in ROOT_BYTES, any other entry to the
// place in the output block where its string was last written (entry k is
// the previous code's string and one byte more, and those bytes lie side by
// side in the output). A string is then one copy. When the temporary-file
// sink moves on to the next block those copies are gone: the pointers are
// cleared and such an entry is written by walking its chain, from the last
// byte back, until it is written again.
// (Followed by 15 spare bytes: a root may be copied as a piece of 16.)
constexpr auto make_root_bytes() {
    std::array<uint8_t, 256 + 15> bytes{};
    for (unsigned i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}
constexpr std::array<uint8_t, 256 + 15> ROOT_BYTES = make_root_bytes();

struct FastEntry {
    const uint8_t* copy = nullptr;  // null: no copy in the output block
    uint32_t shape = 0;             // the string's length in bits 0..15, its first byte in bits 16..23

    uint32_t length() const { return shape & 0xFFFFu; }
    uint32_t first() const { return shape >> 16; }
};

struct FastLzw {
    const uint8_t* in = nullptr;
    const uint8_t* in_end = nullptr;
    uint8_t* out = nullptr;
    uint8_t* out_end = nullptr;
    bool sink_full = false;     // the rest of the strip is dropped
    bool block_changed = false;  // set by put_across_blocks
    // The bit buffer, filled from the top: the decoder's own 32 bits would
    // do, but whole bytes are taken ahead when eight are at hand.
    uint64_t bits = 0;
    uint32_t bit_count = 0;  // 0..63
    FastEntry entries[LZW_TABLE_SIZE];

    FastLzw() {
        for (unsigned i = 0; i < 256; ++i) entries[i] = FastEntry{&ROOT_BYTES[i], 1u | i << 16};
    }
    // The output block's bytes are about to be replaced.
    void forget_copies() {
        for (unsigned i = 0; i < 256; ++i) entries[i].copy = &ROOT_BYTES[i];
        for (unsigned i = 256; i < LZW_TABLE_SIZE; ++i) entries[i].copy = nullptr;
    }
};

// Copies n bytes from src, which does not overlap [dst, dst + n), in pieces
// of fixed size that never reach outside either range.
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

// Entry code's string, walked from its last byte back to the root.
inline void walk_chain(const LzwString* table, uint32_t code, uint32_t n, uint8_t* dst) {
    uint8_t* p = dst + n;
    while (code > 255) {
        *--p = static_cast<uint8_t>(table[code].color_ix);
        code = table[code].prefix_code;
    }
    *--p = static_cast<uint8_t>(code);
}

// put_output_byte for each byte, across the end of the block.
__attribute__((noinline)) void put_across_blocks(FastLzw& f, const uint8_t* bytes, uint32_t n) {
    StripLayer& layer = strip_layer();
    for (uint32_t i = 0; i < n; ++i) {
        if (f.out == f.out_end) {
            f.block_changed = true;
            if (f.sink_full) return;
            layer.out_cursor = f.out;
            if (!open_next_output_block(layer)) {
                f.sink_full = true;
                return;
            }
            f.forget_copies();
            f.out = layer.out_cursor;
            f.out_end = layer.out_end;
        }
        *f.out++ = bytes[i];
    }
}

// Code's string (and `extra` after it when with_extra is set) where it does
// not fit in the rest of the block.
__attribute__((noinline)) void put_string_slow(FastLzw& f, const LzwString* table, uint32_t code, bool with_extra,
                                               uint8_t extra) {
    uint8_t bytes[LZW_TABLE_SIZE + 1];
    const FastEntry& e = f.entries[code];
    const uint32_t n = e.length();
    if (e.copy != nullptr)
        std::memcpy(bytes, e.copy, n);
    else
        walk_chain(table, code, n, bytes);
    bytes[n] = extra;
    put_across_blocks(f, bytes, n + (with_extra ? 1 : 0));
}

__attribute__((noinline)) void refill_for(FastLzw& f) {
    StripLayer& layer = strip_layer();
    layer.in_cursor = f.in;
    refill_input_chunk(layer);
    f.in = layer.in_cursor;
    f.in_end = layer.in_end;
}

// Overcopy: the sink is the temporary file's output buffer, whose bytes
// beyond the cursor are never written out, so a string of up to 16 bytes
// may be copied as 16 while the block has room for them.
template <bool Overcopy>
LzwEnd fast_until_clear(LzwDecoder& d, FastLzw& f) {
    lzw_reset_table(d);
    LzwString* const table = d.table;
    FastEntry* const entries = f.entries;
    const bool chunked = strip_layer().in_chunked;
    uint64_t bits = f.bits;
    uint32_t bit_count = f.bit_count;
    uint32_t width = d.width;
    uint32_t grow_at = d.limit - 1u;  // the next free entry that widens the codes
    uint32_t next_free = d.next_free;
    // The cursors live in locals (stores through the output cursor could
    // otherwise change any of them) and go back to f around the slow steps.
    const uint8_t* in = f.in;
    const uint8_t* in_end = f.in_end;
    uint8_t* out = f.out;
    uint8_t* out_end = f.out_end;
    auto to_f = [&]() __attribute__((always_inline)) {
        f.in = in;
        f.out = out;
    };
    auto from_f = [&]() __attribute__((always_inline)) {
        in = f.in;
        in_end = f.in_end;
        out = f.out;
        out_end = f.out_end;
    };

    // get_code: the next code, or LZW_NO_CODE once the input is used up.
    auto next_code = [&]() __attribute__((always_inline)) -> uint32_t {
        if (bit_count < width) {
            if (in_end - in >= 8) {
                uint64_t word;
                std::memcpy(&word, in, 8);
                word = __builtin_bswap64(word);
                const uint32_t take = (63 - bit_count) >> 3;  // whole bytes that fit
                bits |= (word >> (64 - 8 * take)) << (64 - 8 * take - bit_count);
                in += take;
                bit_count += 8 * take;
            } else {
                while (bit_count < width) {
                    if (in == in_end) return LZW_NO_CODE;
                    bits |= static_cast<uint64_t>(*in++) << (56 - bit_count);
                    bit_count += 8;
                    if (in == in_end && chunked && strip_layer().in_chunked) {
                        to_f();
                        refill_for(f);
                        from_f();
                    }
                }
            }
        }
        const uint32_t code = static_cast<uint32_t>(bits >> (64 - width));
        bits <<= width;
        bit_count -= width;
        return code;
    };
    // Code's string, and `extra` after it when with_extra is set. False
    // when the output block changed on the way (the string and what was
    // written before it then have no copy in the block).
    auto put = [&](uint32_t code, bool with_extra, uint32_t extra) __attribute__((always_inline)) -> bool {
        const FastEntry& e = entries[code];
        const uint32_t n = e.length();
        const uint32_t total = n + (with_extra ? 1u : 0u);
        const uint32_t room = static_cast<uint32_t>(out_end - out);
        if (total <= room) [[likely]] {
            if (e.copy != nullptr) [[likely]] {
                if (Overcopy && n <= 16 && room >= 16) {
                    uint8_t piece[16];
                    std::memcpy(piece, e.copy, 16);
                    std::memcpy(out, piece, 16);
                } else {
                    copy_exact(out, e.copy, n);
                }
            } else {
                walk_chain(table, code, n, out);
            }
            if (with_extra) out[n] = static_cast<uint8_t>(extra);
            out += total;
            return true;
        }
        to_f();
        f.block_changed = false;
        put_string_slow(f, table, code, with_extra, static_cast<uint8_t>(extra));
        from_f();
        return !f.block_changed;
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
        const uint8_t* old_copy = out;  // where old's string was just written, or null
        if (!put(code, false, 0)) old_copy = nullptr;
        uint32_t old = code;

        for (;;) {
            code = next_code();
            uint8_t* const at = out;
            uint32_t last;  // the last byte of the new entry
            bool in_block;
            if (code < next_free && (code & ~1u) != LZW_CLEAR) [[likely]] {
                last = entries[code].first();
                in_block = put(code, false, 0);
            } else if (code == next_free) {
                last = entries[old].first();
                in_block = put(old, true, last);
            } else {
                if (code == LZW_NO_CODE)
                    end = LzwEnd::out_of_input;
                else if (code == LZW_EOI)
                    end = LzwEnd::eoi;
                else if (code == LZW_CLEAR)
                    end = LzwEnd::clear;
                else
                    end = LzwEnd::bad_code;
                break;
            }
            // The string just written, and the one before it that the new
            // entry extends, have copies in the block unless the block
            // changed on the way (a root then keeps its own byte; the new
            // entry and the next one are found by their chains).
            const uint8_t* copy = at;
            const uint8_t* next_old_copy = at;
            if (!in_block) [[unlikely]] {
                old_copy = nullptr;
                next_old_copy = nullptr;
                copy = code < 256 ? &ROOT_BYTES[code] : nullptr;
            }
            // lzw_add_string(old, code): old's string and the byte `last`,
            // lying where old's string was written.
            if (next_free < LZW_TABLE_SIZE) {
                LzwString& entry = table[next_free];
                const uint32_t old_shape = entries[old].shape;
                entry.prefix_code = static_cast<uint16_t>(old);
                entry.color_ix = static_cast<uint16_t>(last);
                entry.first = static_cast<uint16_t>(old_shape >> 16);
                entries[next_free] = FastEntry{old_copy, old_shape + 1};
                ++next_free;
            }
            if (next_free == grow_at && width < LZW_MAX_WIDTH) {
                ++width;
                grow_at = 2 * grow_at + 1;
            }
            old = code;
            old_copy = next_old_copy;
            entries[code].copy = copy;  // its most recent copy
        }
    }
    to_f();
    f.bits = bits;
    f.bit_count = bit_count;
    d.width = static_cast<uint16_t>(width);
    d.limit = static_cast<uint16_t>(grow_at + 1);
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
        f.in = layer.in_cursor;
        f.in_end = layer.in_end;
        f.out = layer.out_cursor;
        f.out_end = layer.out_end;
        auto until_clear = layer.out_to_file ? fast_until_clear<true> : fast_until_clear<false>;
        end = until_clear(d, f);
        while (end == LzwEnd::clear) end = until_clear(d, f);
        layer.in_cursor = f.in;
        layer.out_cursor = f.out;
    }
    if (end == LzwEnd::bad_code) return -1;
    if (end == LzwEnd::eoi && d.trace) console_print(stdout, "Exit LZW decompress routine\n");
    return 0;
}
