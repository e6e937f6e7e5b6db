// Predictors undone in decoded rows, after the decoder and before the row
// is handed out, so that a row reads as an uncompressed row of the file.
//
// Horizontal differencing (Predictor 2): the first pixel of a row holds its
// samples, every later sample the difference from the same sample of the
// pixel before, modulo 2^BitsPerSample. Samples of whole bytes are read and
// written in the file's byte order; other sizes are packed most significant
// bit first, as an uncompressed row holds them.
//
// Floating point (Predictor 3): a row of N samples of B bytes is stored as B
// planes of N bytes, and each byte of those planes is a difference from the
// byte SamplesPerPixel places before it. Undone: the byte differences are
// summed, then the planes are put back together into samples. The first
// plane holds the most significant bytes, whatever the file's byte order;
// the samples are put back in the file's byte order.
#include <bit>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include "kit/kit_state.hpp"
#include "kit/strip_layer.hpp"
#include "kit/tiff.hpp"

namespace {

template <class T>
T load_sample(const uint8_t* p, bool big_endian) {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        const size_t k = big_endian ? i : sizeof(T) - 1 - i;
        v = static_cast<T>((v << 8) | p[k]);
    }
    return v;
}

template <class T>
void store_sample(uint8_t* p, T v, bool big_endian) {
    for (size_t i = 0; i < sizeof(T); ++i) {
        const size_t k = big_endian ? sizeof(T) - 1 - i : i;
        p[k] = static_cast<uint8_t>(v & 0xFFu);
        v = static_cast<T>(v >> 8);
    }
}

// Samples of sizeof(T) bytes, n of them in the row, stride samples apart.
template <class T>
void sum_whole_samples(uint8_t* row, uint32_t n, uint32_t stride, bool big_endian) {
    for (uint32_t i = stride; i < n; ++i) {
        uint8_t* p = row + size_t{i} * sizeof(T);
        const T prev = load_sample<T>(p - size_t{stride} * sizeof(T), big_endian);
        store_sample<T>(p, static_cast<T>(load_sample<T>(p, big_endian) + prev), big_endian);
    }
}

// The same for samples of 16 and 32 bits, the running sums of a pixel held
// in registers: each sample is loaded once, byte-swapped when the file's
// order is not the machine's, summed and stored.
template <class T>
T swapped(T v) {
    if constexpr (sizeof(T) == 2)
        return static_cast<T>(__builtin_bswap16(v));
    else
        return static_cast<T>(__builtin_bswap32(v));
}

#if defined(__x86_64__) || defined(__i386__)
// 16-bit samples of pixels of Stride samples (1 to 4) summed 8 at a time:
// within a vector by adding it to itself moved up Stride, 2 Stride and
// 4 Stride lanes, then the last pixel's sums of the vector before added to
// every lane of the same sample (a fixed shuffle of that vector's last
// Stride lanes). Bytes are swapped in and out for the other byte order.
// Returns the samples done, a whole number of vectors from `from`.
template <uint32_t Stride, bool Swap>
__attribute__((target("ssse3"))) uint32_t sum_words16_ssse3(uint8_t* row, uint32_t from, uint32_t n) {
    static constexpr auto carry_mask = [] {
        struct {
            uint8_t m[16];
        } t{};
        for (int i = 0; i < 8; ++i) {
            const int last = 8 - static_cast<int>(Stride);
            // The lane of the same sample in the vector before: 8 lanes back.
            const int lane = last + (i + 8 - last) % static_cast<int>(Stride);
            t.m[2 * i] = static_cast<uint8_t>(2 * lane);
            t.m[2 * i + 1] = static_cast<uint8_t>(2 * lane + 1);
        }
        return t;
    }();
    const __m128i carry_shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(carry_mask.m));
    const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    // The sums so far: the Stride samples before `from`, in the last lanes.
    alignas(16) uint16_t before[8] = {};
    for (uint32_t s = 0; s < Stride; ++s) {
        uint16_t v;
        std::memcpy(&v, row + size_t{from - Stride + s} * 2, 2);
        before[8 - Stride + s] = Swap ? static_cast<uint16_t>(__builtin_bswap16(v)) : v;
    }
    __m128i prev = _mm_load_si128(reinterpret_cast<const __m128i*>(before));
    uint32_t i = from;
    for (; i + 8 <= n; i += 8) {
        uint8_t* p = row + size_t{i} * 2;
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (Swap) v = _mm_shuffle_epi8(v, swap);
        v = _mm_add_epi16(v, _mm_slli_si128(v, 2 * Stride));
        if constexpr (2 * Stride < 8) v = _mm_add_epi16(v, _mm_slli_si128(v, 4 * Stride));
        if constexpr (4 * Stride < 8) v = _mm_add_epi16(v, _mm_slli_si128(v, 8 * Stride));
        v = _mm_add_epi16(v, _mm_shuffle_epi8(prev, carry_shuffle));
        prev = v;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), Swap ? _mm_shuffle_epi8(v, swap) : v);
    }
    return i;
}

bool predictor_has_ssse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

template <class T, bool Swap, uint32_t Stride>
void sum_words_by(uint8_t* row, uint32_t n) {
    auto load = [](const uint8_t* p) {
        T v;
        std::memcpy(&v, p, sizeof v);
        return Swap ? swapped(v) : v;
    };
    auto store = [](uint8_t* p, T v) {
        if (Swap) v = swapped(v);
        std::memcpy(p, &v, sizeof v);
    };
    uint32_t i = Stride;
#if defined(__x86_64__) || defined(__i386__)
    if constexpr (sizeof(T) == 2)
        if (predictor_has_ssse3()) i = sum_words16_ssse3<Stride, Swap>(row, Stride, n);
#endif
    // The sums of the samples i - Stride .. i - 1.
    T sum[Stride];
    for (uint32_t s = 0; s < Stride; ++s) sum[s] = load(row + size_t{i - Stride + s} * sizeof(T));
    for (; i + Stride <= n; i += Stride) {
        uint8_t* p = row + size_t{i} * sizeof(T);
        for (uint32_t s = 0; s < Stride; ++s) {
            sum[s] = static_cast<T>(sum[s] + load(p + s * sizeof(T)));
            store(p + s * sizeof(T), sum[s]);
        }
    }
    // A pixel cut short by the end of the row.
    for (uint32_t s = 0; i < n; ++i, ++s) {
        uint8_t* p = row + size_t{i} * sizeof(T);
        sum[s] = static_cast<T>(sum[s] + load(p));
        store(p, sum[s]);
    }
}

template <class T, bool Swap>
bool sum_words(uint8_t* row, uint32_t n, uint32_t stride) {
    if (n < stride) return true;
    switch (stride) {
        case 1:
            sum_words_by<T, Swap, 1>(row, n);
            return true;
        case 2:
            sum_words_by<T, Swap, 2>(row, n);
            return true;
        case 3:
            sum_words_by<T, Swap, 3>(row, n);
            return true;
        case 4:
            sum_words_by<T, Swap, 4>(row, n);
            return true;
        default:
            return false;
    }
}

// Samples of 16 or 32 bits: in registers for pixels of up to four samples.
template <class T>
void sum_wide_samples(uint8_t* row, uint32_t n, uint32_t stride, bool big_endian) {
    constexpr bool little_host = std::endian::native == std::endian::little;
    const bool swap = big_endian == little_host;
    if (swap ? sum_words<T, true>(row, n, stride) : sum_words<T, false>(row, n, stride)) return;
    sum_whole_samples<T>(row, n, stride, big_endian);
}

void sum_bytes(uint8_t* row, uint32_t n, uint32_t stride) {
    for (uint32_t i = stride; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
}

// Samples of 1 to 32 bits packed most significant bit first.
uint32_t get_bits(const uint8_t* row, uint64_t at, uint32_t bits) {
    uint32_t v = 0;
    for (uint32_t k = 0; k < bits; ++k, ++at) v = (v << 1) | ((row[at >> 3] >> (7 - (at & 7))) & 1u);
    return v;
}

void put_bits(uint8_t* row, uint64_t at, uint32_t bits, uint32_t v) {
    for (uint32_t k = bits; k-- > 0; ++at) {
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (at & 7));
        row[at >> 3] = static_cast<uint8_t>(((v >> k) & 1u) ? row[at >> 3] | mask : row[at >> 3] & ~mask);
    }
}

void sum_packed_samples(uint8_t* row, uint32_t n, uint32_t stride, uint32_t bits) {
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
    for (uint32_t i = stride; i < n; ++i) {
        const uint64_t at = uint64_t{i} * bits;
        const uint32_t prev = get_bits(row, at - uint64_t{stride} * bits, bits);
        put_bits(row, at, bits, (get_bits(row, at, bits) + prev) & mask);
    }
}

void undo_differencing(const UnitShape& shape, uint8_t* row, uint32_t stride) {
    const uint32_t bits = shape.bits;
    const bool big_endian = shape.big_endian;
    const uint32_t pixels = shape.width;
    const uint32_t row_bytes = shape.row_bytes;
    if (bits == 0 || bits > 64) return;
    // Whole samples the row holds, pixel by pixel.
    const uint64_t samples = uint64_t{pixels} * stride;
    const uint64_t fit = uint64_t{row_bytes} * 8 / bits;
    const uint32_t n = static_cast<uint32_t>(samples < fit ? samples : fit);
    switch (bits) {
        case 8:
            sum_bytes(row, n, stride);
            break;
        case 16:
            sum_wide_samples<uint16_t>(row, n, stride, big_endian);
            break;
        case 32:
            sum_wide_samples<uint32_t>(row, n, stride, big_endian);
            break;
        case 64:
            sum_whole_samples<uint64_t>(row, n, stride, big_endian);
            break;
        default:
            // Other sizes above 16 bits are refused when the file is
            // classified.
            if (bits < 16) sum_packed_samples(row, n, stride, bits);
            break;
    }
}

void undo_floating_point(const UnitShape& shape, uint8_t* row, uint32_t stride) {
    const StripLayer& layer = strip_layer();
    uint8_t* planes = layer.predictor_row.get();
    const uint32_t size = shape.bits / 8u;  // bytes a sample
    const uint32_t pixels = shape.width;
    const uint32_t row_bytes = shape.row_bytes;
    if (planes == nullptr || size == 0 || shape.bits % 8 != 0) return;
    const uint64_t samples = uint64_t{pixels} * stride;
    const uint32_t n = static_cast<uint32_t>(samples < row_bytes / size ? samples : row_bytes / size);
    const uint32_t bytes = n * size;
    if (bytes > layer.predictor_row_size) return;
    sum_bytes(row, bytes, stride);
    std::memcpy(planes, row, bytes);
    // Plane b is the byte b places below the most significant: the sample's
    // byte b in a big-endian file, its byte size - 1 - b in a little-endian one.
    const bool big_endian = shape.big_endian;
    for (uint32_t b = 0; b < size; ++b) {
        const uint8_t* plane = planes + size_t{b} * n;
        uint8_t* to = row + (big_endian ? b : size - 1 - b);
        for (uint32_t i = 0; i < n; ++i, to += size) *to = plane[i];
    }
}

}  // namespace

void undo_predictor(const UnitShape& shape, uint8_t* row) {
    if (shape.predictor == 0 || row == nullptr) return;
    const uint32_t stride = shape.samples == 0 ? 1 : shape.samples;
    if (shape.predictor == 2)
        undo_differencing(shape, row, stride);
    else if (shape.predictor == 3)
        undo_floating_point(shape, row, stride);
}

void undo_row_predictor(const TiffFile& file, uint8_t* row) {
    if (!file.strips || file.row_predictor == 0) return;
    undo_predictor(strip_shape(file), row);
}
