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
    for (uint16_t i = 0; i < n; ++i) put_output_byte(bytes[i]);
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

}  // namespace

int16_t lzw_decode_strip(uint8_t* strip_image) {
    set_output_sink(strip_image);
    LzwString* table = codec_state().lzw_table.get();
    if (table == nullptr) return -1;

    LzwDecoder d;
    d.trace = kit_trace() != 0;
    if (d.trace) console_print(stdout, "Enter LZW decompress routine\n");
    lzw_start(d, table);

    LzwEnd end = decode_until_clear(d);
    while (end == LzwEnd::clear) end = decode_until_clear(d);
    if (end == LzwEnd::bad_code) return -1;
    if (end == LzwEnd::eoi && d.trace) console_print(stdout, "Exit LZW decompress routine\n");
    return 0;
}
