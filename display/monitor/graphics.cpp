// The pixel monitors: the screen drawn pixel for pixel in the terminal's
// own graphics, scaled by a whole factor that fits the terminal's pixel
// area when the terminal reports it.
// - sixel: a DCS q sequence; the 16 palette entries are colour registers
//   0..15 (components in percent), then bands of six pixel rows, one pass
//   per colour present in the band, runs written as !count.
// - kitty: APC G sequences carrying 24-bit RGB in base64, at most 4096
//   characters per sequence (m=1 on all but the last), replies suppressed.
// Inside tmux each sequence is wrapped for pass-through with its ESC bytes
// doubled.
#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/monitor/monitor_internal.hpp"

namespace {

constexpr int PROBE_TIMEOUT_MS = 100;
constexpr size_t KITTY_CHUNK = 4096;

uint8_t pixel_index(const Pc98Screen& screen, int x, int y)
{
    const int offset = y * (SCREEN_WIDTH / 8) + x / 8;
    const int shift = 7 - (x & 7);
    return static_cast<uint8_t>(((screen.planes[0][offset] >> shift) & 1u) |
                                (((screen.planes[1][offset] >> shift) & 1u) << 1) |
                                (((screen.planes[2][offset] >> shift) & 1u) << 2) |
                                (((screen.planes[3][offset] >> shift) & 1u) << 3));
}

void append_number(std::string& out, unsigned v) { out += std::to_string(v); }

void append_sixel_run(std::string& out, char c, unsigned count)
{
    if (count > 3) {
        out.push_back('!');
        append_number(out, count);
        out.push_back(c);
    } else {
        out.append(count, c);
    }
}

const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::vector<uint8_t>& bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(BASE64[(v >> 18) & 63]);
        out.push_back(BASE64[(v >> 12) & 63]);
        out.push_back(BASE64[(v >> 6) & 63]);
        out.push_back(BASE64[v & 63]);
    }
    if (i < bytes.size()) {
        uint32_t v = uint32_t{bytes[i]} << 16;
        if (i + 1 < bytes.size()) v |= uint32_t{bytes[i + 1]} << 8;
        out.push_back(BASE64[(v >> 18) & 63]);
        out.push_back(BASE64[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? BASE64[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// Reads the terminal's replies to the probe from standard input until the
// device attributes reply has ended or the time is up.
std::string read_probe_replies()
{
    std::string replies;
    int waited_ms = 0;
    while (waited_ms < PROBE_TIMEOUT_MS) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int step = 10;
        const int r = poll(&p, 1, step);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) {
            waited_ms += step;
            continue;
        }
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            waited_ms += step;
            continue;
        }
        replies.append(buffer, static_cast<size_t>(n));
        const size_t da = replies.find("\x1b[?");
        if (da != std::string::npos && replies.find('c', da) != std::string::npos) break;
    }
    return replies;
}

}  // namespace

std::string tmux_wrap(const std::string& sequence)
{
    std::string out = "\x1bPtmux;";
    for (char c : sequence) {
        if (c == '\x1b') out.push_back('\x1b');
        out.push_back(c);
    }
    out += "\x1b\\";
    return out;
}

int graphics_scale(int columns, int rows, int width_pixels, int height_pixels)
{
    if (columns <= 0 || rows <= 0 || width_pixels <= 0 || height_pixels <= 0) return 1;
    const int scale = std::min(width_pixels / SCREEN_WIDTH, height_pixels / SCREEN_HEIGHT);
    return scale < 1 ? 1 : scale;
}

std::string sixel_image(const Pc98Screen& screen, int scale)
{
    if (scale < 1) scale = 1;
    const int width = SCREEN_WIDTH * scale, height = SCREEN_HEIGHT * scale;
    std::string out = "\x1bP0;1;0q\"1;1;";
    append_number(out, static_cast<unsigned>(width));
    out.push_back(';');
    append_number(out, static_cast<unsigned>(height));
    for (unsigned i = 0; i < 16; ++i) {
        const PaletteEntry& e = screen.hardware_palette[i];
        out.push_back('#');
        append_number(out, i);
        out += ";2;";
        append_number(out, ((e.red & 0x0Fu) * 100 + 7) / 15);
        out.push_back(';');
        append_number(out, ((e.green & 0x0Fu) * 100 + 7) / 15);
        out.push_back(';');
        append_number(out, ((e.blue & 0x0Fu) * 100 + 7) / 15);
    }
    // One band: the six-bit column masks of each colour.
    std::vector<uint8_t> masks(static_cast<size_t>(16) * static_cast<size_t>(width));
    std::vector<int> screen_x(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) screen_x[static_cast<size_t>(x)] = x / scale;
    for (int band = 0; band < height; band += 6) {
        std::fill(masks.begin(), masks.end(), 0);
        bool used[16] = {};
        for (int k = 0; k < 6 && band + k < height; ++k) {
            const int y = (band + k) / scale;
            const uint8_t bit = static_cast<uint8_t>(1u << k);
            for (int x = 0; x < width; ++x) {
                const uint8_t index = pixel_index(screen, screen_x[static_cast<size_t>(x)], y);
                masks[static_cast<size_t>(index) * static_cast<size_t>(width) + static_cast<size_t>(x)] |= bit;
                used[index] = true;
            }
        }
        bool first = true;
        for (unsigned colour = 0; colour < 16; ++colour) {
            if (!used[colour]) continue;
            if (!first) out.push_back('$');
            first = false;
            out.push_back('#');
            append_number(out, colour);
            const uint8_t* row = &masks[static_cast<size_t>(colour) * static_cast<size_t>(width)];
            char run_char = static_cast<char>(63 + row[0]);
            unsigned run = 0;
            for (int x = 0; x < width; ++x) {
                const char c = static_cast<char>(63 + row[x]);
                if (c == run_char) {
                    ++run;
                } else {
                    append_sixel_run(out, run_char, run);
                    run_char = c;
                    run = 1;
                }
            }
            if (run_char != '?') append_sixel_run(out, run_char, run);  // trailing blanks dropped
        }
        out.push_back('-');
    }
    out += "\x1b\\";
    return out;
}

std::vector<std::string> kitty_image(const Pc98Screen& screen, int scale)
{
    if (scale < 1) scale = 1;
    const int width = SCREEN_WIDTH * scale, height = SCREEN_HEIGHT * scale;
    uint8_t colours[16][3];
    for (int i = 0; i < 16; ++i) {
        colours[i][0] = static_cast<uint8_t>((screen.hardware_palette[i].red & 0x0F) * 17);
        colours[i][1] = static_cast<uint8_t>((screen.hardware_palette[i].green & 0x0F) * 17);
        colours[i][2] = static_cast<uint8_t>((screen.hardware_palette[i].blue & 0x0F) * 17);
    }
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    size_t o = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* c = colours[pixel_index(screen, x / scale, y / scale)];
            rgb[o++] = c[0];
            rgb[o++] = c[1];
            rgb[o++] = c[2];
        }
    }
    const std::string data = base64(rgb);
    std::vector<std::string> sequences;
    for (size_t at = 0; at < data.size(); at += KITTY_CHUNK) {
        const bool last = at + KITTY_CHUNK >= data.size();
        std::string s = "\x1b_G";
        if (at == 0) {
            s += "a=T,f=24,q=2,s=";
            append_number(s, static_cast<unsigned>(width));
            s += ",v=";
            append_number(s, static_cast<unsigned>(height));
            s.push_back(',');
        }
        s += last ? "m=0;" : "m=1;";
        s.append(data, at, KITTY_CHUNK);
        s += "\x1b\\";
        sequences.push_back(std::move(s));
    }
    return sequences;
}

MonitorKind graphics_from_replies(const std::string& replies)
{
    if (replies.find("\x1b_Gi=31;OK") != std::string::npos) return MonitorKind::kitty;
    const size_t da = replies.find("\x1b[?");
    if (da != std::string::npos) {
        const size_t end = replies.find('c', da);
        if (end != std::string::npos) {
            // Parameters separated by ';': look for exactly 4.
            const std::string params = replies.substr(da + 3, end - da - 3);
            size_t start = 0;
            while (start <= params.size()) {
                size_t stop = params.find(';', start);
                if (stop == std::string::npos) stop = params.size();
                if (params.compare(start, stop - start, "4") == 0) return MonitorKind::sixel;
                start = stop + 1;
            }
        }
    }
    return MonitorKind::terminal;
}

MonitorKind probe_terminal_graphics()
{
    // The replies come back on standard input, which must be that terminal,
    // set up by the keyboard for unbuffered reading.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || keyboard_kind() != KeyboardKind::terminal) {
        return MonitorKind::terminal;
    }
    std::string query = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
    if (getenv("TMUX")) query = tmux_wrap(query);
    query += "\x1b[c";
    fflush(stdout);
    if (write_all(STDOUT_FILENO, query.data(), query.size()) != 0) return MonitorKind::terminal;
    return graphics_from_replies(read_probe_replies());
}

void graphics_view_show(const Pc98Screen& screen, MonitorKind kind)
{
    int scale = 1;
    const bool on_terminal = isatty(STDOUT_FILENO);
    if (on_terminal) {
        winsize size{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
            scale = graphics_scale(size.ws_col, size.ws_row, size.ws_xpixel, size.ws_ypixel);
        }
    }
    const bool tmux = getenv("TMUX") != nullptr;
    std::string burst;
    if (kind == MonitorKind::sixel) {
        const std::string image = sixel_image(screen, scale);
        burst = tmux ? tmux_wrap(image) : image;
    } else {
        for (const std::string& s : kitty_image(screen, scale)) burst += tmux ? tmux_wrap(s) : s;
    }
    terminal_view_show_with(burst);
}
