// The pre-scan: the first pass of the two-pass mode. Every row of the image
// is converted to RGB, mapped through the three correction curves to a
// 12-bit colour code (red in the top four bits) and counted with the weight
// of its region: the centre of the picture counts most, its corners least.
// The palette construction then works on the histogram.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "colour/colour.hpp"
#include "colour/reduction_state.hpp"
#include "kit/alloc.hpp"
#include "kit/codec/codec.hpp"
#include "kit/console.hpp"
#include "kit/progress.hpp"
#include "kit/messages.hpp"
#include "kit/tiff.hpp"

namespace {

constexpr const char MSG_PRESCAN_OPEN_FAILED[] = "指定されたﾌｧｲﾙが見付からないか、TIFFﾌｧｲﾙではありません\n";
constexpr const char MSG_PRESCAN[] = "pre-scan ";
constexpr double PRESCAN_GAMMA = 2.2;
constexpr int16_t IDENTITY_CURVE = 100;

ChannelCurve g_curves[3];
ReductionState g_reduction;

// The analysis geometry as unsigned image sizes, for the row arithmetic.
struct Geometry {
    uint32_t width = 0, height = 0;
    uint32_t left = 0, right = 0;  // W/4 and 3W/4
    uint32_t upper = 0, lower = 0;  // H/4 and 3H/4
};
Geometry g_geometry;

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
        const float f = static_cast<float>(1.0 / (1.0 - (1.0 - 1.0 / static_cast<double>(x)) * static_cast<double>(b)));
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

void write_repeated(FILE* stream, char c, uint16_t n) { console_write(stream, std::string(n, c)); }

}  // namespace

const ChannelCurve& channel_curve(int channel) {
    if (channel < 0 || channel > 2) channel = 0;
    return g_curves[channel];
}

ReductionState& reduction_state() { return g_reduction; }

void set_analysis_geometry(uint16_t width, uint16_t height) {
    Geometry& g = g_geometry;
    g.width = width;
    g.height = height;
    g.left = g.width / 4;
    g.right = 3 * g.width / 4;
    g.upper = g.height / 4;
    g.lower = 3 * g.height / 4;

    // The shared fields and settings are 16-bit signed, as the palette
    // construction and the configuration file have them.
    auto s16 = [](uint32_t v) { return static_cast<int16_t>(trunc16(v)); };
    ReductionState& st = reduction_state();
    st.width = s16(g.width);
    st.height = s16(g.height);
    st.left = s16(g.left);
    st.right = s16(g.right);
    st.upper = s16(g.upper);
    st.lower = s16(g.lower);
    ReductionSettings& s = reduction_settings();
    s.analysis_width = st.width;
    s.analysis_height = st.height;
    s.left_bound = st.left;
    s.right_bound = st.right;
    s.upper_bound = st.upper;
    s.lower_bound = st.lower;
}

void build_channel_curves() {
    const ReductionSettings& s = reduction_settings();
    build_curve(s.curve_red, g_curves[0]);
    build_curve(s.curve_green, g_curves[1]);
    build_curve(s.curve_blue, g_curves[2]);
    ReductionState& r = reduction_state();
    for (int32_t& counter : r.histogram) counter = 0;
    for (auto& partial : r.partial)
        for (uint32_t& counter : partial) counter = 0;
}

void histogram_finish() {
    ReductionState& r = reduction_state();
    for (int c = 0; c < HISTOGRAM_SIZE; ++c) {
        // Counters wrap as 32-bit two's complement numbers would.
        const uint32_t sum = static_cast<uint32_t>(r.histogram[c]) + r.partial[0][c] + r.partial[1][c] + r.partial[2][c];
        r.histogram[c] = static_cast<int32_t>(sum);
        r.partial[0][c] = r.partial[1][c] = r.partial[2][c] = 0;
    }
}

void histogram_add_row(uint16_t y, const uint8_t* rgb_row) {
    const Geometry& g = g_geometry;
    const ReductionSettings& s = reduction_settings();
    const bool central = g.upper < y && y < g.lower;
    const int32_t side = weight16(central ? s.weight_middle : s.weight_outer);
    const int32_t centre = weight16(central ? s.weight_centre : s.weight_middle);

    // Each channel's 4-bit level already in its place in the colour code.
    uint16_t red[256], green[256], blue[256];
    for (int v = 0; v < 256; ++v) {
        red[v] = static_cast<uint16_t>(g_curves[0].curve4[v] << 8);
        green[v] = static_cast<uint16_t>(g_curves[1].curve4[v] << 4);
        blue[v] = g_curves[2].curve4[v];
    }
    ReductionState& r = reduction_state();
    uint32_t* const first = reinterpret_cast<uint32_t*>(r.histogram);
    uint32_t* const second = r.partial[0];
    uint32_t* const third = r.partial[1];
    uint32_t* const fourth = r.partial[2];
    // Four pixels at a time, each of the four into its own counters (summed
    // by histogram_finish); the counters wrap as 32-bit two's complement
    // numbers would.
    auto add_run = [&](uint32_t from, uint32_t to, int32_t weight) {
        const uint32_t w = static_cast<uint32_t>(weight);
        const uint8_t* p = rgb_row + 3 * static_cast<size_t>(from);
        uint32_t x = from;
        for (; x + 4 <= to; x += 4, p += 12) {
            first[red[p[0]] | green[p[1]] | blue[p[2]]] += w;
            second[red[p[3]] | green[p[4]] | blue[p[5]]] += w;
            third[red[p[6]] | green[p[7]] | blue[p[8]]] += w;
            fourth[red[p[9]] | green[p[10]] | blue[p[11]]] += w;
        }
        for (; x < to; ++x, p += 3) first[red[p[0]] | green[p[1]] | blue[p[2]]] += w;
    };
    add_run(0, g.left, side);
    add_run(g.left, g.right, centre);
    add_run(g.right, g.width, side);
}

int16_t prescan_image(const char* file_name) {
    TiffFile* file = open_tiff(file_name, OPEN_READ);
    if (!file) {
        if (kit_open_error() == 0 || kit_open_found_no_file()) console_write(stdout, MSG_PRESCAN_OPEN_FAILED);
        if (kit_open_found_no_file()) console_print(stdout, "%s: %s\n", file_name, std::strerror(kit_open_error()));
        return -1;
    }
    const int16_t image_class = classify_image(*file, 1);
    if (image_class == -1) {
        close_tiff(file);
        return -1;
    }
    // Bilevel and grey images are drawn without a palette.
    if (image_class >= CLASS_B && image_class <= CLASS_G8) {
        close_tiff(file);
        return 0;
    }
    set_direct_index_flags(0);
    const RowConverter convert = select_row_converter(*file);
    if (!convert) kit_report(MSG_FORM_UNSUPPORTED);
    if (!convert || setup_strips(*file) == -1) {
        close_tiff(file);
        return -1;
    }
    uint8_t* strip_image = setup_strip_buffers(*file);
    uint8_t* rgb_row = alloc_rgb_row(*file);
    // A row of RGB wider than the kit's buffers hold (or no memory for it)
    // is said, not passed over in silence.
    if (!rgb_row) kit_report(MSG_NO_INTERNAL_BUFFER);
    int16_t result = 0;
    if (!rgb_row || build_gamma_arrays(*file, PRESCAN_GAMMA) == -1) {
        result = -1;
    } else if (!allocate_candidate_list()) {
        kit_report(MSG_NO_INTERNAL_BUFFER);
        result = -1;
    }
    // The range of floating-point samples, found once here and kept for the
    // display pass.
    if (result == 0 && find_sample_range(*file, strip_image) == -1) result = -1;

    if (result == 0) {
        set_analysis_geometry(file->image_width, file->image_length);
        build_channel_curves();

        console_write(stdout, MSG_PRESCAN);
        fflush(stdout);
        const uint16_t height = file->image_length;
        const uint16_t dots = static_cast<uint16_t>(trunc16(height + 15u) / 16);
        write_repeated(stderr, '.', dots);
        write_repeated(stderr, '\b', dots);

        uint32_t rows_per_strip = file->rows_per_strip;
        if (rows_per_strip > height) rows_per_strip = height;
        uint32_t y = 0;
        for (uint16_t s = 0; s < file->strips_per_image && y < height && result == 0; ++s) {
            if (load_strip(*file, s, strip_image) == -1) {
                result = -1;
                break;
            }
            for (uint32_t j = 0; j < rows_per_strip && y < height; ++j, ++y) {
                if (y % 16 == 0) {
                    console_write(stderr, " ");
                    report_progress(ProgressStage::prescan, y, height);
                }
                const uint8_t* row = fetch_row(*file, static_cast<uint16_t>(j), strip_image);
                if (!row) {
                    kit_report(MSG_FILE_STRUCTURE);
                    result = -1;
                    break;
                }
                convert(*file, row, rgb_row);
                histogram_add_row(static_cast<uint16_t>(y), rgb_row);
            }
        }
        report_progress(ProgressStage::prescan, y, height);
        histogram_finish();
        // No closing marks: the colour compression's progress line follows.
        fflush(stderr);

        if (result == 0) result = build_reduction_palette();
    }
    release_candidate_list();
    free_rgb_row(rgb_row);
    release_strip_buffers(strip_image);
    close_tiff(file);
    return result;
}
