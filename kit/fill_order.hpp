// FillOrder 2: stored bytes written with the bits of every byte in reverse
// order. Which strips are read that way, and which order their decoded rows
// are read in, is decided here, once per strip.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/tiff.hpp"

// Reverses the bits of each of the n bytes in place.
void reverse_bits(uint8_t* bytes, size_t n);

// Whether the stored bytes of a strip are read with their bits reversed.
// first_byte is the strip's first stored byte, or -1 when it has none.
//   LZW: a code stream that begins with the bit-reversed Clear code (0x01;
//        a stream in the usual order begins 0x80), whatever the sample size;
//   Deflate: a zlib stream whose first byte names compression method 8 only
//        with its bits reversed (0x1E for the usual 0x78);
//   uncompressed and PackBits: samples of 8 bits or more, except the Towns
//        classes, and samples of 1, 2 and 4 bits with several a pixel
//        (grey with an alpha, RGB of 1 and 2 bits);
//   everything else (sub-byte samples, CCITT, which reads FillOrder itself):
//        never.
bool strip_bits_reversed(const TiffFile& file, int first_byte);

// The FillOrder the decoded rows of such a strip are read in: 1 (highest
// bit or nibble first) after a reversal or a CCITT decoder, else the file's.
uint16_t decoded_fill_order(const TiffFile& file, bool reversed);

// Whether the decoder of the file's Compression takes the stored bits least
// significant first itself (CCITT under FillOrder 2), the stored bytes being
// handed to it as they are.
bool decoder_reads_lsb_first(const TiffFile& file);
