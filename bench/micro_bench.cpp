// Micro-benchmarks of the hot paths: the strip decoders (MB/s of decoded
// output), every row converter, the accumulation row and the three
// renderers (ns per source pixel). Inputs are made in memory and written
// to a private temporary directory for the kit to open.
//
//   build/bench/kestrel_micro [--benchmark_filter=REGEX]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/micro_inputs.hpp"
#include "colour/colour.hpp"
#include "colour/colour_state.hpp"
#include "display/display.hpp"
#include "display/display_state.hpp"
#include "kit/codec/codec.hpp"
#include "kit/kit_state.hpp"
#include "kit/strip_layer.hpp"
#include "kit/tiff.hpp"

namespace {

// A directory of its own under TMPDIR (or /tmp), removed at exit.
char g_work_dir[4096];

void remove_work_dir() {
    const std::string command = std::string("rm -rf '") + g_work_dir + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", g_work_dir);
}

const char* work_dir() {
    if (g_work_dir[0] == '\0') {
        const char* base = std::getenv("TMPDIR");
        std::snprintf(g_work_dir, sizeof g_work_dir, "%s/kestrel-micro.XXXXXX",
                      base != nullptr ? base : "/tmp");
        if (mkdtemp(g_work_dir) == nullptr) std::abort();
        std::atexit(remove_work_dir);
    }
    return g_work_dir;
}

std::string write_input(const std::string& name, const TiffRecipe& recipe) {
    const std::string path = std::string(work_dir()) + "/" + name;
    if (!write_tiff(path, recipe)) std::abort();
    return path;
}

void quiet(const char*) {}

// Counters: decoded megabytes per second, or nanoseconds per pixel.
void bytes_out(benchmark::State& state, size_t per_iteration) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * per_iteration));
}
void ns_per_pixel(benchmark::State& state, size_t per_iteration) {
    state.counters["per_px"] =
        benchmark::Counter(static_cast<double>(per_iteration),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---------------------------------------------------------------------------
// Decoders, memory sink: one strip of at most ALLOC_LIMIT bytes decoded again
// and again, the way load_strip runs a decoder.

struct DecoderRun {
    TiffFile file;
    std::vector<uint8_t> stored;
    std::vector<uint8_t> image;

    DecoderRun(uint32_t width, uint32_t rows, uint32_t row_bytes, uint16_t image_class,
               std::vector<uint8_t> input)
        : stored(std::move(input)), image(size_t{row_bytes} * rows) {
        reset_kit_state();
        file.image_width = static_cast<uint16_t>(width);
        file.image_length = static_cast<uint16_t>(rows);
        file.rows_per_strip = rows;
        file.image_class = image_class;
        file.fill_order = 1;
        file.strips = std::make_unique<StripState>();
        file.strips->bytes_per_row = row_bytes;
        file.strips->bytes_per_pixel = 1;
    }
    // The record load_strip fills, the strip layer's own: the stored bytes
    // as the source, the image as the memory sink.
    StripIo& io = strip_layer().io;
    void start() {
        io = StripIo{};
        io.in_cursor = stored.data();
        io.in_end = stored.data() + stored.size();
        set_memory_sink(io, image.data(), image.size());
        io.shape = strip_shape(file);
        io.fill[0] = bilevel_fill().white;
        io.fill[1] = bilevel_fill().black;
        io.strip_rows = file.rows_per_strip;
    }
};

void BM_DecodeLzw(benchmark::State& state) {
    const uint32_t width = 1000, rows = 21, samples = 3;  // 63000 bytes
    const std::vector<uint8_t> pixels = photo_pixels(width, rows, samples, 1);
    DecoderRun run(width, rows, width * samples, CLASS_R,
                   lzw_encode(difference_rows(pixels, width, samples)));
    if (lzw_alloc_table() != 0) std::abort();
    for (auto _ : state) {
        run.start();
        if (lzw_decode_strip(run.io, static_cast<uint32_t>(run.stored.size())) != 0)
            state.SkipWithError("LZW failed");
        benchmark::DoNotOptimize(run.image.data());
    }
    bytes_out(state, run.image.size());
}
BENCHMARK(BM_DecodeLzw);

void BM_DecodePackBits(benchmark::State& state) {
    const uint32_t width = 1000, rows = 21, samples = 3;
    const std::vector<uint8_t> pixels = photo_pixels(width, rows, samples, 2);
    DecoderRun run(width, rows, width * samples, CLASS_R, packbits_encode(pixels, width * samples));
    const uint32_t count = static_cast<uint32_t>(run.stored.size());
    for (auto _ : state) {
        run.start();
        decode_packbits(run.io, count);
        benchmark::DoNotOptimize(run.image.data());
    }
    bytes_out(state, run.image.size());
}
BENCHMARK(BM_DecodePackBits);

void BM_DecodeCopy(benchmark::State& state) {
    const uint32_t width = 1000, rows = 21, samples = 3;
    DecoderRun run(width, rows, width * samples, CLASS_R, photo_pixels(width, rows, samples, 3));
    const uint32_t count = static_cast<uint32_t>(run.stored.size());
    for (auto _ : state) {
        run.start();
        copy_strip(run.io, count);
        benchmark::DoNotOptimize(run.image.data());
    }
    bytes_out(state, run.image.size());
}
BENCHMARK(BM_DecodeCopy);

// A fax page's rows, 1728 pixels wide, 300 rows a strip (64800 bytes).
void decode_fax(benchmark::State& state, bool g3) {
    const uint32_t width = 1728, rows = 300;
    std::vector<std::vector<uint32_t>> runs;
    for (uint32_t y = 0; y < rows; ++y) runs.push_back(fax_row_runs(width, y, 4));
    DecoderRun run(width, rows, width / 8, CLASS_B, t4_encode(runs, g3));
    run.file.compression = g3 ? 3 : 2;
    if (build_huffman_tables(false) != 0) std::abort();
    const uint32_t count = static_cast<uint32_t>(run.stored.size());
    for (auto _ : state) {
        run.start();
        const int16_t r = g3 ? decode_g3_strip(run.io, count) : decode_mh_strip(run.io, count);
        if (r != 0) state.SkipWithError("CCITT failed");
        benchmark::DoNotOptimize(run.image.data());
    }
    bytes_out(state, run.image.size());
}
void BM_DecodeG3(benchmark::State& state) { decode_fax(state, true); }
void BM_DecodeMh(benchmark::State& state) { decode_fax(state, false); }
BENCHMARK(BM_DecodeG3);
BENCHMARK(BM_DecodeMh);

// The same page as Group 4, each row coded against the one above; it must
// decode to the rows of the one-dimensional coding.
void BM_DecodeG4(benchmark::State& state) {
    const uint32_t width = 1728, rows = 300;
    std::vector<std::vector<uint32_t>> runs;
    for (uint32_t y = 0; y < rows; ++y) runs.push_back(fax_row_runs(width, y, 4));
    std::vector<uint8_t> expected;
    {
        DecoderRun g3(width, rows, width / 8, CLASS_B, t4_encode(runs, true));
        g3.file.compression = 3;
        if (build_huffman_tables(false) != 0) std::abort();
        // The one-dimensional rows in the bytes of a WhiteIsZero page, as
        // build_bilevel_arrays sets them, which the two-dimensional rows
        // always have (a new record has no fill of its own).
        bilevel_fill() = BilevelFill{0x00, 0xFF};
        g3.start();
        if (decode_g3_strip(g3.io, static_cast<uint32_t>(g3.stored.size())) != 0) std::abort();
        expected = g3.image;
    }
    DecoderRun run(width, rows, width / 8, CLASS_B, t6_encode(runs, width));
    run.file.compression = 4;
    if (build_huffman_tables(false) != 0) std::abort();
    const uint32_t count = static_cast<uint32_t>(run.stored.size());
    run.start();
    if (decode_g4_strip(run.io, count) != 0 || run.image != expected) {
        state.SkipWithError("Group 4 rows differ from the one-dimensional ones");
        return;
    }
    for (auto _ : state) {
        run.start();
        if (decode_g4_strip(run.io, count) != 0) state.SkipWithError("CCITT failed");
        benchmark::DoNotOptimize(run.image.data());
    }
    bytes_out(state, run.image.size());
}
BENCHMARK(BM_DecodeG4);

// Strips larger than ALLOC_LIMIT: load_strip into the temporary file and
// every row fetched back, as the pipeline reads an image.
void strips_through_file(benchmark::State& state, uint32_t compression) {
    const uint32_t width = 6000, rows = 64, samples = 3;
    const std::vector<uint8_t> pixels = photo_pixels(width, rows, samples, 5);
    TiffRecipe recipe;
    recipe.width = width;
    recipe.height = rows;
    recipe.samples = samples;
    recipe.rows_per_strip = rows;
    recipe.compression = compression;
    if (compression == 5) {
        recipe.predictor = 2;
        recipe.strips.push_back(lzw_encode(difference_rows(pixels, width, samples)));
    } else if (compression == 32773) {
        recipe.strips.push_back(packbits_encode(pixels, width * samples));
    } else {
        recipe.strips.push_back(pixels);
        recipe.strips.push_back(pixels);  // two strips: not read directly
        recipe.height = 2 * rows;
    }
    const std::string path = write_input("strips-" + std::to_string(compression) + ".tif", recipe);
    setenv("TIFF_TEMP", work_dir(), 1);
    set_error_handler(quiet);
    TiffFile* file = open_tiff(path.c_str(), OPEN_READ);
    if (file == nullptr || classify_image(*file, 1) == -1 || setup_strips(*file) == -1) std::abort();
    uint8_t* image = setup_strip_buffers(*file);
    if (image != nullptr) std::abort();  // temporary-file mode expected
    for (auto _ : state) {
        if (load_strip(*file, 0, image) != 0) state.SkipWithError("load failed");
        for (uint32_t j = 0; j < rows; ++j)
            benchmark::DoNotOptimize(fetch_row(*file, static_cast<uint16_t>(j), image));
    }
    release_strip_buffers(image);
    close_tiff(file);
    bytes_out(state, size_t{width} * rows * samples);
}
void BM_StripFileCopy(benchmark::State& state) { strips_through_file(state, 1); }
void BM_StripFileLzw(benchmark::State& state) { strips_through_file(state, 5); }
void BM_StripFilePackBits(benchmark::State& state) { strips_through_file(state, 32773); }
BENCHMARK(BM_StripFileCopy);
BENCHMARK(BM_StripFileLzw);
BENCHMARK(BM_StripFilePackBits);

// ---------------------------------------------------------------------------
// Row converters: one decoded row of 6000 pixels to RGB.

struct ConverterCase {
    const char* name;
    uint32_t samples, bits, photometric, predictor, extra;
};

void BM_Convert(benchmark::State& state, ConverterCase c) {
    const uint32_t width = 6000, rows = 4;
    // Enough bytes for every layout (4-bit RGB takes two bytes a pixel).
    const uint32_t row_bytes = width * c.samples * (c.bits + 7) / 8;
    TiffRecipe recipe;
    recipe.width = width;
    recipe.height = rows;
    recipe.samples = c.samples;
    recipe.bits = c.bits;
    recipe.photometric = c.photometric;
    recipe.predictor = c.predictor;
    recipe.extra_samples = c.extra;
    recipe.rows_per_strip = 1;
    const std::vector<uint8_t> row = photo_pixels(row_bytes, 1, 1, 6);
    for (uint32_t y = 0; y < rows; ++y) recipe.strips.push_back(row);
    const std::string path = write_input(std::string("convert-") + c.name + ".tif", recipe);
    set_error_handler(quiet);
    TiffFile* file = open_tiff(path.c_str(), OPEN_READ);
    if (file == nullptr || classify_image(*file, 1) == -1) std::abort();
    set_direct_index_flags(0);
    const RowConverter convert = select_row_converter(*file);
    if (convert == nullptr || setup_strips(*file) == -1 || build_gamma_arrays(*file, 2.2) == -1) std::abort();
    std::vector<uint8_t> rgb(size_t{width} * 3);
    for (auto _ : state) {
        convert(*file, row.data(), rgb.data());
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    }
    close_tiff(file);
    ns_per_pixel(state, width);
}
BENCHMARK_CAPTURE(BM_Convert, rgb8, ConverterCase{"rgb8", 3, 8, 2, 1, 0});
BENCHMARK_CAPTURE(BM_Convert, rgb8_predictor, ConverterCase{"rgb8p", 3, 8, 2, 2, 0});
BENCHMARK_CAPTURE(BM_Convert, rgba8, ConverterCase{"rgba8", 4, 8, 2, 1, 2});
BENCHMARK_CAPTURE(BM_Convert, rgb4, ConverterCase{"rgb4", 3, 4, 2, 1, 0});
BENCHMARK_CAPTURE(BM_Convert, grey8, ConverterCase{"grey8", 1, 8, 1, 1, 0});
BENCHMARK_CAPTURE(BM_Convert, grey8_predictor, ConverterCase{"grey8p", 1, 8, 1, 2, 0});
BENCHMARK_CAPTURE(BM_Convert, grey4, ConverterCase{"grey4", 1, 4, 1, 1, 0});
BENCHMARK_CAPTURE(BM_Convert, grey2, ConverterCase{"grey2", 1, 2, 1, 1, 0});
BENCHMARK_CAPTURE(BM_Convert, bilevel, ConverterCase{"bilevel", 1, 1, 0, 1, 0});
BENCHMARK_CAPTURE(BM_Convert, palette8, ConverterCase{"palette8", 1, 8, 3, 1, 0});
BENCHMARK_CAPTURE(BM_Convert, palette4, ConverterCase{"palette4", 1, 4, 3, 1, 0});
BENCHMARK_CAPTURE(BM_Convert, palette1, ConverterCase{"palette1", 1, 1, 3, 1, 0});
BENCHMARK_CAPTURE(BM_Convert, cmyk8, ConverterCase{"cmyk8", 4, 8, 5, 1, 0});

// ---------------------------------------------------------------------------
// The accumulation row and the renderers, on a 6000 x 4000 picture placed in
// 640 x 400: every source row summed, every tenth one completing a screen row.

struct Picture {
    TiffFile* file = nullptr;
    std::vector<uint8_t> rgb;
    uint32_t width, height;

    Picture(BeginOp begin, RowOp row, EndOp end, uint32_t w = 6000, uint32_t h = 4000) : width(w), height(h) {
        TiffRecipe recipe;
        recipe.width = width;
        recipe.height = height;
        recipe.samples = 3;
        recipe.rows_per_strip = height;
        recipe.strips.push_back(std::vector<uint8_t>(16, 0));
        const std::string path = write_input("picture.tif", recipe);
        set_error_handler(quiet);
        file = open_tiff(path.c_str(), OPEN_READ);
        if (file == nullptr || classify_image(*file, 1) == -1) std::abort();
        if (drivers_init(begin, row, end) != 0) std::abort();
        if (begin() != 0 || compute_geometry(*file) != 0) std::abort();
        rgb = photo_pixels(width, 1, 3, 7);
    }
    ~Picture() {
        drivers_release();
        close_tiff(file);
    }
};

// As the renderers sum: every source row into the column sums, folded into
// the cells when a screen row is complete.
void BM_AccumulateRow(benchmark::State& state) {
    Picture p(one_pass_begin, one_pass_row, display_end);
    uint32_t n = 0;
    for (auto _ : state) {
        add_row_to_column_sums(static_cast<uint16_t>(p.width), p.rgb.data());
        if (++n == 10) {
            fold_column_sums();
            clear_accum_row();  // as a completed screen row does
            n = 0;
        }
        benchmark::ClobberMemory();
    }
    ns_per_pixel(state, p.width);
}
BENCHMARK(BM_AccumulateRow);

void render(benchmark::State& state, BeginOp begin, RowOp row, EndOp end, uint32_t width = 6000,
            uint32_t height = 4000) {
    Picture p(begin, row, end, width, height);
    uint32_t y = 0;
    for (auto _ : state) {
        row(static_cast<uint16_t>(y), static_cast<uint16_t>(p.width), p.rgb.data());
        if (++y == p.height) y = 0;
        benchmark::ClobberMemory();
    }
    ns_per_pixel(state, p.width);
}
// The pre-scan's histogram: one 6000-pixel row of the picture's centre band,
// with the identity curves (the default) and with computed ones.
void histogram_row(benchmark::State& state, int16_t curve) {
    reset_colour_state();
    reduction_settings().curve_red = curve;
    set_analysis_geometry(6000, 4000);
    build_channel_curves();
    const std::vector<uint8_t> rgb = photo_pixels(6000, 1, 3, 7);
    for (auto _ : state) {
        histogram_add_row(2000, rgb.data());
        benchmark::ClobberMemory();
    }
    reset_colour_state();
    ns_per_pixel(state, 6000);
}
void BM_HistogramRow(benchmark::State& state) { histogram_row(state, 100); }
void BM_HistogramRowCurves(benchmark::State& state) { histogram_row(state, 60); }
BENCHMARK(BM_HistogramRow);
BENCHMARK(BM_HistogramRowCurves);

void BM_RenderGrey(benchmark::State& state) { render(state, grey_begin, grey_row, display_end); }
void BM_RenderOnePass(benchmark::State& state) { render(state, one_pass_begin, one_pass_row, display_end); }
// The two-pass renderer on a width x height picture.
void two_pass(benchmark::State& state, uint32_t width, uint32_t height) {
    // The palette of a small picture of the same kind, from the pre-scan.
    TiffRecipe recipe;
    recipe.width = 600;
    recipe.height = 400;
    recipe.samples = 3;
    recipe.rows_per_strip = 16;
    const std::vector<uint8_t> pixels = photo_pixels(600, 400, 3, 7);
    for (uint32_t y = 0; y < 400; y += 16)
        recipe.strips.emplace_back(pixels.begin() + y * 1800, pixels.begin() + (y + 16) * 1800);
    const std::string path = write_input("prescan.tif", recipe);
    set_error_handler(quiet);
    // Once: the benchmark calls this function again and again. The pre-scan
    // prints its progress; a line end keeps the table's lines whole.
    static const int16_t palette = [&] {
        const int16_t result = prescan_image(path.c_str());
        std::fputc('\n', stdout);
        return result;
    }();
    if (palette != 0) {
        state.SkipWithError("pre-scan failed");
        return;
    }
    render(state, two_pass_begin, two_pass_row, two_pass_end, width, height);
}
void BM_RenderTwoPass(benchmark::State& state) { two_pass(state, 6000, 4000); }
// 640 x 400 pixels, one source pixel a screen pixel: every source row
// completes a screen row, so the shading shows beside the accumulation.
void BM_RenderOnePassScreen(benchmark::State& state) {
    render(state, one_pass_begin, one_pass_row, display_end, 640, 400);
}
void BM_RenderTwoPassScreen(benchmark::State& state) { two_pass(state, 640, 400); }
BENCHMARK(BM_RenderGrey);
BENCHMARK(BM_RenderOnePass);
BENCHMARK(BM_RenderTwoPass);
BENCHMARK(BM_RenderOnePassScreen);
BENCHMARK(BM_RenderTwoPassScreen);

}  // namespace

BENCHMARK_MAIN();
