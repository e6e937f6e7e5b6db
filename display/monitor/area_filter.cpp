// The screen resampled to another size, a row at a time, for the terminal's
// half blocks and for the pixel monitors. Output pixel x of a row width
// pixels wide covers screen columns [x * 640 / width, (x + 1) * 640 /
// width): in units of 1 / width of a screen pixel, [x * 640, (x + 1) * 640),
// while screen pixel sx covers [sx * width, (sx + 1) * width); rows
// likewise in units of 1 / height. Each output pixel is the average of
// what it covers, every screen pixel weighted by the area it shares, so
// that a dither reads as its mean colour; the weights of one output pixel
// add up to 640 x 400. At a whole factor the average is the screen pixel
// itself, and the filter just repeats it.
#include <algorithm>

#include "display/monitor/monitor_internal.hpp"

AreaFilter::AreaFilter(const Pc98Screen& screen, int width, int height) : width(width), height(height) {
    pc98_shown_palette(screen, palette);
    const int factor = width / SCREEN_WIDTH;
    if (factor >= 1 && width == SCREEN_WIDTH * factor && height == SCREEN_HEIGHT * factor) {
        scale = factor;
        return;
    }
    // Each output pixel's screen columns and their weights, once.
    first_tap.resize(static_cast<size_t>(width) + 1);
    for (int i = 0; i < width; ++i) {
        first_tap[static_cast<size_t>(i)] = static_cast<uint32_t>(taps.size());
        const int64_t c0 = int64_t{i} * SCREEN_WIDTH, c1 = c0 + SCREEN_WIDTH;
        for (int64_t x = c0 / width; x * width < c1; ++x) {
            const int64_t weight = std::min(c1, (x + 1) * width) - std::max(c0, x * width);
            if (weight > 0) taps.push_back({static_cast<uint16_t>(x), static_cast<uint16_t>(weight)});
        }
    }
    first_tap[static_cast<size_t>(width)] = static_cast<uint32_t>(taps.size());
    sums.resize(static_cast<size_t>(width) * 3);
}

void area_filter_row(AreaFilter& filter, const Pc98Screen& screen, int y, uint8_t* rgb) {
    const int width = filter.width;
    if (filter.scale > 0) {
        pc98_row_indices(screen, y / filter.scale, filter.indices);
        for (int x = 0; x < width; ++x) {
            const ShownColour& c = filter.palette[filter.indices[x / filter.scale]];
            rgb[0] = c.red;
            rgb[1] = c.green;
            rgb[2] = c.blue;
            rgb += 3;
        }
        return;
    }
    const int height = filter.height;
    const int64_t r0 = int64_t{y} * SCREEN_HEIGHT, r1 = r0 + SCREEN_HEIGHT;
    std::fill(filter.sums.begin(), filter.sums.end(), 0u);
    for (int64_t sy = r0 / height; sy * height < r1 && sy < SCREEN_HEIGHT; ++sy) {
        const uint64_t wy =
            static_cast<uint64_t>(std::min(r1, (sy + 1) * height) - std::max(r0, sy * height));
        if (wy == 0) continue;
        pc98_row_indices(screen, static_cast<int>(sy), filter.indices);
        uint64_t* s = filter.sums.data();
        for (int i = 0; i < width; ++i, s += 3) {
            // At most 640 screen pixels of 255 x their weight: within 32 bits.
            uint32_t s0 = 0, s1 = 0, s2 = 0;
            const uint32_t end = filter.first_tap[static_cast<size_t>(i) + 1];
            for (uint32_t t = filter.first_tap[static_cast<size_t>(i)]; t < end; ++t) {
                const AreaFilter::Tap tap = filter.taps[t];
                const ShownColour& c = filter.palette[filter.indices[tap.x]];
                s0 += uint32_t{c.red} * tap.weight;
                s1 += uint32_t{c.green} * tap.weight;
                s2 += uint32_t{c.blue} * tap.weight;
            }
            s[0] += s0 * wy;
            s[1] += s1 * wy;
            s[2] += s2 * wy;
        }
    }
    constexpr uint64_t TOTAL = uint64_t{SCREEN_WIDTH} * SCREEN_HEIGHT;
    const uint64_t* s = filter.sums.data();
    for (int i = 0; i < width; ++i, s += 3, rgb += 3) {
        rgb[0] = static_cast<uint8_t>((s[0] + TOTAL / 2) / TOTAL);
        rgb[1] = static_cast<uint8_t>((s[1] + TOTAL / 2) / TOTAL);
        rgb[2] = static_cast<uint8_t>((s[2] + TOTAL / 2) / TOTAL);
    }
}
