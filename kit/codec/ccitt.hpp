// The CCITT one-dimensional decoder's code tables and internal steps,
// visible to its tests.
#pragma once

#include <array>
#include <cstdint>

#include "kit/kit_state.hpp"

// One T.4 code: its bits read as a binary number, and how many there are.
struct T4Code {
    uint8_t value = 0;
    uint8_t length = 0;
};

inline constexpr int T4_TERMINATING = 64;  // runs 0..63
inline constexpr int T4_MAKEUP = 41;       // runs 64 x (i + 1); pair 40 is EOL
inline constexpr uint16_t EOL_RUN = 2624;  // the run EOL is entered with (64 x 41)

struct T4CodePairs {
    std::array<T4Code, T4_TERMINATING> white_terminating;
    std::array<T4Code, T4_TERMINATING> black_terminating;
    std::array<T4Code, T4_MAKEUP> white_makeup;
    std::array<T4Code, T4_MAKEUP> black_makeup;
};
extern const T4CodePairs t4_code_pairs;

// The bit reader and bit writer of one strip.
struct CcittDecoder {
    uint8_t byte = 0;        // current input byte, next bit in bit 7
    uint8_t bits_left = 0;   // unread bits in byte, 0..8
    uint32_t bytes_left = 0;  // input bytes of the strip not yet taken
    bool exhausted = false;   // a bit was asked for after the strip's last byte
    bool lsb_first = false;   // FillOrder 2: bits taken least significant first
    uint8_t partial = 0;      // output byte being filled, from bit 7 down
    uint8_t used = 0;         // bits used in partial, 0..8
};

// The next bit; 0 once the strip's bytes are used up (exhausted is then set).
uint8_t ccitt_get_bit(CcittDecoder& d);
// Writes n pixels of the fill byte's pattern (0x00 or 0xFF).
void put_run(CcittDecoder& d, uint8_t fill, uint32_t n);
// Writes the partly filled last byte of a row.
void flush_row_bits(CcittDecoder& d);

// The bit order chosen by build_huffman_tables for the file being loaded.
bool& ccitt_lsb_first();
