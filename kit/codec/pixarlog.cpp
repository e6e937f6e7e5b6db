// PixarLog (Compression 32909): each strip is one zlib stream of 16-bit
// words in the file's byte order, a row's SamplesPerPixel x width of them.
// A word's low 11 bits are a code of a sample level: codes below 250 are
// linear in level, from 250 up logarithmic, 1250 being full level (1.0).
// The codes are differences along the row, sample by sample of a pixel:
// with three or four samples a pixel each pixel's codes are added to the
// previous pixel's; with any other number the first pixel does not enter
// the sums, which start at the second pixel, and the last sums of a row of
// two pixels or more are added to the first pixel of the strip's next row
// (as libtiff reads them, the one reader of the form). The decoded rows are the file's
// samples: 8 bits (level x 255) or 16 bits (level x 65535), rounded.
//
// The stream is inflated through a small buffer straight into the output
// sink; a damaged stream is reported, and one that ends before the strip's
// rows leaves the strip short for the strip layer to report.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kit/alloc.hpp"
#include "kit/codec/codec.hpp"
#include "kit/codec/small_codecs.hpp"
#include "kit/codec_state.hpp"

namespace {

constexpr uint32_t CODE_MASK = PIXARLOG_CODES - 1;  // 11 bits
constexpr uint32_t CODE_ONE = 1250;                 // the code of level 1.0
constexpr double RATIO = 1.004;                     // the nominal step of the logarithmic codes
constexpr uint32_t WORDS = 2048;                    // inflated a buffer at a time

voidpf pixarlog_alloc(voidpf, uInt items, uInt size) {
    size_t n = 0;
    if (!checked_mul<size_t>(items, size, &n) || kit_alloc_detail::should_fail()) return Z_NULL;
    return std::malloc(n);
}
void pixarlog_free(voidpf, voidpf p) { std::free(p); }

// The level of each code, 0..1 and above, as single-precision numbers.
float code_level(uint32_t code) {
    const int linear = static_cast<int>(1.0 / std::log(RATIO));  // 250 linear codes
    const double c = 1.0 / linear;
    const double b = std::exp(-c * CODE_ONE);
    const double step = b * c * std::exp(1.0);
    const double level = code < static_cast<uint32_t>(linear) ? code * step : b * std::exp(c * code);
    return static_cast<float>(level);
}

// Where the differences of a row stand.
struct RowSums {
    uint32_t samples = 1;   // a pixel's, 1..PIXARLOG_MAX_SAMPLES
    bool standard = false;  // three or four samples: every pixel enters the sums
    uint32_t at = 0;        // sample of the row, 0..row's samples
    uint32_t sums[PIXARLOG_MAX_SAMPLES] = {};
    uint32_t carry[PIXARLOG_MAX_SAMPLES] = {};  // added to the next row's first pixel
};

uint32_t next_code(RowSums& r, uint32_t word) {
    const uint32_t k = r.at % r.samples;
    const uint32_t pixel = r.at / r.samples;
    ++r.at;
    uint32_t code = word;
    if (pixel == 0) {
        if (r.standard) r.sums[k] = word;
        code = (word + r.carry[k]) & 0xFFFFu;
    } else if (pixel == 1 && !r.standard) {
        r.sums[k] = word;
    } else {
        r.sums[k] = (r.sums[k] + word) & 0xFFFFu;
        code = r.sums[k];
    }
    return code & CODE_MASK;
}

}  // namespace

int16_t pixarlog_build_levels(uint16_t bits) {
    CodecState& codec = codec_state();
    if (!codec.pixarlog_levels) codec.pixarlog_levels = kit_alloc_array<uint16_t>(PIXARLOG_CODES);
    if (!codec.pixarlog_levels) return -1;
    const double full = bits == 16 ? 65535.0 : 255.0;
    for (uint32_t code = 0; code < PIXARLOG_CODES; ++code) {
        const double level = code_level(code);
        codec.pixarlog_levels[code] = static_cast<uint16_t>(level <= 0.0   ? 0.0
                                                            : level >= 1.0 ? full
                                                                           : level * full + 0.5);
    }
    return 0;
}

int16_t decode_pixarlog_strip(StripIo& io, uint32_t byte_count) {
    const UnitShape& shape = io.shape;
    const uint16_t* levels = codec_state().pixarlog_levels.get();
    auto damaged = [&]() { return report_damaged(io, "PixarLog"); };
    const uint32_t samples = shape.samples;
    const bool wide = shape.bits == 16;
    const uint64_t row_samples = uint64_t{shape.width} * samples;
    if (levels == nullptr || samples == 0 || samples > PIXARLOG_MAX_SAMPLES ||
        (shape.bits != 8 && shape.bits != 16) || row_samples * (wide ? 2 : 1) > shape.row_bytes)
        return damaged();
    const uint32_t rest = shape.row_bytes - static_cast<uint32_t>(row_samples * (wide ? 2 : 1));
    const uint64_t wanted = row_samples * io.strip_rows;

    z_stream z{};
    z.zalloc = pixarlog_alloc;
    z.zfree = pixarlog_free;
    if (inflateInit(&z) != Z_OK) {
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    }
    RowSums row;
    row.samples = samples;
    row.standard = samples == 3 || samples == 4;
    uint8_t buffer[2 * WORDS + 1];
    uint32_t held = 0;  // bytes in buffer not yet used (0 or 1 between rounds)
    uint64_t made = 0;  // samples sent out
    uint32_t left = byte_count;
    int status = Z_OK;
    while (made < wanted && status != Z_STREAM_END) {
        if (io.in_cursor == io.in_end || left == 0) break;  // the input is used up
        const uint32_t avail = static_cast<uint32_t>(
            std::min<uint64_t>({static_cast<uint64_t>(io.in_end - io.in_cursor), left, 0x40000000u}));
        z.next_in = const_cast<Bytef*>(io.in_cursor);
        z.avail_in = avail;
        z.next_out = buffer + held;
        z.avail_out = static_cast<uInt>(sizeof buffer - 1 - held);
        status = inflate(&z, Z_NO_FLUSH);
        const uint32_t used = avail - z.avail_in;
        io.in_cursor += used;
        left -= used;
        if (io.in_cursor == io.in_end && io.in_chunked) refill_input_chunk(io);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) break;
        const uint32_t got = static_cast<uint32_t>(sizeof buffer - 1 - held - z.avail_out) + held;
        uint32_t i = 0;
        for (; i + 1 < got && made < wanted; i += 2) {
            const uint32_t word = shape.big_endian ? uint32_t{buffer[i]} << 8 | buffer[i + 1]
                                                   : uint32_t{buffer[i + 1]} << 8 | buffer[i];
            const uint32_t level = levels[next_code(row, word)];
            if (wide) {
                const uint8_t bytes[2] = {static_cast<uint8_t>(shape.big_endian ? level >> 8 : level),
                                          static_cast<uint8_t>(shape.big_endian ? level : level >> 8)};
                put_output_bytes(io, bytes, 2);
            } else {
                put_output_byte(io, static_cast<uint8_t>(level));
            }
            ++made;
            if (row.at == row_samples) {
                put_output_fill(io, 0, rest);
                row.at = 0;
                const bool carried = !row.standard && shape.width >= 2;
                for (uint32_t k = 0; k < samples; ++k) row.carry[k] = carried ? row.sums[k] : 0;
            }
        }
        held = got - i;
        if (held == 1) buffer[0] = buffer[i];
        if (made >= wanted) held = 0;
        if (used == 0 && got == held && status == Z_BUF_ERROR) break;  // no progress
    }
    const bool bad = status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_MEM_ERROR;
    inflateEnd(&z);
    if (bad) return damaged();
    return 0;
}
