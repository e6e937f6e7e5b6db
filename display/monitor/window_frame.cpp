// The window's picture without the window system: its size, its title,
// which screen rows changed since it was last drawn, and the painting of
// those rows, each screen pixel a square of scale x scale window pixels.
// Comparing the planes with a copy, instead of following each store, also
// catches what reaches the planes without telling anyone (the clear).
#include <algorithm>
#include <cstring>
#include <string>

#include "display/monitor/monitor_internal.hpp"

namespace {

// Works on plain memory: window_take_changes compares the screen with the copy in WindowPicture
// and brings the copy up to date, and window_paint draws the rows it returned. A range taken must
// therefore be painted, since the next call no longer reports it. window_scale and
// window_placement work out how large the picture is and where it sits in a window of a given
// size.
constexpr int BYTES_PER_LINE = SCREEN_WIDTH / 8;

bool same_palette(const PaletteEntry (&a)[16], const PaletteEntry (&b)[16]) {
    for (int i = 0; i < 16; ++i) {
        if (a[i].red != b[i].red || a[i].green != b[i].green || a[i].blue != b[i].blue) return false;
    }
    return true;
}

bool same_line(const WindowPicture& shown, const Pc98Screen& screen, int y) {
    const size_t offset = static_cast<size_t>(y) * BYTES_PER_LINE;
    for (int k = 0; k < 4; ++k) {
        if (memcmp(shown.planes[k] + offset, screen.planes[k] + offset, BYTES_PER_LINE) != 0) return false;
    }
    return true;
}

}  // namespace

int window_scale(int width, int height) {
    const int scale = std::min(width / SCREEN_WIDTH, height / SCREEN_HEIGHT);
    // At least 1 even when the window is smaller than the screen, where window_placement reports
    // 0.
    return scale < 1 ? 1 : scale;
}

// Uses the largest whole scale that fits, and centres the picture. A 1300 x 900 window gives scale
// 2, 1280 x 800, with margins 10 and 50. Where not even 1 fits, scale is 0 and the size is a
// reduced one of the same shape.
WindowPlacement window_placement(int width, int height) {
    WindowPlacement place;
    width = std::max(width, 1);
    height = std::max(height, 1);
    place.scale = std::min(width / SCREEN_WIDTH, height / SCREEN_HEIGHT);
    if (place.scale >= 1) {
        place.width = SCREEN_WIDTH * place.scale;
        place.height = SCREEN_HEIGHT * place.scale;
    } else if (int64_t{width} * SCREEN_HEIGHT <= int64_t{height} * SCREEN_WIDTH) {
        place.scale = 0;
        place.width = width;
        place.height = std::max(1, width * SCREEN_HEIGHT / SCREEN_WIDTH);
    } else {
        place.scale = 0;
        place.height = height;
        place.width = std::max(1, height * SCREEN_WIDTH / SCREEN_HEIGHT);
    }
    place.left = (width - place.width) / 2;
    place.top = (height - place.height) / 2;
    return place;
}

std::string window_title(const std::string& file_name) {
    const size_t slash = file_name.find_last_of('/');
    return "KESTREL - " + (slash == std::string::npos ? file_name : file_name.substr(slash + 1));
}

RowRange window_take_changes(WindowPicture& shown, const Pc98Screen& screen) {
    RowRange rows;
    // A new palette or a switch of graphics can alter any pixel while the planes stay the same, so
    // all rows count as changed.
    if (!shown.valid || shown.graphics_on != screen.graphics_on ||
        !same_palette(shown.palette, screen.hardware_palette)) {
        rows = {0, SCREEN_HEIGHT};
    } else {
        int first = 0;
        while (first < SCREEN_HEIGHT && same_line(shown, screen, first)) ++first;
        if (first == SCREEN_HEIGHT) return rows;
        int end = SCREEN_HEIGHT;
        while (end > first && same_line(shown, screen, end - 1)) --end;
        // One range, end excluded, from the first to the last changed row: changes in rows 10 and
        // 300 give {10, 301}, with the equal rows between them included.
        rows = {first, end};
    }
    const size_t from = static_cast<size_t>(rows.first) * BYTES_PER_LINE;
    const size_t count = static_cast<size_t>(rows.end - rows.first) * BYTES_PER_LINE;
    // Rows outside the range are already equal, so copying the range makes the whole copy current.
    for (int k = 0; k < 4; ++k) memcpy(shown.planes[k] + from, screen.planes[k] + from, count);
    std::copy(std::begin(screen.hardware_palette), std::end(screen.hardware_palette), shown.palette);
    shown.graphics_on = screen.graphics_on;
    shown.valid = true;
    return rows;
}

void window_paint(const Pc98Screen& screen, int scale, RowRange rows, uint32_t* pixels, size_t pitch) {
    uint32_t colours[16] = {};
    if (screen.graphics_on) {
        ShownColour palette[16];
        pc98_shown_palette(screen, palette);
        for (int i = 0; i < 16; ++i) {
            colours[i] = uint32_t{palette[i].red} << 16 | uint32_t{palette[i].green} << 8 | palette[i].blue;
        }
    }
    const size_t width = static_cast<size_t>(SCREEN_WIDTH) * scale;
    uint8_t indices[SCREEN_WIDTH];
    for (int y = rows.first; y < rows.end; ++y) {
        uint32_t* line = pixels + static_cast<size_t>(y) * scale * pitch;
        pc98_row_indices(screen, y, indices);
        if (scale == 1) {
            for (int x = 0; x < SCREEN_WIDTH; ++x) line[x] = colours[indices[x]];
            continue;
        }
        uint32_t* out = line;
        for (const uint8_t index : indices) out = std::fill_n(out, scale, colours[index]);
        for (int copy = 1; copy < scale; ++copy) std::copy_n(line, width, line + copy * pitch);
    }
}
