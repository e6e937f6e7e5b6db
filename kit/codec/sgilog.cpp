// SGI's log-luminance coding (Compression 34676): LogL pixels of 16 bits
// (a sign and a 15-bit log2 luminance, Photometric 32844) or LogLuv pixels
// of 32 (that word, then the 8-bit u' and v' indices, Photometric 32845).
// Each row is stored as its byte planes, the most significant first, each
// plane the row's width of bytes in runs:
//   0..127    a literal: that many bytes as they stand;
//   128..255  a run: the next byte, code - 126 times (2..129).
// The planes of a row are gathered in the codec record's plane buffer and
// sent out a pixel at a time, the pixel's bytes most significant first, each
// pixel `stride` bytes apart (the rest of a pixel and of the row 0); colour/
// turns the words into 8-bit grey or RGB. A run or literal past its plane is
// damage, and so is a strip whose bytes end inside a row.
#include <algorithm>

#include "kit/alloc.hpp"
#include "kit/codec/codec.hpp"
#include "kit/codec/small_codecs.hpp"
#include "kit/codec_state.hpp"

namespace {

constexpr uint8_t RUN_CODES = 128;
constexpr uint32_t RUN_BIAS = 126;  // a run code c repeats its byte c - 126 times
constexpr uint32_t MAX_PLANES = 4;

// One plane of `width` bytes into `plane`; false when it is damaged or the
// strip's bytes end inside it.
bool decode_plane(CodedInput& in, uint8_t* plane, uint32_t width) {
    uint32_t done = 0;
    while (done < width) {
        uint8_t code = 0;
        if (!in.take(code)) return false;
        if (code >= RUN_CODES) {
            const uint32_t n = code - RUN_BIAS;
            uint8_t byte = 0;
            if (n > width - done || !in.take(byte)) return false;
            std::fill_n(plane + done, n, byte);
            done += n;
        } else {
            if (code > width - done) return false;
            for (uint32_t i = 0; i < code; ++i)
                if (!in.take(plane[done + i])) return false;
            done += code;
        }
    }
    return true;
}

}  // namespace

int16_t sgilog_alloc_planes() {
    CodecState& codec = codec_state();
    if (!codec.planes) codec.planes = kit_alloc_array<uint8_t>(ALLOC_LIMIT);
    return codec.planes ? 0 : -1;
}

int16_t decode_sgilog_strip(StripIo& io, uint32_t byte_count) {
    CodedInput in{io, byte_count};
    const uint32_t width = io.shape.width;
    const uint32_t planes = io.shape.photometric == PHOTOMETRIC_LOGLUV ? 4 : 2;
    const uint32_t stride = io.shape.pixel_bytes;
    const uint32_t row_bytes = io.shape.row_bytes;
    auto damaged = [&]() { return report_damaged(io, "SGILog"); };
    uint8_t* buffer = codec_state().planes.get();
    // A row of more planes' bytes than the buffer holds is not read.
    if (buffer == nullptr || planes == 0 || planes > MAX_PLANES || stride < planes ||
        uint64_t{width} * planes > ALLOC_LIMIT || uint64_t{width} * stride > row_bytes)
        return damaged();
    const uint32_t rest = row_bytes - width * stride;
    uint8_t pixel[8] = {};

    for (uint32_t row = 0; row < io.strip_rows; ++row) {
        // A strip's rows may end at the start of a row.
        if (in.left == 0 || input_exhausted(io)) return 0;
        for (uint32_t plane = 0; plane < planes; ++plane)
            if (!decode_plane(in, buffer + size_t{plane} * width, width)) return damaged();
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t plane = 0; plane < planes; ++plane)
                pixel[plane] = buffer[size_t{plane} * width + x];
            put_output_bytes(io, pixel, std::min<uint32_t>(stride, sizeof pixel));
            if (stride > sizeof pixel) put_output_fill(io, 0, stride - sizeof pixel);
        }
        put_output_fill(io, 0, rest);
    }
    return 0;
}
