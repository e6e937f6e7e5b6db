#include "kit/fill_order.hpp"

#include <array>

#include "kit/compression.hpp"

namespace {

constexpr int LZW_CLEAR_REVERSED = 0x01;  // first byte of a reversed stream

constexpr std::array<uint8_t, 256> make_reversed() {
    std::array<uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned r = 0;
        // Bit 0 moves to 0x80, bit 1 to 0x40 and so on: 0x1B (00011011) becomes 0xD8 (11011000).
        for (unsigned bit = 0; bit < 8; ++bit)
            if (v & (1u << bit)) r |= 0x80u >> bit;
        table[v] = static_cast<uint8_t>(r);
    }
    return table;
}
constexpr std::array<uint8_t, 256> REVERSED = make_reversed();
static_assert(REVERSED[0x80] == 0x01 && REVERSED[0x1B] == 0xD8 && REVERSED[0xF0] == 0x0F);

// Samples of 1, 2 or 4 bits, several a pixel, drawn in the classes of 8-bit
// grey and of RGB (RGB of 4 bits has its own converter, which reads the
// nibbles in the order FillOrder gives).
bool packed_narrow_samples(const TiffFile& file) {
    const uint16_t bits = file.bits_per_sample;
    return (file.image_class == CLASS_G8 && bits < 8) || (file.image_class == CLASS_R && bits < 4);
}

}  // namespace

void reverse_bits(uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) bytes[i] = REVERSED[bytes[i]];
}

bool strip_bits_reversed(const TiffFile& file, int first_byte) {
    if (file.fill_order != 2) return false;
    const CompressionFacts* facts = compression_facts(file.compression);
    switch (facts != nullptr ? facts->fill : FillRule::none) {
        case FillRule::lzw_clear:
            return first_byte == LZW_CLEAR_REVERSED;
        case FillRule::zlib_header:
            // A zlib stream begins with compression method 8 in the low nibble.
            return first_byte >= 0 && (first_byte & 0x0F) != 8 && (REVERSED[first_byte] & 0x0F) == 8;
        case FillRule::whole_bytes:
            return (file.bits_per_sample >= 8 && file.image_class != CLASS_TOWNS256 &&
                    file.image_class != CLASS_TOWNS32K) ||
                   packed_narrow_samples(file);
        case FillRule::none:
        case FillRule::decoder:
            return false;
    }
    return false;
}

uint16_t decoded_fill_order(const TiffFile& file, bool reversed) {
    const CompressionFacts* facts = compression_facts(file.compression);
    if (reversed || (facts != nullptr && facts->fill == FillRule::decoder)) return 1;
    return file.fill_order;
}

bool decoder_reads_lsb_first(const TiffFile& file) {
    const CompressionFacts* facts = compression_facts(file.compression);
    return file.fill_order == 2 && facts != nullptr && facts->fill == FillRule::decoder;
}
