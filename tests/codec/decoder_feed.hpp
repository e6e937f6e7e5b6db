// Test helpers for the LZW and CCITT decoders: a small reader of the
// strips of a TIFF file, a way to run one decoder over given bytes, and the
// bit and code packers the worked examples are written with.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "kit/codec/codec.hpp"
#include "kit/kit_state.hpp"
#include "kit/tiff.hpp"

// What the decoder tests need of a file, read straight from its first
// directory (independently of the kit).
struct StripFile {
    bool big_endian = false;
    uint32_t width = 0, length = 0, rows_per_strip = 0;
    uint32_t bits = 1, samples = 1, compression = 1, photometric = 0, predictor = 1, fill_order = 1;
    uint32_t t4_options = 0;
    std::vector<std::vector<uint8_t>> strips;  // the stored bytes of every strip
};
StripFile read_strip_file(const std::string& path);

// A handle as the strip layer describes its strips to the decoders: its
// width, RowsPerStrip, row size and class (and FillOrder, when set).
struct LoadingHandle {
    TiffFile file;
    LoadingHandle(uint32_t width, uint32_t rows_per_strip, uint32_t bytes_per_row,
                  uint16_t image_class = CLASS_B);
};

// The record load_strip fills for one strip of the handle, built over two
// vectors: the whole of `in` as the input source (not chunked), the whole of
// `out` as the memory sink, and the handle's shape (width, row size and
// RowsPerStrip), every row of the strip present (as many rows as `out`
// holds, when that is fewer than RowsPerStrip), with the fill bytes, bit
// order and trace switch as the strip layer sets them. A read or write past
// either vector's end is seen by the sanitizers.
StripIo strip_io(const TiffFile& file, const std::vector<uint8_t>& in, std::vector<uint8_t>& out);

// Runs decode(io, byte count) (or decode(file, io, byte count)) over an
// exactly sized copy of input with the memory sink on a buffer of out_size
// bytes (filled with 0xEE first). result receives the decoder's result.
template <class Decode>
std::vector<uint8_t> run_decoder(LoadingHandle& h, const std::vector<uint8_t>& input, uint32_t out_size,
                                 Decode decode, int16_t* result) {
    const std::vector<uint8_t> in(input);
    std::vector<uint8_t> out(out_size, 0xEE);
    StripIo io = strip_io(h.file, in, out);
    const uint32_t byte_count = static_cast<uint32_t>(in.size());
    if constexpr (std::is_invocable_v<Decode, StripIo&, uint32_t>)
        *result = decode(io, byte_count);
    else
        *result = decode(h.file, io, byte_count);
    return out;
}

// Bits written as text ("0111 0000 ..."; spaces ignored), packed most
// significant bit first and padded with zeros to whole bytes.
std::vector<uint8_t> pack_bits(const std::string& bits);

// LZW codes packed most significant bit first, each with the width the
// decoder reads it with (9 bits after Clear, growing one code early).
std::vector<uint8_t> pack_lzw_codes(const std::vector<uint16_t>& codes);
// A TIFF LZW encoder for round trips (Clear first, EOI last). It clears the
// table just before it is full, as libtiff does; without clear_when_full it
// fills all 4096 entries and goes on with the table as it stands.
std::vector<uint16_t> lzw_encode(const std::vector<uint8_t>& data, bool clear_when_full = true);
