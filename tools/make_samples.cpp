// make_samples DIR: writes the bundled sample pictures into DIR (created
// when missing) with the kit's writing side, uncompressed and the same on
// every run:
//   colours.tif   640 x 400 RGB: colour gradients, shapes and colour bars
//   grey.tif      512 x 128 8-bit grey: a ramp above a band of steps
//   palette.tif   320 x 200 8-bit palette: rings over a colour wheel palette
//   palette16.tif 160 x 100 4-bit palette: sixteen colour tiles
//   bilevel.tif   640 x 400 bilevel: checks, rings and stripes
// Exit status 0, or 1 after a message on standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit/console.hpp"
#include "kit/tiff.hpp"
#include "kit/write/write.hpp"

namespace {

// A fixed date instead of the clock, since the current time would make the files differ from run
// to run.
constexpr const char SAMPLE_DATE[] = "2024/01/01 00:00:00";
constexpr const char SAMPLE_SOFTWARE[] = "KESTREL make_samples";

struct Rgb {
    uint8_t r, g, b;
};

// Hue 0..1535 at full saturation and value.
Rgb hue(int h) {
    h %= 1536;
    // The top part of h, h / 256, picks one of six sectors, and f is the position inside it. In
    // each sector one channel stays at 255, one at 0, and the third rises or falls. For h = 300
    // the sector is 1 and f is 44, giving {211, 255, 0}. Neighbouring sectors meet in the same
    // colour, so there is no jump. h must not be negative.
    const auto f = static_cast<uint8_t>(h % 256), rise = f, fall = static_cast<uint8_t>(255 - f);
    switch (h / 256) {
        case 0:
            return {255, rise, 0};
        case 1:
            return {fall, 255, 0};
        case 2:
            return {0, 255, rise};
        case 3:
            return {0, fall, 255};
        case 4:
            return {rise, 0, 255};
        default:
            return {255, 0, fall};
    }
}

// The product is computed as int, so 255 * 300 does not overflow a byte. The result fits again as
// long as num stays within 0..den; fractions are cut off.
uint8_t scale(uint8_t v, int num, int den) { return static_cast<uint8_t>(v * num / den); }

// Rows run top to bottom with three bytes per pixel and no padding, 768000 bytes in all.
std::vector<uint8_t> colours_picture() {
    constexpr int W = 640, H = 400;
    std::vector<uint8_t> rgb(static_cast<size_t>(W) * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Rgb c;
            if (y < 300) {
                // Hue across, fading to black downwards.
                Rgb h = hue(x * 1535 / (W - 1));
                // v runs from 300 in the top row to 1 in row 299, so the last row is nearly black.
                int v = 300 - y;
                c = {scale(h.r, v, 300), scale(h.g, v, 300), scale(h.b, v, 300)};
            } else if (y < 350) {
                // Dividing by W - 1 makes the ramp reach both ends: x = 0 gives 0 and x = 639
                // gives 255.
                c.r = c.g = c.b = static_cast<uint8_t>(x * 255 / (W - 1));
            } else {
                static const Rgb bars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                            {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
                // Each bar is 80 pixels wide, so x = 639 gives index 7, the last entry.
                c = bars[x / (W / 8)];
            }
            // A white-rimmed disc, a grey square and a triangle on top.
            const int dx = x - 160, dy = y - 150, d2 = dx * dx + dy * dy;
            // Squared distances avoid a root: the rim is the ring between radius 84 and 90, and
            // red inside it fades with y.
            if (d2 < 90 * 90)
                c = d2 > 84 * 84 ? Rgb{255, 255, 255} : Rgb{static_cast<uint8_t>(255 - y / 2), 40, 80};
            if (x >= 300 && x < 400 && y >= 100 && y < 200) c = {128, 128, 128};
            // The apex is at (530, 60) and the half width grows by one pixel every two rows, so
            // row 160 covers x = 480 to 580.
            if (y >= 60 && y < 240 && x >= 440 && x < 620 && (x - 530) * 2 <= (y - 60) &&
                (530 - x) * 2 <= (y - 60))
                c = {20, static_cast<uint8_t>(y), 200};
            uint8_t* p = &rgb[(static_cast<size_t>(y) * W + x) * 3];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    return rgb;
}

std::vector<uint8_t> grey_picture() {
    constexpr int W = 512, H = 128;
    std::vector<uint8_t> g(static_cast<size_t>(W) * H);
    // The upper 96 rows change by one level every two pixels. Below, sixteen steps of 32 pixels
    // rise by 17, so the last is 15 * 17 = 255. At x = 100 the two parts give 50 and 51.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            g[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(y < 96 ? x / 2 : (x / 32) * 17);
    return g;
}

// Returns one index byte per pixel and replaces triples with the matching 256 red, green, blue
// entries.
std::vector<uint8_t> palette_picture(std::vector<uint8_t>& triples) {
    constexpr int W = 320, H = 200;
    triples.assign(256 * 3, 0);
    for (int i = 0; i < 256; ++i) {
        // 256 steps of 6 make exactly one turn of 1536, so entry 255 leads smoothly back to entry
        // 0.
        Rgb c = hue(i * 6);
        triples[3 * i] = c.r;
        triples[3 * i + 1] = c.g;
        triples[3 * i + 2] = c.b;
    }
    std::vector<uint8_t> p(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int dx = x - W / 2, dy = y - H / 2;
            // The sum exceeds 255 away from the centre, and the cast keeps its low eight bits: the
            // top left corner gives 890, stored as 122. As the palette is a closed wheel, the wrap
            // leaves no visible edge.
            p[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>((dx * dx + dy * dy) / 40 + x / 4);
        }
    return p;
}

std::vector<uint8_t> palette16_picture(std::vector<uint8_t>& triples) {
    constexpr int W = 160, H = 100;
    static const uint8_t colours[16][3] = {{0, 0, 0},     {0, 0, 170},    {170, 0, 0},    {170, 0, 170},
                                           {0, 170, 0},   {0, 170, 170},  {170, 170, 0},  {170, 170, 170},
                                           {85, 85, 85},  {85, 85, 255},  {255, 85, 85},  {255, 85, 255},
                                           {85, 255, 85}, {85, 255, 255}, {255, 255, 85}, {255, 255, 255}};
    triples.assign(&colours[0][0], &colours[0][0] + 48);
    std::vector<uint8_t> p(static_cast<size_t>(W / 2) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; x += 2) {
            // Tiles are 40 by 25 pixels, four across and four down, so the index runs from 0 to
            // 15.
            auto index = [&](int px) { return ((px / 40) + (y / 25) * 4) & 15; };
            // Two pixels share a byte, the left one in the high half. At x = 40, y = 25 both have
            // index 5, giving 0x55.
            p[static_cast<size_t>(y) * (W / 2) + x / 2] = static_cast<uint8_t>(index(x) << 4 | index(x + 1));
        }
    return p;
}

std::vector<uint8_t> bilevel_picture() {
    constexpr int W = 640, H = 400, ROW = W / 8;
    std::vector<uint8_t> b(static_cast<size_t>(ROW) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            bool on;
            if (x < 200) {
                on = ((x / 20) + (y / 20)) % 2 == 0;
            } else if (x < 440) {
                const int dx = x - 320, dy = y - 200;
                // Each ring adds 400 to the squared radius, so the edges lie at radius 20, 28, 34
                // and so on, ever closer together.
                on = ((dx * dx + dy * dy) / 400) % 2 == 0;
            } else {
                on = ((x + y) / 8) % 2 == 0;
            }
            // The buffer starts as zeros, so only set pixels need work. The leftmost pixel is the
            // highest bit: x = 10 sets 0x20 in byte 1 of its row.
            if (on)
                b[static_cast<size_t>(y) * ROW + x / 8] =
                    static_cast<uint8_t>(b[static_cast<size_t>(y) * ROW + x / 8] | 0x80 >> (x % 8));
        }
    return b;
}

// Global because the handler is a plain function that receives nothing but the message.
// write_sample empties it for each picture.
std::string g_messages;
void collect(const char* message) {
    if (!g_messages.empty()) g_messages += "; ";
    g_messages += message;
}

// Writes one picture: the image bytes right after the header, the directory
// at close. False after a message on standard error.
bool write_sample(const std::string& path, ImageClass image_class, uint16_t width, uint16_t length,
                  const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& triples = {}) {
    g_messages.clear();
    TiffFile* file = open_tiff(path.c_str(), OPEN_CREATE | OPEN_DIR_AT_CLOSE);
    // The chain stops at the first failure, so the pixels are written only once the handle's strip
    // size equals the buffer size. A short write counts as a failure.
    bool ok = file != nullptr && set_image_class(*file, image_class, width, length) == 0 &&
              (triples.empty() || set_colour_map(*file, triples.data(), triples.size()) == 0) &&
              set_software(*file, SAMPLE_SOFTWARE) == 0 && set_datetime(*file, SAMPLE_DATE) == 0 &&
              file->strip_byte_count == bytes.size() &&
              write(file->fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // Saved before closing, which may itself change errno.
    const int write_errno = errno;
    close_tiff(file);
    // Messages are examined after the close because the directory is written there, and trouble at
    // that point is seen only through the handler. A message alone is enough to fail the picture.
    if (!ok || !g_messages.empty()) {
        std::string reason = !g_messages.empty()                     ? g_messages
                             : (file == nullptr || write_errno == 0) ? std::string("cannot write the picture")
                                                                     : std::string(strerror(write_errno));
        console_print(stderr, "make_samples: %s: %s\n", path.c_str(), console_encode(reason).c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    console_init_from_locale();
    if (argc != 2) {
        console_print(stderr, "usage: make_samples DIR\n");
        return 1;
    }
    const std::string dir = argv[1];
    // A directory that already exists is fine, but a missing parent is an error, as mkdir creates
    // only the last level.
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        console_print(stderr, "make_samples: %s: %s\n", dir.c_str(), strerror(errno));
        return 1;
    }
    set_error_handler(collect);

    std::vector<uint8_t> triples, triples16;
    // These calls fill triples and triples16, so they must come before the writes that use them.
    const std::vector<uint8_t> palette = palette_picture(triples);
    const std::vector<uint8_t> palette16 = palette16_picture(triples16);
    bool ok = write_sample(dir + "/colours.tif", CLASS_R, 640, 400, colours_picture());
    // The call stands left of && ok so that it runs even after an earlier picture failed; one
    // failure still gives exit status 1.
    ok = write_sample(dir + "/grey.tif", CLASS_G8, 512, 128, grey_picture()) && ok;
    ok = write_sample(dir + "/palette.tif", CLASS_P8, 320, 200, palette, triples) && ok;
    ok = write_sample(dir + "/palette16.tif", CLASS_P4, 160, 100, palette16, triples16) && ok;
    ok = write_sample(dir + "/bilevel.tif", CLASS_B, 640, 400, bilevel_picture()) && ok;
    return ok ? 0 : 1;
}
