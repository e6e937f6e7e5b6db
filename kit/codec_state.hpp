// The codec record: the decoders' tables and work buffers, kit-wide as the
// kit reads one image at a time. reset_kit_state (kit/kit_state.hpp) and
// close_tiff reset it; KitStateScope sets it aside.
#pragma once

#include <cstdint>
#include <memory>

// One entry of the LZW string table.
struct LzwString {
    uint16_t prefix_code = 0;  // the code of the string without its last byte
    uint16_t color_ix = 0;     // the last byte of the string
    uint16_t first = 0;        // the first byte of the string
};
inline constexpr int LZW_TABLE_SIZE = 4096;

// One code length's block of a Huffman decoding table.
struct BitLength {
    int16_t max = -1;    // largest code value of this length; -1: none
    uint16_t min = 255;  // smallest code value; 255: none
    uint16_t run[256] = {};
};
inline constexpr int HUFFMAN_LENGTHS = 16;
struct HuffmanTable {
    BitLength length[HUFFMAN_LENGTHS];
};

inline constexpr uint32_t PIXARLOG_CODES = 2048;     // 11-bit codes
inline constexpr uint32_t PIXARLOG_MAX_SAMPLES = 8;  // samples of a pixel read

// An object of an outside library kept for the image (the JPEG
// decompressor), released by the function it was made with.
struct CodecHeld {
    void* object = nullptr;
    void (*release)(void*) = nullptr;
    CodecHeld() = default;
    CodecHeld(const CodecHeld&) = delete;
    CodecHeld& operator=(const CodecHeld&) = delete;
    CodecHeld(CodecHeld&& other) noexcept : object(other.object), release(other.release) {
        other.object = nullptr;
    }
    CodecHeld& operator=(CodecHeld&& other) noexcept {
        if (this != &other) {
            reset();
            object = other.object;
            release = other.release;
            other.object = nullptr;
        }
        return *this;
    }
    ~CodecHeld() { reset(); }
    void reset() {
        if (object != nullptr && release != nullptr) release(object);
        object = nullptr;
    }
};

// Decoder work buffers, made by the codec's prepare step before the first
// strip of an image (kit/codec/load.cpp) and freed by close_tiff.
struct CodecState {
    std::unique_ptr<LzwString[]> lzw_table;  // LZW_TABLE_SIZE entries
    std::unique_ptr<HuffmanTable> white;
    std::unique_ptr<HuffmanTable> black;
    // The two-dimensional modes' reference, coding and output lines, three of
    // line_bytes each (ceil(ImageWidth / 8), at most 8192).
    std::unique_ptr<uint8_t[]> lines;
    uint32_t line_bytes = 0;
    // PixarLog: the decoded sample of each code, PIXARLOG_CODES entries.
    std::unique_ptr<uint16_t[]> pixarlog_levels;
    // SGILog: the byte planes of one row, ALLOC_LIMIT bytes.
    std::unique_ptr<uint8_t[]> planes;
    // The prepare step of the image's compression has run.
    bool prepared = false;
    // The JPEGTables of the file (an abbreviated stream of tables); empty
    // when the file has none.
    std::unique_ptr<uint8_t[]> jpeg_tables;
    uint32_t jpeg_tables_size = 0;
    // The JPEG decompressor of the image, made at its first strip with the
    // JPEGTables read into it (kit/codec/jpeg.cpp).
    CodecHeld jpeg_decoder;
    // What the decoders of whole coded pictures (LERC) need of the file's
    // samples beyond the unit's shape, copied by their prepare step: the
    // SampleFormat of every sample, and whether the last sample of a pixel
    // is an unassociated alpha (which LERC may store as its mask of valid
    // pixels).
    uint16_t unit_format = 0;
    bool unit_alpha_last = false;
    // LercParameters: the LERC version and the compression around the blob
    // (0 none, 1 Deflate, 2 ZSTD).
    uint32_t lerc_version = 0;
    uint32_t lerc_wrapping = 0;
    // Old-style JPEG (Compression 6), read by its prepare step: the place
    // and length of the whole JPEG stream JPEGInterchangeFormat names
    // (length 0: none), or the stream header made from the tables in tags,
    // put before every strip's scan data, its frame's height (2 bytes, most
    // significant first) at ojpeg_height_at.
    uint64_t ojpeg_stream_at = 0;
    uint64_t ojpeg_stream_length = 0;
    std::unique_ptr<uint8_t[]> ojpeg_header;
    uint32_t ojpeg_header_size = 0;
    uint32_t ojpeg_height_at = 0;
    bool ojpeg_named = false;  // the file has JPEGInterchangeFormat or JPEGQTables
    // YCbCrSubSampling of a YCbCr image, whose stored samples are handed
    // out as rows of blocks (1, 2 or 4 each; 0: not YCbCr).
    uint16_t ojpeg_h = 0;
    uint16_t ojpeg_v = 0;
    // The decoder of the whole stream, kept from one strip to the next.
    CodecHeld ojpeg_kept;
};
namespace kit_state_detail {
extern CodecState codec;
}
inline CodecState& codec_state() { return kit_state_detail::codec; }
