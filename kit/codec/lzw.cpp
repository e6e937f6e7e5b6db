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
// table's growth held in locals. A string is written by copying the place
// where it was last written, when that is still in the output block (every
// string but a root has been written whole before it is used again: entry
// k is the previous code's string followed by one byte, and those bytes lie
// side by side in the output); otherwise the chain is walked straight into
// the output, from the last byte back. Output crossing the end of a block
// goes out byte by byte through the block change.
struct FastLzw {
    const uint8_t* in = nullptr;
    const uint8_t* in_end = nullptr;
    uint8_t* out = nullptr;
    uint8_t* out_end = nullptr;
    uint8_t* block_begin = nullptr;  // the start of the current output block
    uint32_t block_at = 0;           // its stream position within the strip
    bool sink_full = false;          // the rest of the strip is dropped
    // The bit buffer, filled from the top: the decoder's own 32 bits would
    // do, but whole bytes are taken ahead when eight are at hand.
    uint64_t bits = 0;
    uint32_t bit_count = 0;  // 0..63
    // Where each entry's string was last written (stream position); only
    // positions at or after block_at are still in the output block.
    uint32_t written_at[LZW_TABLE_SIZE];
};

// Copies n bytes from src, which ends at or before dst, in pieces of fixed
// size that never reach outside [dst, dst + n).
inline void copy_earlier(uint8_t* dst, const uint8_t* src, uint32_t n) {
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

// The n bytes of entry code at dst, from their last copy in the output
// block when the whole copy is there, else from the chain. Roots are their
// own byte. A copy can be short: the string that reached the end of the
// strip image (or of a full temporary file) was cut there.
inline void write_string(const FastLzw& f, const LzwString* table, uint16_t code, uint32_t n, uint8_t* dst) {
    if (code > 255) {
        const uint32_t at = f.written_at[code];
        const uint32_t written = static_cast<uint32_t>(f.out - f.block_begin);
        if (at >= f.block_at && at - f.block_at <= written && n <= written - (at - f.block_at)) {
            copy_earlier(dst, f.block_begin + (at - f.block_at), n);
            return;
        }
    }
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
            if (f.sink_full) return;
            const uint32_t block_bytes = static_cast<uint32_t>(f.out - f.block_begin);
            layer.out_cursor = f.out;
            if (!open_next_output_block(layer)) {
                f.sink_full = true;
                return;
            }
            f.block_at += block_bytes;
            f.out = f.block_begin = layer.out_cursor;
            f.out_end = layer.out_end;
        }
        *f.out++ = bytes[i];
    }
}

// Code's string, then `extra` (the KwKwK case) when with_extra is set.
__attribute__((noinline)) void put_string_slow(FastLzw& f, const LzwDecoder& d, uint16_t code, bool with_extra,
                                               uint8_t extra) {
    uint8_t bytes[LZW_TABLE_SIZE + 1];
    const uint32_t n = d.length[code];
    write_string(f, d.table, code, n, bytes);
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
// may be copied as 16.
template <bool Overcopy>
LzwEnd fast_until_clear(LzwDecoder& d, FastLzw& f) {
    lzw_reset_table(d);
    LzwString* const table = d.table;
    uint16_t* const length = d.length;
    uint32_t* const written_at = f.written_at;
    const bool chunked = strip_layer().in_chunked;
    uint64_t bits = f.bits;
    uint32_t bit_count = f.bit_count;
    uint32_t width = d.width;
    uint32_t limit = d.limit;
    uint32_t next_free = d.next_free;
    // The cursors live in locals (stores through the output cursor could
    // otherwise change any of them) and go back to f around the slow steps.
    const uint8_t* in = f.in;
    const uint8_t* in_end = f.in_end;
    uint8_t* out = f.out;
    uint8_t* out_end = f.out_end;
    uint8_t* block_begin = f.block_begin;
    uint32_t block_at = f.block_at;
    auto to_f = [&]() __attribute__((always_inline)) {
        f.in = in;
        f.out = out;
    };
    auto from_f = [&]() __attribute__((always_inline)) {
        in = f.in;
        in_end = f.in_end;
        out = f.out;
        out_end = f.out_end;
        block_begin = f.block_begin;
        block_at = f.block_at;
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
    // Code's string (and `extra` after it when with_extra is set).
    auto put = [&](uint32_t code, bool with_extra, uint32_t extra) __attribute__((always_inline)) {
        const uint32_t n = length[code];
        const uint32_t total = n + (with_extra ? 1u : 0u);
        const uint32_t room = static_cast<uint32_t>(out_end - out);
        if (total <= room) {
            if (code < 256) {
                out[0] = static_cast<uint8_t>(code);
            } else if (written_at[code] >= block_at) {
                const uint8_t* src = block_begin + (written_at[code] - block_at);
                if (Overcopy && n <= 16 && room >= 16) {
                    uint8_t piece[16];
                    std::memcpy(piece, src, 16);
                    std::memcpy(out, piece, 16);
                } else {
                    copy_earlier(out, src, n);
                }
            } else {
                uint8_t* p = out + n;
                uint32_t c = code;
                while (c > 255) {
                    *--p = static_cast<uint8_t>(table[c].color_ix);
                    c = table[c].prefix_code;
                }
                *--p = static_cast<uint8_t>(c);
            }
            if (with_extra) out[n] = static_cast<uint8_t>(extra);
            out += total;
        } else {
            to_f();
            put_string_slow(f, d, static_cast<uint16_t>(code), with_extra, static_cast<uint8_t>(extra));
            from_f();
        }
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
        uint32_t old_at = block_at + static_cast<uint32_t>(out - block_begin);
        put(code, false, 0);
        uint32_t old = code;

        for (;;) {
            code = next_code();
            const uint32_t at = block_at + static_cast<uint32_t>(out - block_begin);
            uint32_t last;  // the last byte of the new entry
            if (code < 256 || (code >= LZW_FIRST_FREE && code < next_free)) {
                put(code, false, 0);
                last = table[code].first;
            } else if (code == next_free) {
                last = table[old].first;
                put(old, true, last);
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
            written_at[code] = at;
            // lzw_add_string(old, code): old's string and the byte `last`,
            // lying where old's string was written.
            if (next_free < LZW_TABLE_SIZE) {
                LzwString& entry = table[next_free];
                entry.prefix_code = static_cast<uint16_t>(old);
                entry.color_ix = static_cast<uint16_t>(last);
                entry.first = table[old].first;
                length[next_free] = static_cast<uint16_t>(length[old] + 1);
                written_at[next_free] = old_at;
                ++next_free;
            }
            if (next_free == limit - 1 && width < LZW_MAX_WIDTH) {
                ++width;
                limit *= 2;
            }
            old = code;
            old_at = at;
        }
    }
    to_f();
    f.bits = bits;
    f.bit_count = bit_count;
    d.width = static_cast<uint16_t>(width);
    d.limit = static_cast<uint16_t>(limit);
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
        f.out = f.block_begin = layer.out_cursor;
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
