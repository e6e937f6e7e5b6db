// The PNG writer of the module kestrel-png.so: a 4-bit palette PNG,
// compressed with run-length matching only (the screen is runs of few
// colours, and a full search costs ten times as long for little gain).
#include <errno.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "display/monitor/png_module.hpp"

namespace {

// What libpng's error callback leaves for the caller; the first reason wins.
struct PngFailure {
    char reason[256] = {};
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    if (failure && failure->reason[0] == '\0') {
        // A failed fwrite leaves errno, which says more than "Write Error".
        const char* why = errno != 0 ? strerror(errno) : message;
        snprintf(failure->reason, sizeof failure->reason, "%s", why);
    }
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Runs libpng over the prepared rows; no object with a destructor lives
// between the setjmp and a longjmp.
bool encode(FILE* file, int width, int height, png_bytep* rows, const png_color* palette, int colours,
            PngFailure& failure) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_png_error, on_png_warning);
    if (!png) {
        snprintf(failure.reason, sizeof failure.reason, "%s", strerror(ENOMEM));
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        snprintf(failure.reason, sizeof failure.reason, "%s", strerror(ENOMEM));
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 4,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette, colours);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

int write_png(const char* path, int width, int height, const uint8_t* packed, const uint8_t* triples,
              int colours, char* reason, size_t reason_size) {
    png_color palette[16];
    if (colours < 1 || colours > 16 || width < 1 || height < 1) {
        snprintf(reason, reason_size, "%s", strerror(EINVAL));
        return -1;
    }
    for (int i = 0; i < colours; ++i) palette[i] = {triples[3 * i], triples[3 * i + 1], triples[3 * i + 2]};
    const size_t row_bytes = (static_cast<size_t>(width) + 1) / 2;
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = const_cast<png_bytep>(packed + y * row_bytes);

    FILE* file = fopen(path, "wb");
    if (!file) {
        snprintf(reason, reason_size, "%s", strerror(errno));
        return -1;
    }
    PngFailure failure;
    errno = 0;
    bool ok = encode(file, width, height, rows.data(), palette, colours, failure);
    if (ok && fflush(file) != 0) {
        ok = false;
        snprintf(failure.reason, sizeof failure.reason, "%s", strerror(errno));
    }
    // Only a regular file that we have just filled is removed after a failure.
    struct stat st {};
    const bool regular = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
    if (fclose(file) != 0 && ok) {
        ok = false;
        snprintf(failure.reason, sizeof failure.reason, "%s", strerror(errno));
    }
    if (!ok) {
        snprintf(reason, reason_size, "%s", failure.reason[0] != '\0' ? failure.reason : "write failed");
        if (regular) unlink(path);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const PngModule* kestrel_png_module() {
    static constexpr PngModule module{PNG_MODULE_VERSION, write_png};
    return &module;
}
