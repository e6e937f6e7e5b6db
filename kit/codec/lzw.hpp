// The LZW decoder's internal steps, visible to its tests.
#pragma once

#include <cstdint>

#include "kit/codec_state.hpp"
#include "kit/kit_state.hpp"
#include "kit/strip_io.hpp"

inline constexpr uint16_t LZW_ROOT_WIDTH = 8;
inline constexpr uint16_t LZW_CLEAR = 256;
inline constexpr uint16_t LZW_EOI = 257;
inline constexpr uint16_t LZW_FIRST_FREE = 258;
inline constexpr uint16_t LZW_MAX_WIDTH = 12;
// The decoder without traces writes its output through a ring of this many
// bytes (three blocks of CHUNK_SIZE), handed to the sink each time it fills.
inline constexpr uint32_t LZW_RING_SIZE = 3 * CHUNK_SIZE;
// get_code's answer once the input holds no further complete code.
inline constexpr uint16_t LZW_NO_CODE = 0xFFFF;

// The decoder of one strip; every strip starts from a fresh record.
struct LzwDecoder {
    StripIo* io = nullptr;                        // the strip's input and output
    LzwString* table = nullptr;                   // LZW_TABLE_SIZE entries
    uint16_t next_free = LZW_FIRST_FREE;          // 258..4096
    uint16_t width = LZW_ROOT_WIDTH + 1;          // 9..12 bits
    uint16_t limit = 1u << (LZW_ROOT_WIDTH + 1);  // 2^width
    uint32_t bit_buffer = 0;                      // filled from the top
    uint16_t bit_count = 0;                       // valid bits in bit_buffer, 0..32
    bool trace = false;
    uint16_t length[LZW_TABLE_SIZE] = {};  // bytes in each entry's string
};

// Makes entries 0..255 roots and empties the bit buffer; the codes are read
// from io's source and the strings written to its sink.
void lzw_start(LzwDecoder& d, LzwString* table, StripIo& io);
// The next code of d.width bits, or LZW_NO_CODE when the input is used up.
uint16_t get_code(LzwDecoder& d);
void lzw_reset_table(LzwDecoder& d);
void lzw_add_string(LzwDecoder& d, uint16_t prefix, uint16_t code);
// Writes code's string, first byte first; code must be a defined entry.
void lzw_put_string(LzwDecoder& d, uint16_t code);
