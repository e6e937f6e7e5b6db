// Inputs for the micro-benchmarks, made in memory: photograph-like pixels,
// a page of fax-like runs, the encoders the decoders are timed on (LZW,
// PackBits, T.4 one-dimensional, T.6) and a small writer of TIFF files
// for the kit to open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Width x height pixels of `samples` bytes: smooth gradients with a little
// noise, so that LZW finds short strings and PackBits mostly literals.
std::vector<uint8_t> photo_pixels(uint32_t width, uint32_t height, uint32_t samples, uint32_t seed);

// Runs of one row of a fax page, white first: long white runs, short black ones.
std::vector<uint32_t> fax_row_runs(uint32_t width, uint32_t row, uint32_t seed);

// A TIFF LZW strip (Clear first, EOI last, codes of 9 to 12 bits).
std::vector<uint8_t> lzw_encode(const std::vector<uint8_t>& data);
// Horizontal differencing of rows of width pixels of `samples` bytes.
std::vector<uint8_t> difference_rows(const std::vector<uint8_t>& data, uint32_t width, uint32_t samples);
// PackBits, row by row.
std::vector<uint8_t> packbits_encode(const std::vector<uint8_t>& data, uint32_t row_bytes);
// Group 3 one-dimensional rows, each with its EOL (Compression 3), or
// byte-aligned rows without EOL (Compression 2).
std::vector<uint8_t> t4_encode(const std::vector<std::vector<uint32_t>>& rows, bool with_eol);
// Group 4 (T.6) rows of `width` pixels, each coded against the one above
// (an all-white line above the first), then EOFB.
std::vector<uint8_t> t6_encode(const std::vector<std::vector<uint32_t>>& rows, uint32_t width);

struct TiffRecipe {
    uint32_t width = 0, height = 0;
    uint32_t samples = 1, bits = 8;
    uint32_t photometric = 2;  // 0 WhiteIsZero, 1 BlackIsZero, 2 RGB, 3 palette, 5 CMYK
    uint32_t compression = 1;
    uint32_t predictor = 1;
    uint32_t rows_per_strip = 0;
    uint32_t extra_samples = 0;                // 1 or 2: one ExtraSamples value
    std::vector<std::vector<uint8_t>> strips;  // stored bytes
};
// Writes a little-endian TIFF file; false on failure.
bool write_tiff(const std::string& path, const TiffRecipe& recipe);
