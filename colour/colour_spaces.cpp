// YCbCr and CIE L*a*b* rows to RGB. Both are chosen once per image; the
// per-image work (reals) builds integer tables, and the rows are converted
// with table look-ups and integer arithmetic.
//
// YCbCr: ReferenceBlackWhite (default 0, 255, 128, 255, 128, 255) scales
// the codes to full range, Y' = (Y - black) x 255 / (white - black) and
// Cb', Cr' = (C - black) x 127 / (white - black), each cut to a whole
// level toward zero; then with the
// YCbCrCoefficients Lr, Lg, Lb (default 0.299, 0.587, 0.114):
// R = Cr' (2 - 2 Lr) + Y', B = Cb' (2 - 2 Lb) + Y', G = (Y' - Lb B - Lr R) / Lg.
// Subsampled rows are rows of blocks (h x v luma samples, then Cb and Cr);
// the strip layer hands the same row of blocks to each of its v image rows
// and says which one it is for. Every pixel takes its block's chroma, which
// is the nearest chroma sample for centred and cosited positioning alike.
//
// CIE L*a*b* (8 bits: L* scaled to 0..255, a* and b* signed; 16 bits by
// their high bytes): to XYZ against the file's white (WhitePoint, D50 when
// the tag is absent), adapted to D65 (Bradford), to linear RGB of the
// BT.709 primaries, and encoded with the sRGB curve. The white, the
// adaptation and the primaries make one matrix per image.
#include "colour/colour_spaces.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "colour/colour_state.hpp"
#include "kit/tiff.hpp"

namespace {

constexpr int YCC_FRACTION = 16;  // fixed point of the YCbCr tables
constexpr int32_t YCC_HALF = 1 << (YCC_FRACTION - 1);
constexpr double YCC_LIMIT = 8192.0;  // |entry| before scaling: three sums stay inside 32 bits

// L*a*b*: f values and linear light in 20-bit fixed point.
constexpr int LAB_FRACTION = 20;
constexpr double LAB_ONE = 1 << LAB_FRACTION;
// The inverse of the CIE f over t from -0.75 to 1.75 (a* and b* take f
// that far), knots 2^-9 apart, interpolated linearly.
constexpr int FINV_STEP_BITS = 9;
constexpr int FINV_SHIFT = LAB_FRACTION - FINV_STEP_BITS;
constexpr double FINV_LOW = -0.75;
constexpr int FINV_INTERVALS = LAB_FINV_INTERVALS;
// The sRGB curve over linear light 0..1 in steps of 2^-14.
constexpr int ENCODE_BITS = 14;
constexpr int ENCODE_ENTRIES = LAB_ENCODE_ENTRIES;
static_assert(ENCODE_ENTRIES == (1 << ENCODE_BITS) + 1);

// The tables of the image selected last, in colour/'s record.
ColourSpaceState& spaces() { return colour_state().spaces; }

int32_t fixed(double v, double one, double limit) {
    // Reference levels far apart in a hostile file can make inf / inf; the
    // sums of the entries must stay bounded all the same.
    if (std::isnan(v)) v = 0;
    v = std::clamp(v, -limit, limit);
    return static_cast<int32_t>(std::lround(v * one));
}

inline uint32_t clamp255(int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); }

inline void put(const TiffFile& file, uint8_t* out, uint32_t r, uint32_t g, uint32_t b) {
    // The look-up arrays are the display gamma's 256 entries; without them
    // the values pass as they are.
    if (file.red && file.green && file.blue && file.lut_length >= 256) {
        r = file.red[r];
        g = file.green[g];
        b = file.blue[b];
    }
    out[0] = static_cast<uint8_t>(r & 0xFFu);
    out[1] = static_cast<uint8_t>(g & 0xFFu);
    out[2] = static_cast<uint8_t>(b & 0xFFu);
}

void blacken(uint8_t* rgb, uint32_t from, uint32_t width) {
    if (from < width) std::memset(rgb + 3 * size_t{from}, 0, 3 * size_t{width - from});
}

// --- YCbCr ---------------------------------------------------------------------

bool finite_all(const double* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

void build_ycc_tables(TiffFile& file) {
    double luma[3] = {0.299, 0.587, 0.114};
    double ref[6] = {0, 255, 128, 255, 128, 255};
    double given[6];
    if (get_tag_reals(file, TAG_YCBCR_COEFFICIENTS, given, 3) == 3 && finite_all(given, 3) && given[1] > 0)
        std::copy(given, given + 3, luma);
    if (get_tag_reals(file, TAG_REFERENCE_BLACK_WHITE, given, 6) == 6 && finite_all(given, 6) &&
        given[1] != given[0] && given[3] != given[2] && given[5] != given[4])
        std::copy(given, given + 6, ref);
    const double lr = luma[0], lg = luma[1], lb = luma[2];
    const double one = 1 << YCC_FRACTION;
    YccTables& t = spaces().ycc;
    for (int i = 0; i < 256; ++i) {
        // The scaled codes are whole levels, cut toward zero, before the
        // coefficients apply. With reference levels other than the full
        // range this is what libtiff draws; keeping their fractions moves
        // a colour by up to three levels from it.
        const double y = std::trunc((i - ref[0]) * 255.0 / (ref[1] - ref[0]));
        const double cb = std::trunc((i - ref[2]) * 127.0 / (ref[3] - ref[2]));
        const double cr = std::trunc((i - ref[4]) * 127.0 / (ref[5] - ref[4]));
        t.y_rb[i] = fixed(y, one, YCC_LIMIT);
        t.y_g[i] = fixed(y * (1.0 - lr - lb) / lg, one, YCC_LIMIT);
        t.cr_r[i] = fixed(cr * (2.0 - 2.0 * lr), one, YCC_LIMIT);
        t.cb_b[i] = fixed(cb * (2.0 - 2.0 * lb), one, YCC_LIMIT);
        t.cb_g[i] = fixed(-lb * cb * (2.0 - 2.0 * lb) / lg, one, YCC_LIMIT);
        t.cr_g[i] = fixed(-lr * cr * (2.0 - 2.0 * lr) / lg, one, YCC_LIMIT);
    }
}

inline void ycc_pixel(const TiffFile& file, uint8_t* out, uint32_t y, uint32_t cb, uint32_t cr) {
    const YccTables& t = spaces().ycc;
    const int32_t r = (t.y_rb[y] + t.cr_r[cr] + YCC_HALF) >> YCC_FRACTION;
    const int32_t gr = (t.y_g[y] + t.cb_g[cb] + t.cr_g[cr] + YCC_HALF) >> YCC_FRACTION;
    const int32_t b = (t.y_rb[y] + t.cb_b[cb] + YCC_HALF) >> YCC_FRACTION;
    put(file, out, clamp255(r), clamp255(gr), clamp255(b));
}

// A row of blocks of H x V luma samples, Cb and Cr (H = V = 1: plain Y, Cb,
// Cr pixels); the luma of the image row the strip layer handed it out for.
template <unsigned H, unsigned V>
void convert_ycbcr(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    constexpr uint32_t block = H * V + 2;
    const uint32_t width = file.image_width;
    const uint32_t row_bytes = file.strips ? file.strips->bytes_per_row : 0;
    const uint32_t blocks = std::min((width + H - 1) / H, row_bytes / block);
    const uint32_t phase = V > 1 ? colour_state().conversion.row_phase % V : 0;
    const uint8_t* p = row;
    uint32_t x = 0;
    for (uint32_t k = 0; k < blocks; ++k, p += block) {
        const uint32_t cb = p[H * V], cr = p[H * V + 1];
        const uint8_t* luma = p + phase * H;
        for (uint32_t dx = 0; dx < H && x < width; ++dx, ++x) ycc_pixel(file, rgb + 3 * x, luma[dx], cb, cr);
    }
    blacken(rgb, x, width);
}

template <unsigned H>
RowConverter ycbcr_by_vertical(uint16_t v) {
    switch (v) {
        case 1:
            return &convert_ycbcr<H, 1>;
        case 2:
            return &convert_ycbcr<H, 2>;
        case 4:
            return &convert_ycbcr<H, 4>;
        default:
            return nullptr;
    }
}

RowConverter select_ycbcr(TiffFile& file) {
    uint16_t h = 0, v = 0;
    if (file.bits_per_sample != 8 || file.samples_per_pixel != 3 || !ycbcr_subsampling(file, &h, &v))
        return nullptr;
    // Blocks are read from interleaved samples only.
    if (h * v > 1 && file.planar_configuration == 2) return nullptr;
    build_ycc_tables(file);
    switch (h) {
        case 1:
            return ycbcr_by_vertical<1>(v);
        case 2:
            return ycbcr_by_vertical<2>(v);
        case 4:
            return ycbcr_by_vertical<4>(v);
        default:
            return nullptr;
    }
}

// --- CIE L*a*b* ----------------------------------------------------------------

double cie_f_inverse(double t) {
    constexpr double delta = 6.0 / 29.0;
    return t > delta ? t * t * t : 3.0 * delta * delta * (t - 4.0 / 29.0);
}

double srgb_encode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

// 3 x 3 matrices, row by row.
void multiply3(const double* a, const double* b, double* out) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}

void apply3(const double* m, const double* v, double* out) {
    for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
}

void invert3(const double* m, double* out) {
    const double c00 = m[4] * m[8] - m[5] * m[7], c01 = m[5] * m[6] - m[3] * m[8],
                 c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    const double adjugate[9] = {c00, m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                                c01, m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                                c02, m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    for (int k = 0; k < 9; ++k) out[k] = adjugate[k] / det;
}

// The Bradford cone responses of XYZ.
constexpr double BRADFORD[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
// D50 (the white when WhitePoint is absent) and D65 (sRGB's), Y = 1.
constexpr double WHITE_D50[3] = {0.9642, 1.0, 0.8249};
constexpr double WHITE_D65[3] = {0.95047, 1.0, 1.08883};

// The file's white as XYZ with Y = 1, from WhitePoint's chromaticities x
// and y. D50 when the tag is absent or its white is no light a picture
// could be seen under (x or y not positive, x + y not below 1, a cone
// response outside 0.1..4, which also keeps the matrix well inside its
// fixed point).
void lab_white(TiffFile& file, double* white) {
    std::copy(WHITE_D50, WHITE_D50 + 3, white);
    double xy[2];
    if (get_tag_reals(file, TAG_WHITE_POINT, xy, 2) != 2 || !finite_all(xy, 2)) return;
    const double x = xy[0], y = xy[1];
    if (!(x > 0 && y > 0 && x + y < 1)) return;
    const double given[3] = {x / y, 1.0, (1 - x - y) / y};
    double cone[3];
    apply3(BRADFORD, given, cone);
    for (double c : cone)
        if (!(c >= 0.1 && c <= 4.0)) return;
    std::copy(given, given + 3, white);
}

// XYZ against `white` to linear RGB (D65): Bradford's adaptation of the
// white to D65, then the BT.709 primaries.
void lab_matrix(const double* white, double* m) {
    double from[3], to[3], inverse[9], scaled[9], adapt[9];
    apply3(BRADFORD, white, from);
    apply3(BRADFORD, WHITE_D65, to);
    invert3(BRADFORD, inverse);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) scaled[3 * r + c] = BRADFORD[3 * r + c] * to[r] / from[r];
    multiply3(inverse, scaled, adapt);
    constexpr double to_rgb[9] = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                                  0.0415560, 0.0556434,  -0.2040259, 1.0572252};
    multiply3(to_rgb, adapt, m);
}

void build_lab_tables(TiffFile& file) {
    LabTables& t = spaces().lab;
    for (int i = 0; i < 256; ++i) {
        const double l = i * 100.0 / 255.0;
        const double fy = (l + 16.0) / 116.0;
        t.fy[i] = fixed(fy, LAB_ONE, 4.0);
        t.y[i] = fixed(cie_f_inverse(fy), LAB_ONE, 8.0);
        const int s = static_cast<int8_t>(static_cast<uint8_t>(i));
        t.fa[i] = fixed(s / 500.0, LAB_ONE, 4.0);
        t.fb[i] = fixed(s / 200.0, LAB_ONE, 4.0);
    }
    for (int k = 0; k <= FINV_INTERVALS + 1; ++k)
        t.finv[k] = fixed(cie_f_inverse(FINV_LOW + k / double(1 << FINV_STEP_BITS)), LAB_ONE, 8.0);
    // The f inverses are relative to the white: scaled by it, then adapted.
    double white[3], m[9];
    lab_white(file, white);
    lab_matrix(white, m);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t.matrix[3 * r + c] = std::llround(m[3 * r + c] * white[c] * LAB_ONE);
    for (int k = 0; k < ENCODE_ENTRIES; ++k)
        t.encode[k] = static_cast<uint8_t>(std::lround(255.0 * srgb_encode(k / double(1 << ENCODE_BITS))));
}

// The inverse f of a 20-bit fixed-point t, interpolated between knots.
inline int64_t finv_of(int32_t t) {
    const LabTables& lab = spaces().lab;
    constexpr int32_t low = static_cast<int32_t>(FINV_LOW * LAB_ONE);
    constexpr int32_t top = (FINV_INTERVALS << FINV_SHIFT) - 1;
    const int32_t u = std::clamp(t - low, 0, top);
    const int32_t k = u >> FINV_SHIFT;
    const int64_t frac = u & ((1 << FINV_SHIFT) - 1);
    return lab.finv[k] + (((lab.finv[k + 1] - lab.finv[k]) * frac) >> FINV_SHIFT);
}

inline uint32_t encode_linear(int64_t linear) {
    constexpr int shift = LAB_FRACTION - ENCODE_BITS;
    const int64_t k = std::clamp<int64_t>((linear + (1 << (shift - 1))) >> shift, 0, ENCODE_ENTRIES - 1);
    return spaces().lab.encode[k];
}

// Samples of BYTES bytes; the byte at HIGH is a sample's high byte (the
// whole sample at 8 bits). At 16 bits L* runs over 0..65535 and a* and b*
// are signed in 1/256 steps, so the high bytes are the 8-bit encoding.
template <uint32_t BYTES, uint32_t HIGH>
void convert_lab(const TiffFile& file, const uint8_t* row, uint8_t* rgb) {
    const LabTables& t = spaces().lab;
    const uint32_t width = file.image_width;
    const uint32_t stride = spaces().stride;
    const uint32_t row_bytes = file.strips ? file.strips->bytes_per_row : 0;
    const uint32_t n = row_bytes < 3 * BYTES ? 0 : std::min(width, (row_bytes - 3 * BYTES) / stride + 1);
    const int64_t* m = t.matrix;
    const uint8_t* p = row + HIGH;
    for (uint32_t i = 0; i < n; ++i, p += stride) {
        const uint8_t l_star = p[0], a_star = p[BYTES], b_star = p[2 * BYTES];
        const int32_t fy = t.fy[l_star];
        const int64_t x = finv_of(fy + t.fa[a_star]);
        const int64_t y = t.y[l_star];
        const int64_t z = finv_of(fy - t.fb[b_star]);
        const uint32_t r = encode_linear((m[0] * x + m[1] * y + m[2] * z) >> LAB_FRACTION);
        const uint32_t gr = encode_linear((m[3] * x + m[4] * y + m[5] * z) >> LAB_FRACTION);
        const uint32_t b = encode_linear((m[6] * x + m[7] * y + m[8] * z) >> LAB_FRACTION);
        put(file, rgb + 3 * i, r, gr, b);
    }
    blacken(rgb, n, width);
}

RowConverter select_lab(TiffFile& file) {
    const uint16_t bits = file.bits_per_sample;
    if ((bits != 8 && bits != 16) || file.samples_per_pixel < 3) return nullptr;
    spaces().stride = uint32_t{file.samples_per_pixel} * (bits / 8);
    build_lab_tables(file);
    if (bits == 8) return &convert_lab<1, 0>;
    return file.byte_order == ORDER_II ? &convert_lab<2, 1> : &convert_lab<2, 0>;
}

}  // namespace

RowConverter select_colour_space_converter(TiffFile& file) {
    switch (file.image_class) {
        case CLASS_Y:
            return select_ycbcr(file);
        case CLASS_CIELAB:
            return select_lab(file);
        default:
            return nullptr;
    }
}
