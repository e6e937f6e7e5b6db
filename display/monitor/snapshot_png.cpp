// The screen as a PNG file: 640 x 400, 8-bit RGB, each pixel the colour of
// its palette index with components v x 17.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "display/monitor/monitor.hpp"

#ifdef KESTREL_HAVE_PNG
#include <png.h>

namespace {

// What libpng's error callback leaves for the caller; the first reason wins.
struct PngFailure {
    char reason[256] = {};
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message)
{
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
bool encode(FILE* file, png_bytep* rows, PngFailure& failure)
{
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
    png_set_IHDR(png, info, SCREEN_WIDTH, SCREEN_HEIGHT, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

int write_snapshot_png(const char* path, const Pc98Screen& screen, std::string& error)
{
    uint8_t colours[16][3];
    for (int i = 0; i < 16; ++i) {
        colours[i][0] = static_cast<uint8_t>((screen.hardware_palette[i].red & 0x0F) * 17);
        colours[i][1] = static_cast<uint8_t>((screen.hardware_palette[i].green & 0x0F) * 17);
        colours[i][2] = static_cast<uint8_t>((screen.hardware_palette[i].blue & 0x0F) * 17);
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(SCREEN_WIDTH) * SCREEN_HEIGHT * 3);
    std::vector<png_bytep> rows(SCREEN_HEIGHT);
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        uint8_t* out = &pixels[static_cast<size_t>(y) * SCREEN_WIDTH * 3];
        rows[static_cast<size_t>(y)] = out;
        const uint8_t* p0 = &screen.planes[0][y * (SCREEN_WIDTH / 8)];
        const uint8_t* p1 = &screen.planes[1][y * (SCREEN_WIDTH / 8)];
        const uint8_t* p2 = &screen.planes[2][y * (SCREEN_WIDTH / 8)];
        const uint8_t* p3 = &screen.planes[3][y * (SCREEN_WIDTH / 8)];
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            const int b = x / 8, shift = 7 - (x & 7);
            const unsigned index = ((p0[b] >> shift) & 1u) | (((p1[b] >> shift) & 1u) << 1) |
                                   (((p2[b] >> shift) & 1u) << 2) | (((p3[b] >> shift) & 1u) << 3);
            out[0] = colours[index][0];
            out[1] = colours[index][1];
            out[2] = colours[index][2];
            out += 3;
        }
    }

    FILE* file = fopen(path, "wb");
    if (!file) {
        error = strerror(errno);
        return -1;
    }
    PngFailure failure;
    errno = 0;
    bool ok = encode(file, rows.data(), failure);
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
        error = failure.reason[0] != '\0' ? failure.reason : "write failed";
        if (regular) unlink(path);
        return -1;
    }
    return 0;
}

#else

int write_snapshot_png(const char*, const Pc98Screen&, std::string& error)
{
    error = "this build has no PNG support";
    return -1;
}

#endif
