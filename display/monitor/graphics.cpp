// The pixel monitors: the screen drawn pixel for pixel in the terminal's
// own graphics, centred in the terminal's pixel area at the largest whole
// factor that fits it and the terminal's graphics limit, or scaled down
// with an area filter when even the screen itself does not fit.
// - sixel: a DCS q sequence; colour registers (components in percent) are
//   given the picture's colours as they first occur, at most 256 of them;
//   then bands of six pixel rows, one pass per colour present in the band,
//   runs written as !count.
// - kitty: APC G sequences carrying 24-bit RGB in base64, at most 4096
//   characters per sequence (m=1 on all but the last), replies suppressed,
//   the cursor left where it is.
// Inside tmux each sequence is wrapped for pass-through with its ESC bytes
// doubled, when the terminal outside answered through it.
#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/monitor/monitor_internal.hpp"

namespace {

// Every terminal answers the primary device attributes last; a slow link
// may take this long.
constexpr int PROBE_TIMEOUT_MS = 1000;
// Inside tmux, how long to go on listening for the outer terminal's
// replies after tmux's own.
constexpr int TMUX_GRACE_MS = 250;
constexpr size_t KITTY_CHUNK = 4096;
// The sixel size xterm draws at most unless it says otherwise.
constexpr int DEFAULT_SIXEL_LIMIT = 1000;
constexpr int SIXEL_REGISTERS = 256;

// This file's one record: what the probe found out, for the pictures that
// follow.
struct GraphicsState {
    bool probed = false;                    // the probe ran inside tmux: through_tmux holds
    bool through_tmux = false;              // wrap the sequences for tmux's pass-through
    int limit_width = 0, limit_height = 0;  // the terminal's own graphics limit, 0 when unknown
};

namespace graphics_state_detail {
constinit GraphicsState graphics;
}
GraphicsState& graphics_state() { return graphics_state_detail::graphics; }

void append_number(std::string& out, unsigned v) { out += std::to_string(v); }

void append_sixel_run(std::string& out, char c, unsigned count) {
    if (count > 3) {
        out.push_back('!');
        append_number(out, count);
        out.push_back(c);
    } else {
        out.append(count, c);
    }
}

const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::vector<uint8_t>& bytes) {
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

// The end of the first primary device attributes reply (ESC [ ? ... c) at
// or after `from`, npos when there is none yet.
size_t device_attributes_end(const std::string& replies, size_t from, size_t* start = nullptr) {
    for (size_t at = replies.find("\x1b[?", from); at != std::string::npos;
         at = replies.find("\x1b[?", at + 1)) {
        size_t i = at + 3;
        while (i < replies.size() && ((replies[i] >= '0' && replies[i] <= '9') || replies[i] == ';')) ++i;
        if (i < replies.size() && replies[i] == 'c') {
            if (start) *start = at;
            return i + 1;
        }
    }
    return std::string::npos;
}

// Reads the terminal's replies to the probe from standard input until the
// device attributes reply has ended (inside tmux, and a little longer for
// the outer terminal's), or the time is up. Bytes after the reply go back
// to the keyboard.
std::string read_probe_replies(bool tmux) {
    std::string replies;
    const auto elapsed_ms = [start = std::chrono::steady_clock::now()] {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
    };
    int deadline = PROBE_TIMEOUT_MS;
    size_t answered = std::string::npos;  // the end of the device attributes reply
    while (elapsed_ms() < deadline) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int r = poll(&p, 1, std::max(1, deadline - elapsed_ms()));
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) break;
        replies.append(buffer, static_cast<size_t>(n));
        if (answered == std::string::npos) {
            answered = device_attributes_end(replies, 0);
            if (answered == std::string::npos) continue;
            if (!tmux) break;
            deadline = std::min(PROBE_TIMEOUT_MS, elapsed_ms() + TMUX_GRACE_MS);
        }
        if (tmux && device_attributes_end(replies, answered) != std::string::npos) break;
    }
    if (answered != std::string::npos) {
        // Keys typed after the reply; the keyboard drops any later reply.
        size_t rest = answered;
        if (tmux) {
            const size_t second = device_attributes_end(replies, answered);
            if (second != std::string::npos) rest = second;
        }
        keyboard_push_input(replies.data() + rest, replies.size() - rest);
    }
    return replies;
}

}  // namespace

std::string tmux_wrap(const std::string& sequence) {
    std::string out = "\x1bPtmux;";
    for (char c : sequence) {
        if (c == '\x1b') out.push_back('\x1b');
        out.push_back(c);
    }
    out += "\x1b\\";
    return out;
}

GraphicsPlacement graphics_placement(int columns, int rows, int width_pixels, int height_pixels,
                                     int limit_width, int limit_height, bool keep_last_row) {
    GraphicsPlacement place;
    if (columns <= 0 || rows <= 0 || width_pixels <= 0 || height_pixels <= 0)
        return place;  // 640 x 400 at the top left
    // The area: the whole terminal, less its last row where drawing down to
    // the bottom would scroll.
    int area_width = width_pixels;
    int area_height = keep_last_row && rows > 1 ? static_cast<int>(int64_t{height_pixels} * (rows - 1) / rows)
                                                : height_pixels;
    int box_width = area_width, box_height = area_height;
    if (limit_width > 0) box_width = std::min(box_width, limit_width);
    if (limit_height > 0) box_height = std::min(box_height, limit_height);
    const int scale = std::min(box_width / SCREEN_WIDTH, box_height / SCREEN_HEIGHT);
    if (scale >= 1) {
        place.width = SCREEN_WIDTH * scale;
        place.height = SCREEN_HEIGHT * scale;
    } else {
        // Scaled down, keeping 8:5.
        if (int64_t{box_width} * SCREEN_HEIGHT <= int64_t{box_height} * SCREEN_WIDTH) {
            place.width = std::max(1, box_width);
            place.height = std::max(
                1,
                static_cast<int>((int64_t{place.width} * SCREEN_HEIGHT + SCREEN_WIDTH / 2) / SCREEN_WIDTH));
        } else {
            place.height = std::max(1, box_height);
            place.width = std::max(
                1,
                static_cast<int>((int64_t{place.height} * SCREEN_WIDTH + SCREEN_HEIGHT / 2) / SCREEN_HEIGHT));
        }
    }
    // Centred, to the cell.
    place.left =
        static_cast<int>(int64_t{std::max(0, area_width - place.width) / 2} * columns / width_pixels);
    place.top = static_cast<int>(int64_t{std::max(0, area_height - place.height) / 2} * rows / height_pixels);
    return place;
}

std::string sixel_image(const Pc98Screen& screen, int width, int height) {
    if (width < 1 || height < 1) {
        width = SCREEN_WIDTH;
        height = SCREEN_HEIGHT;
    }
    AreaFilter filter(screen, width, height);
    std::string out = "\x1bP0;1;0q\"1;1;";
    append_number(out, static_cast<unsigned>(width));
    out.push_back(';');
    append_number(out, static_cast<unsigned>(height));

    // Registers by 4-bit colour, given out as colours first occur; once
    // all are taken a colour gets the nearest register.
    std::vector<int16_t> register_of(4096, -1);
    uint16_t register_colour[SIXEL_REGISTERS] = {};
    int registers = 0;
    const auto register_for = [&](const uint8_t* rgb) {
        const unsigned r = (rgb[0] + 8u) / 17u, g = (rgb[1] + 8u) / 17u, b = (rgb[2] + 8u) / 17u;
        const unsigned key = (r << 8) | (g << 4) | b;
        if (register_of[key] >= 0) return register_of[key];
        if (registers < SIXEL_REGISTERS) {
            register_colour[registers] = static_cast<uint16_t>(key);
            out.push_back('#');
            append_number(out, static_cast<unsigned>(registers));
            out += ";2;";
            append_number(out, (r * 100 + 7) / 15);
            out.push_back(';');
            append_number(out, (g * 100 + 7) / 15);
            out.push_back(';');
            append_number(out, (b * 100 + 7) / 15);
            register_of[key] = static_cast<int16_t>(registers);
            return static_cast<int16_t>(registers++);
        }
        int best = 0, best_distance = 1 << 30;
        for (int i = 0; i < SIXEL_REGISTERS; ++i) {
            const int dr = int(register_colour[i] >> 8) - int(r),
                      dg = int((register_colour[i] >> 4) & 15) - int(g),
                      db = int(register_colour[i] & 15) - int(b);
            const int d = dr * dr + dg * dg + db * db;
            if (d < best_distance) {
                best_distance = d;
                best = i;
            }
        }
        register_of[key] = static_cast<int16_t>(best);
        return static_cast<int16_t>(best);
    };

    // One band: its six rows of pixels, and the six-bit column masks of
    // each register present in it.
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3);
    std::vector<int16_t> index(static_cast<size_t>(width) * 6);
    std::vector<uint8_t> masks(static_cast<size_t>(width));
    for (int band = 0; band < height; band += 6) {
        const int lines = std::min(6, height - band);
        bool used[SIXEL_REGISTERS] = {};
        for (int k = 0; k < lines; ++k) {
            area_filter_row(filter, screen, band + k, rgb.data());
            for (int x = 0; x < width; ++x) {
                const int16_t reg = register_for(&rgb[static_cast<size_t>(x) * 3]);
                index[static_cast<size_t>(k) * static_cast<size_t>(width) + static_cast<size_t>(x)] = reg;
                used[reg] = true;
            }
        }
        bool first = true;
        for (int reg = 0; reg < registers; ++reg) {
            if (!used[reg]) continue;
            std::fill(masks.begin(), masks.end(), 0);
            for (int k = 0; k < lines; ++k) {
                const int16_t* line = &index[static_cast<size_t>(k) * static_cast<size_t>(width)];
                for (int x = 0; x < width; ++x) {
                    if (line[x] == reg) masks[static_cast<size_t>(x)] |= static_cast<uint8_t>(1u << k);
                }
            }
            if (!first) out.push_back('$');
            first = false;
            out.push_back('#');
            append_number(out, static_cast<unsigned>(reg));
            char run_char = static_cast<char>(63 + masks[0]);
            unsigned run = 0;
            for (int x = 0; x < width; ++x) {
                const char c = static_cast<char>(63 + masks[static_cast<size_t>(x)]);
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

std::vector<std::string> kitty_image(const Pc98Screen& screen, int width, int height) {
    if (width < 1 || height < 1) {
        width = SCREEN_WIDTH;
        height = SCREEN_HEIGHT;
    }
    AreaFilter filter(screen, width, height);
    // Each row is a whole number of 3-byte groups, so the rows' base64
    // strung together is the picture's.
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3);
    std::string data;
    data.reserve((rgb.size() / 3 * 4) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        area_filter_row(filter, screen, y, rgb.data());
        data += base64(rgb);
    }
    std::vector<std::string> sequences;
    for (size_t at = 0; at < data.size(); at += KITTY_CHUNK) {
        const bool last = at + KITTY_CHUNK >= data.size();
        std::string s = "\x1b_G";
        if (at == 0) {
            s += "a=T,f=24,q=2,C=1,s=";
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

bool graphics_limit_from_replies(const std::string& replies, int& width, int& height) {
    // XTSMGRAPHICS, sixel geometry read: ESC [ ? 2 ; 0 ; width ; height S
    const size_t at = replies.find("\x1b[?2;0;");
    if (at == std::string::npos) return false;
    size_t i = at + 7;
    long values[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        if (i >= replies.size() || replies[i] < '0' || replies[i] > '9') return false;
        while (i < replies.size() && replies[i] >= '0' && replies[i] <= '9') {
            values[k] = std::min(values[k] * 10 + (replies[i] - '0'), 1L << 20);
            ++i;
        }
        if (i >= replies.size() || replies[i] != (k == 0 ? ';' : 'S')) return false;
        ++i;
    }
    if (values[0] <= 0 || values[1] <= 0) return false;
    width = static_cast<int>(values[0]);
    height = static_cast<int>(values[1]);
    return true;
}

MonitorKind graphics_from_replies(const std::string& replies) {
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

namespace {

// Asks the terminal what it draws, and its graphics limit; inside tmux,
// tmux for itself and the terminal outside through the pass-through. The
// replies, or nothing when standard input and output are not the terminal.
bool query_terminal(bool tmux, std::string& replies) {
    GraphicsState& graphics = graphics_state();
    // The replies come back on standard input, which must be that terminal,
    // set up by the keyboard for unbuffered reading.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || keyboard_kind() != KeyboardKind::terminal) {
        return false;
    }
    const std::string kitty_query = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
    const std::string geometry_query = "\x1b[?2;1;0S";
    const std::string attributes_query = "\x1b[c";
    std::string query = tmux ? tmux_wrap(kitty_query) + tmux_wrap(geometry_query) +
                                   tmux_wrap(attributes_query) + geometry_query
                             : kitty_query + geometry_query;
    query += attributes_query;
    fflush(stdout);
    if (write_all(STDOUT_FILENO, query.data(), query.size()) != 0) return false;
    replies = read_probe_replies(tmux);
    graphics_limit_from_replies(replies, graphics.limit_width, graphics.limit_height);
    return true;
}

}  // namespace

MonitorKind probe_terminal_graphics() {
    GraphicsState& graphics = graphics_state();
    graphics = GraphicsState{};
    // Inside tmux, tmux answers for itself; the terminal outside is asked
    // through the pass-through, and answers only when that is allowed.
    const bool tmux = getenv("TMUX") != nullptr;
    std::string replies;
    if (!query_terminal(tmux, replies)) return MonitorKind::terminal;
    if (!tmux) return graphics_from_replies(replies);
    graphics.probed = true;
    size_t start = 0;
    const size_t end = device_attributes_end(replies, 0, &start);
    if (end == std::string::npos) return MonitorKind::terminal;
    // tmux that draws sixel itself takes it unwrapped.
    if (graphics_from_replies(replies.substr(start, end - start)) == MonitorKind::sixel)
        return MonitorKind::sixel;
    replies.erase(start, end - start);
    const MonitorKind outer = graphics_from_replies(replies);
    graphics.through_tmux = outer != MonitorKind::terminal;
    return outer;
}

bool probe_forced_graphics_in_tmux(MonitorKind kind) {
    GraphicsState& graphics = graphics_state();
    graphics = GraphicsState{};
    std::string replies;
    // Unasked, the pictures go wrapped for the pass-through.
    if (!query_terminal(true, replies)) return true;
    graphics.probed = true;
    graphics.through_tmux = true;
    size_t start = 0;
    const size_t end = device_attributes_end(replies, 0, &start);
    if (end == std::string::npos) return true;  // not tmux as we know it: nothing to say
    if (kind == MonitorKind::sixel &&
        graphics_from_replies(replies.substr(start, end - start)) == MonitorKind::sixel) {
        graphics.through_tmux = false;  // tmux draws sixel itself
        return true;
    }
    replies.erase(start, end - start);
    return device_attributes_end(replies, 0) != std::string::npos;
}

namespace {

// Places the cursor where a picture goes in the terminal on standard output
// now, and says how large it is drawn there.
GraphicsPlacement place_picture(int limit_width, int limit_height, bool keep_last_row, std::string& burst) {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) size = winsize{};
    const GraphicsPlacement place = graphics_placement(
        size.ws_col, size.ws_row, size.ws_xpixel, size.ws_ypixel, limit_width, limit_height, keep_last_row);
    burst += "\x1b[";
    append_number(burst, static_cast<unsigned>(place.top + 1));
    burst.push_back(';');
    append_number(burst, static_cast<unsigned>(place.left + 1));
    burst.push_back('H');
    return place;
}

// True when the sequences go wrapped for tmux's pass-through.
bool wrapped_for_tmux() {
    GraphicsState& graphics = graphics_state();
    return graphics.through_tmux || (getenv("TMUX") != nullptr && !graphics.probed);
}

// The picture alone, where standard output is no terminal: a file that
// shows it when written to a terminal later.
void write_picture_alone(const std::string& picture) {
    fflush(stdout);
    write_all(STDOUT_FILENO, picture.data(), picture.size());
}

}  // namespace

// A sixel picture moves the cursor below itself, so it keeps off the last
// row whether or not a status line is there.
std::string sixel_view_picture(const Pc98Screen& screen, bool /*keep_last_row*/) {
    GraphicsState& graphics = graphics_state();
    int limit_width = graphics.limit_width, limit_height = graphics.limit_height;
    if (limit_width == 0) {
        limit_width = DEFAULT_SIXEL_LIMIT;
        limit_height = DEFAULT_SIXEL_LIMIT;
    }
    std::string burst;
    const GraphicsPlacement place = place_picture(limit_width, limit_height, true, burst);
    const std::string image = sixel_image(screen, place.width, place.height);
    burst += wrapped_for_tmux() ? tmux_wrap(image) : image;
    return burst;
}

std::string kitty_view_picture(const Pc98Screen& screen, bool keep_last_row) {
    GraphicsState& graphics = graphics_state();
    // A kitty picture leaves the cursor alone.
    std::string burst;
    const GraphicsPlacement place =
        place_picture(graphics.limit_width, graphics.limit_height, keep_last_row, burst);
    const bool wrap = wrapped_for_tmux();
    // Any picture shown before (at another size) goes first.
    const std::string clear = "\x1b_Ga=d,q=2\x1b\\";
    burst += wrap ? tmux_wrap(clear) : clear;
    for (const std::string& s : kitty_image(screen, place.width, place.height))
        burst += wrap ? tmux_wrap(s) : s;
    return burst;
}

void sixel_view_show(const Pc98Screen& screen) {
    if (isatty(STDOUT_FILENO)) {
        terminal_view_show(screen, sixel_view_picture);
        return;
    }
    write_picture_alone(sixel_image(screen, SCREEN_WIDTH, SCREEN_HEIGHT));
}

void kitty_view_show(const Pc98Screen& screen) {
    if (isatty(STDOUT_FILENO)) {
        terminal_view_show(screen, kitty_view_picture);
        return;
    }
    std::string picture;
    for (const std::string& s : kitty_image(screen, SCREEN_WIDTH, SCREEN_HEIGHT)) picture += s;
    write_picture_alone(picture);
}
