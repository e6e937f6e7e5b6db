// The pre-scan: the first pass of the two-pass mode. Every row of the image
// is converted to RGB, mapped through the three correction curves to a
// 12-bit colour code (red in the top four bits) and counted with the weight
// of its region: the centre of the picture counts most, its corners least.
// Plain 8-bit RGB skips the RGB row: its codes come straight from the
// decoded row, through tables that join the converter's byte arrays and the
// curves. The palette construction then works on the histogram.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "colour/colour.hpp"
#include "colour/colour_state.hpp"
#include "colour/row_reader.hpp"
#include "kit/alloc.hpp"
#include "kit/codec/codec.hpp"
#include "kit/console.hpp"
#include "kit/messages.hpp"
#include "kit/progress.hpp"
#include "kit/tiff.hpp"

namespace {

constexpr const char MSG_PRESCAN_OPEN_FAILED[] = "指定されたﾌｧｲﾙが見付からないか、TIFFﾌｧｲﾙではありません\n";
constexpr const char MSG_PRESCAN[] = "pre-scan ";
constexpr double PRESCAN_GAMMA = 2.2;
constexpr int16_t IDENTITY_CURVE = 100;

// The low 16 bits of a 32-bit region weight, taken as a signed number.
int32_t weight16(int32_t weight) { return static_cast<int16_t>(trunc16(static_cast<uint32_t>(weight))); }

// The computed curve for table number n (single precision, as the curves
// have always been computed); n = 100 is the identity.
void computed_curve(int16_t n, uint8_t* curve8) {
    const float b = static_cast<float>(n) / 100.0f;
    curve8[0] = 0;
    curve8[255] = 255;
    for (int i = 1; i < 255; ++i) {
        const float x = static_cast<float>(i) / 255.0f;
        const float f =
            static_cast<float>(1.0 / (1.0 - (1.0 - 1.0 / static_cast<double>(x)) * static_cast<double>(b)));
        const double v = static_cast<double>(f) * 255.0;
        // A negative table number (never accepted from a file) must not
        // reach an undefined conversion.
        curve8[i] = !(v > 0.0) ? 0 : v >= 255.0 ? 255 : static_cast<uint8_t>(v);
    }
}

void build_curve(int16_t n, ChannelCurve& curve) {
    const uint8_t* table = (n >= 0 && n < 16) ? correction_table(n) : nullptr;
    for (int i = 0; i < 256; ++i) curve.curve8[i] = static_cast<uint8_t>(i);
    if (table) {
        for (int i = 0; i < 256; ++i) curve.curve8[i] = table[i];
    } else if (n != IDENTITY_CURVE) {
        computed_curve(n, curve.curve8);
    }
    for (int i = 0; i < 256; ++i) curve.curve4[i] = static_cast<uint8_t>(curve.curve8[i] / 16);
}

// The runs of an RGB row count with the low 32 bits of the region weight;
// the counters wrap as 32-bit two's complement numbers would. Four pixels a
// step, read as three 32-bit words of their 12 bytes, the first and third
// pixel into the histogram, the second and fourth into its partial counts
// (summed by histogram_finish), so that neighbours of one colour do not wait
// on each other's counter.

// The bytes of a little-endian 32-bit word, byte 0 lowest.
uint32_t load_le32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

// Any curves: the codes from the tables.
void add_run_curves(const uint8_t* rgb_row, uint32_t from, uint32_t to, uint32_t w) {
    const HistogramCodes& codes = colour_state().codes;
    const uint16_t* const red = codes.red;
    const uint16_t* const green = codes.green;
    const uint16_t* const blue = codes.blue;
    ReductionState& r = reduction_state();
    uint32_t* const first = reinterpret_cast<uint32_t*>(r.histogram);
    uint32_t* const second = r.partial;
    const uint8_t* p = rgb_row + 3 * static_cast<size_t>(from);
    uint32_t x = from;
    for (; x + 4 <= to; x += 4, p += 12) {
        const uint32_t a = load_le32(p), b = load_le32(p + 4), c = load_le32(p + 8);
        first[red[a & 0xFF] | green[(a >> 8) & 0xFF] | blue[(a >> 16) & 0xFF]] += w;
        second[red[a >> 24] | green[b & 0xFF] | blue[(b >> 8) & 0xFF]] += w;
        first[red[(b >> 16) & 0xFF] | green[b >> 24] | blue[c & 0xFF]] += w;
        second[red[(c >> 8) & 0xFF] | green[(c >> 16) & 0xFF] | blue[c >> 24]] += w;
    }
    for (; x < to; ++x, p += 3) first[red[p[0]] | green[p[1]] | blue[p[2]]] += w;
}

// Three identity curves: each channel's code is its value's top four bits,
// taken from the words with shifts and masks.
void add_run_identity(const uint8_t* rgb_row, uint32_t from, uint32_t to, uint32_t w) {
    ReductionState& r = reduction_state();
    uint32_t* const first = reinterpret_cast<uint32_t*>(r.histogram);
    uint32_t* const second = r.partial;
    const uint8_t* p = rgb_row + 3 * static_cast<size_t>(from);
    uint32_t x = from;
    for (; x + 4 <= to; x += 4, p += 12) {
        const uint32_t a = load_le32(p), b = load_le32(p + 4), c = load_le32(p + 8);
        first[((a & 0xF0) << 4) | ((a >> 8) & 0xF0) | ((a >> 20) & 0x0F)] += w;
        second[((a >> 20) & 0xF00) | (b & 0xF0) | ((b >> 12) & 0x0F)] += w;
        first[((b >> 12) & 0xF00) | ((b >> 24) & 0xF0) | ((c >> 4) & 0x0F)] += w;
        second[((c >> 4) & 0xF00) | ((c >> 16) & 0xF0) | (c >> 28)] += w;
    }
    for (; x < to; ++x, p += 3) first[((p[0] & 0xF0u) << 4) | (p[1] & 0xF0u) | (p[2] >> 4)] += w;
}

// The code tables and the run function for the current curves.
void build_code_tables(ColourState& state) {
    const ChannelCurve* const curves = state.curves;
    HistogramCodes& codes = state.codes;
    bool identity = true;
    for (int v = 0; v < 256; ++v) {
        const uint8_t r = curves[0].curve4[v], g = curves[1].curve4[v], b = curves[2].curve4[v];
        codes.red[v] = static_cast<uint16_t>(r << 8);
        codes.green[v] = static_cast<uint16_t>(g << 4);
        codes.blue[v] = b;
        const uint8_t level = static_cast<uint8_t>(v >> 4);
        identity = identity && r == level && g == level && b == level;
    }
    codes.add_run = identity ? add_run_identity : add_run_curves;
}

// The weights of row y's runs.
RowWeights row_weights(uint32_t y) {
    const ColourState& state = colour_state();
    const AnalysisGeometry& g = state.geometry;
    const ReductionSettings& s = state.settings;
    const uint32_t t = g.strong_reversed ? g.strong_last - y : y;
    const bool central = g.strong_from <= t && t < g.strong_to;
    return {static_cast<uint32_t>(weight16(central ? s.weight_middle : s.weight_outer)),
            static_cast<uint32_t>(weight16(central ? s.weight_centre : s.weight_middle))};
}

// The running sums of the predictor, carried from run to run of a row.
struct RunningSums {
    uint8_t red = 0, green = 0, blue = 0;
};

// Counts `count` pixels from p with weight w, alternately into the histogram
// and its partial counts; under the predictor a pixel's values are the
// running sums.
template <bool Predictor>
void add_decoded_run(const uint8_t* p, uint32_t count, uint32_t w, RunningSums& sums) {
    ColourState& state = colour_state();
    const uint32_t* const red = state.decoded.red;
    const uint32_t* const green = state.decoded.green;
    const uint32_t* const blue = state.decoded.blue;
    ReductionState& st = state.reduction;
    uint32_t* const first = reinterpret_cast<uint32_t*>(st.histogram);
    uint32_t* const second = st.partial;
    uint8_t r = sums.red, g = sums.green, b = sums.blue;
    // The code of the pixel at q.
    auto code = [&](const uint8_t* q) {
        if constexpr (Predictor) {
            r = static_cast<uint8_t>(r + q[0]);
            g = static_cast<uint8_t>(g + q[1]);
            b = static_cast<uint8_t>(b + q[2]);
            return red[r] | green[g] | blue[b];
        } else {
            return red[q[0]] | green[q[1]] | blue[q[2]];
        }
    };
    if constexpr (Predictor) {
        for (; count >= 4; count -= 4, p += 12) {
            first[code(p)] += w;
            second[code(p + 3)] += w;
            first[code(p + 6)] += w;
            second[code(p + 9)] += w;
        }
    } else {
        // Four pixels read as three words, so that the loads are of the
        // tables and the counters.
        for (; count >= 4; count -= 4, p += 12) {
            const uint32_t x = load_le32(p), y = load_le32(p + 4), z = load_le32(p + 8);
            first[red[x & 0xFF] | green[(x >> 8) & 0xFF] | blue[(x >> 16) & 0xFF]] += w;
            second[red[x >> 24] | green[y & 0xFF] | blue[(y >> 8) & 0xFF]] += w;
            first[red[(y >> 16) & 0xFF] | green[y >> 24] | blue[z & 0xFF]] += w;
            second[red[(z >> 8) & 0xFF] | green[(z >> 16) & 0xFF] | blue[z >> 24]] += w;
        }
    }
    for (; count != 0; --count, p += 3) first[code(p)] += w;
    sums = {r, g, b};
}

// The row's three runs; of each, the pixels the row holds, then the black
// ones past its data in one addition (the counters wrap as 32-bit two's
// complement numbers would, so count x w is the same sum).
template <bool Predictor>
void add_decoded_row(const uint8_t* row, uint32_t pixels, RowWeights w) {
    ColourState& state = colour_state();
    const AnalysisGeometry& g = state.geometry;
    const uint32_t bounds[4] = {0, g.run_left, g.run_right, g.run_width};
    const uint32_t weights[3] = {w.side, w.centre, w.side};
    const uint32_t black = state.decoded.black;
    uint32_t* const histogram = reinterpret_cast<uint32_t*>(state.reduction.histogram);
    RunningSums sums;
    for (int k = 0; k < 3; ++k) {
        const uint32_t from = bounds[k], to = bounds[k + 1];
        const uint32_t held = std::min(to, pixels);
        if (from < held) add_decoded_run<Predictor>(row + 3 * size_t{from}, held - from, weights[k], sums);
        const uint32_t black_from = std::max(from, pixels);
        if (black_from < to) histogram[black] += weights[k] * (to - black_from);
    }
}

void write_repeated(FILE* stream, char c, uint16_t n) { console_write(stream, std::string(n, c)); }

}  // namespace

const ChannelCurve& channel_curve(int channel) {
    if (channel < 0 || channel > 2) channel = 0;
    return colour_state().curves[channel];
}

void set_analysis_geometry(uint16_t width, uint16_t height) {
    AnalysisGeometry& g = colour_state().geometry;
    g.width = width;
    g.height = height;
    g.left = g.width / 4;
    g.right = 3 * g.width / 4;
    g.upper = g.height / 4;
    g.lower = 3 * g.height / 4;
    g.run_left = g.left;
    g.run_right = g.right;
    g.run_width = g.width;
    g.strong_from = g.upper + 1;
    g.strong_to = g.lower;
    g.strong_reversed = false;
    g.strong_last = 0;
}

void set_oriented_analysis(uint16_t width, uint16_t length, uint16_t orientation) {
    const bool transposed = orientation >= 5 && orientation <= 8;
    if (transposed) {
        set_analysis_geometry(length, width);
    } else {
        set_analysis_geometry(width, length);
    }
    if (orientation < 2 || orientation > 8) return;
    AnalysisGeometry& g = colour_state().geometry;
    const uint32_t w = width, h = length;  // as stored
    g.run_width = w;
    g.strong_last = h - 1;
    if (!transposed) {
        // The columns may be mirrored (2, 3), the rows in reverse (3, 4).
        if (orientation == 2 || orientation == 3) {
            g.run_left = w - g.right;
            g.run_right = w - g.left;
        }
        g.strong_reversed = orientation == 3 || orientation == 4;
        return;
    }
    // Stored row y is the picture's column y (5, 8) or h - 1 - y (6, 7):
    // strong in the centre columns. Its pixel x is the picture's row x (5,
    // 6) or w - 1 - x (7, 8): the centre run holds the central rows.
    g.strong_from = g.left;
    g.strong_to = g.right;
    g.strong_reversed = orientation == 6 || orientation == 7;
    const uint32_t upper = g.upper, lower = g.lower;  // of the picture's w rows
    if (upper + 1 >= lower) {
        g.run_left = g.run_right = 0;  // no central row
    } else if (orientation == 5 || orientation == 6) {
        g.run_left = upper + 1;
        g.run_right = lower;
    } else {
        g.run_left = w - lower;
        g.run_right = w - 1 - upper;
    }
}

void build_channel_curves() {
    ColourState& state = colour_state();
    const ReductionSettings& s = state.settings;
    build_curve(s.curve_red, state.curves[0]);
    build_curve(s.curve_green, state.curves[1]);
    build_curve(s.curve_blue, state.curves[2]);
    build_code_tables(state);
    ReductionState& r = state.reduction;
    for (int32_t& counter : r.histogram) counter = 0;
    for (uint32_t& counter : r.partial) counter = 0;
}

void histogram_finish() {
    ReductionState& r = reduction_state();
    for (int c = 0; c < HISTOGRAM_SIZE; ++c) {
        // Counters wrap as 32-bit two's complement numbers would.
        const uint32_t sum = static_cast<uint32_t>(r.histogram[c]) + r.partial[c];
        r.histogram[c] = static_cast<int32_t>(sum);
        r.partial[c] = 0;
    }
}

void histogram_add_row(uint16_t y, const uint8_t* rgb_row) {
    const ColourState& state = colour_state();
    const AnalysisGeometry& g = state.geometry;
    const RowWeights w = row_weights(y);
    const HistogramRun add_run = state.codes.add_run;
    add_run(rgb_row, 0, g.run_left, w.side);
    add_run(rgb_row, g.run_left, g.run_right, w.centre);
    add_run(rgb_row, g.run_right, g.run_width, w.side);
}

bool prepare_decoded_count(const TiffFile& file, RowConverter convert) {
    ColourState& state = colour_state();
    DecodedCodes& decoded = state.decoded;
    const ChannelCurve* const curves = state.curves;
    PlainRgb8Form form;
    decoded.add_row = nullptr;
    if (!plain_rgb8_form(file, convert, form)) return false;
    for (int v = 0; v < 256; ++v) {
        decoded.red[v] = uint32_t{curves[0].curve4[form.channel[0][v]]} << 8;
        decoded.green[v] = uint32_t{curves[1].curve4[form.channel[1][v]]} << 4;
        decoded.blue[v] = curves[2].curve4[form.channel[2][v]];
    }
    decoded.black = state.codes.red[0] | state.codes.green[0] | state.codes.blue[0];
    decoded.add_row = form.predictor ? add_decoded_row<true> : add_decoded_row<false>;
    return true;
}

void histogram_add_decoded_row(const TiffFile& file, uint16_t y, const uint8_t* row) {
    colour_state().decoded.add_row(row, plain_rgb8_pixels(file), row_weights(y));
}

int16_t prescan_image(const char* file_name) {
    RowReader reader;
    if (!open_row_reader(reader, file_name)) {
        if (kit_open_error() == 0 || kit_open_found_no_file()) console_write(stdout, MSG_PRESCAN_OPEN_FAILED);
        if (kit_open_found_no_file())
            console_print(stdout, "%s: %s\n", file_name, std::strerror(kit_open_error()));
        return -1;
    }
    // The direct-index flags stay 0, as the open left them.
    const int16_t image_class = classify_row_reader(reader, 0);
    if (image_class == -1) return -1;
    // Bilevel and grey images are drawn without a palette.
    if (image_class >= CLASS_B && image_class <= CLASS_G8) return 0;
    if (prepare_row_reader(reader) == -1) return -1;
    TiffFile& file = *reader.file;
    int16_t result = 0;
    if (build_gamma_arrays(file, PRESCAN_GAMMA) == -1) {
        result = -1;
    } else if (!allocate_candidate_list()) {
        kit_report(MSG_NO_INTERNAL_BUFFER);
        result = -1;
    }
    // The range of floating-point samples, found once here and kept for the
    // display pass.
    if (result == 0 && find_sample_range(reader) == -1) result = -1;

    if (result == 0) {
        set_oriented_analysis(file.image_width, file.image_length, get_orientation(file));
        build_channel_curves();
        const bool decoded_count = prepare_decoded_count(file, reader.convert);

        console_write(stdout, MSG_PRESCAN);
        fflush(stdout);
        const uint16_t height = file.image_length;
        const uint16_t dots = static_cast<uint16_t>(trunc16(height + 15u) / 16);
        write_repeated(stderr, '.', dots);
        write_repeated(stderr, '\b', dots);

        uint32_t rows = 0;
        for (NextRow next = next_row(reader); next != NextRow::end; next = next_row(reader)) {
            if (next == NextRow::failed) {
                result = -1;
                break;
            }
            const uint16_t y = static_cast<uint16_t>(reader.y);
            if (y % 16 == 0) {
                console_write(stderr, " ");
                report_progress(ProgressStage::prescan, y, height);
            }
            if (decoded_count) {
                const uint8_t* row = decoded_row(reader);
                if (row == nullptr) {
                    result = -1;
                    break;
                }
                histogram_add_decoded_row(file, y, row);
            } else {
                const uint8_t* rgb = rgb_row(reader);
                if (rgb == nullptr) {
                    result = -1;
                    break;
                }
                histogram_add_row(y, rgb);
            }
            rows = reader.y + 1;
        }
        report_progress(ProgressStage::prescan, rows, height);
        histogram_finish();
        // No closing marks: the colour compression's progress line follows.
        fflush(stderr);

        if (result == 0) result = build_reduction_palette();
    }
    release_candidate_list();
    return result;
}
