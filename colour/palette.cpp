// The two-pass palette: up to 16 colours of 4 bits per gun, chosen from the
// position-weighted histogram of the pre-scan.
//
// Colours holding more than 1/M of the total weight enter the palette at
// once; optional priority colours (warm tones and strong reds) follow. The
// other colours above the target threshold form the candidate list: a main
// part (above the main threshold) and a target part. The free slots are
// filled greedily with candidates farther than a distance t from every chosen
// colour, t growing to the smallest distance of the last fill while that is
// below 25600; when the candidates run out, farthest-point choice completes
// the palette. The palette is then sorted dark to light, and every 12-bit
// code gets the index of its nearest palette colour, stored in the low 16
// bits of its histogram counter.
//
// Weights, totals and thresholds are 64-bit: the region weights may be up to
// 2^31 - 1 each, so the total weight of a picture does not fit in 32 bits.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "colour/colour.hpp"
#include "colour/colour_state.hpp"
#include "kit/alloc.hpp"
#include "kit/console.hpp"

namespace {

constexpr int32_t FIRST_MIN_DISTANCE = 134217727;
constexpr int32_t DISTANCE_LIMIT = 25600;

constexpr const char MSG_COMPRESSING[] = "\rColor Compressing..";
constexpr const char MSG_COMPLETE[] = "complete.\n";
constexpr const char MSG_TOO_MANY_COLOURS[] = "このデータはパスなの。\n";
constexpr const char MSG_USED_COLOURS[] = "4096色中%d色使用。うち対象%d色、";
constexpr const char MSG_FREQUENT_MAIN[] = "多頻度%d色、主構成%d色\n";
constexpr const char MSG_FREQUENT[] = "多頻度%d色\n";
constexpr const char MSG_PRIORITY[] = "Debug Pal : %X , %X , %X = %ld\n";
constexpr const char MSG_DISTANCE[] = "Dist = %d\n";
constexpr const char MSG_GREEDY_PICK[] = "Debug %4d : %X , %X , %X = %ld\n";
constexpr const char MSG_FARTHEST_PICK[] = "Debug Rev. : %X , %X , %X = %ld\n";
constexpr const char MSG_PICK_SUMMARY[] = "パレット構成：主 = %d色、副 = %d色\n";

// The palette being built.
PaletteColour* palette() { return colour_state().palette; }

int code_of(int r, int g, int b) { return r * 256 + g * 16 + b; }

int32_t count_of(const CandidateColour& c) {
    return reduction_state().histogram[code_of(c.red, c.green, c.blue)];
}

int32_t distance_to(const PaletteColour& p, const CandidateColour& c) {
    return colour_distance(int32_t{p.red} - c.red, int32_t{p.green} - c.green, int32_t{p.blue} - c.blue);
}

int32_t distance_between(const PaletteColour& a, const PaletteColour& b) {
    return colour_distance(int32_t{a.red} - b.red, int32_t{a.green} - b.green, int32_t{a.blue} - b.blue);
}

PaletteColour as_palette(const CandidateColour& c) { return PaletteColour{c.red, c.green, c.blue}; }

int64_t saturating_mul(int64_t a, int64_t b) {
    int64_t r;
    if (checked_mul(a, b, &r)) return r;
    return ((a < 0) != (b < 0)) ? INT64_MIN : INT64_MAX;
}

int64_t saturating_add(int64_t a, int64_t b) {
    int64_t r;
    if (checked_add(a, b, &r)) return r;
    return (a < 0) ? INT64_MIN : INT64_MAX;
}

void trace(int16_t level, int16_t from, const char* format, auto... args) {
    if (level >= from) console_print(stdout, console_encode(format).c_str(), args...);
}

struct Analysis {
    int64_t total_weight = 0;
    int64_t target_threshold = 0;
    int64_t frequent_threshold = 0;
    int64_t main_threshold = 0;
};

// The total of the region weights over the analysis geometry and the three
// thresholds; lowers J to V.
Analysis analyse(ReductionSettings& s, int palette_size) {
    // The geometry as 16-bit signed numbers.
    const AnalysisGeometry& g = colour_state().geometry;
    const int64_t width = geometry16(g.width), height = geometry16(g.height);
    const int64_t left = geometry16(g.left), right = geometry16(g.right);
    const int64_t upper = geometry16(g.upper), lower = geometry16(g.lower);
    const int64_t outer_rows = upper + (height - lower);
    const int64_t central_rows = lower - upper;
    const int64_t side_columns = left + (width - right);
    const int64_t centre_columns = right - left;

    Analysis a;
    int64_t t = saturating_mul(saturating_mul(s.weight_outer, outer_rows), side_columns);
    const int64_t middle = saturating_add(saturating_mul(outer_rows, centre_columns),
                                          saturating_mul(central_rows, side_columns));
    t = saturating_add(t, saturating_mul(s.weight_middle, middle));
    t = saturating_add(t, saturating_mul(saturating_mul(s.weight_centre, central_rows), centre_columns));
    a.total_weight = t;

    const int64_t v = s.target_divisor;
    if (v <= 0)
        a.target_threshold = 0;
    else if (v > 16)
        a.target_threshold = t / v;
    else
        a.target_threshold = t / 1000;

    if (s.main_divisor > s.target_divisor) s.main_divisor = s.target_divisor;
    a.frequent_threshold = t / palette_size;
    // J = 0 (only after V = 0 lowered it): the main threshold coincides with
    // the target threshold, 0, as it does whenever J has been lowered to V.
    a.main_threshold = (s.main_divisor > 0) ? t / s.main_divisor : 0;
    return a;
}

// Candidate order: stable, so equal keys keep code order.
template <class Key>
void sort_descending(CandidateColour* first, CandidateColour* last, Key key) {
    std::stable_sort(first, last,
                     [&](const CandidateColour& x, const CandidateColour& y) { return key(x) > key(y); });
}

int64_t grey_distance(const CandidateColour& c, int32_t k) {
    const int64_t r = c.red, g = c.green, b = c.blue;
    const int64_t u = 5 * b - 3 * g - 2 * r;
    const int64_t v = 5 * r - 4 * g - b;
    const int64_t y = 3 * r + 6 * g + b - 80;
    return k * (u * u + v * v) + y * y;
}

int32_t saturation(const CandidateColour& c) {
    const int32_t r = c.red, g = c.green, b = c.blue;
    return (r - g) * (r - g) + (g - b) * (g - b) + (b - r) * (b - r);
}

void sort_candidates(CandidateColour* list, int count, int mainlen, int16_t mode, int32_t k) {
    auto by_count = [](const CandidateColour& c) { return count_of(c); };
    auto by_grey = [k](const CandidateColour& c) { return grey_distance(c, k); };
    switch (mode) {
        case 1:
            sort_descending(list, list + count, by_count);
            break;
        case 2:
            sort_descending(list, list + count, by_grey);
            break;
        case 3:
            sort_descending(list, list + mainlen, by_count);
            sort_descending(list + mainlen, list + count, by_grey);
            break;
        case 4:
            sort_descending(list, list + mainlen, by_count);
            sort_descending(list + mainlen, list + count, saturation);
            break;
        default:
            break;  // 0: code order
    }
}

bool in_palette(const PaletteColour& c, int n) {
    PaletteColour* const chosen = palette();
    for (int j = 0; j < n; ++j)
        if (chosen[j].red == c.red && chosen[j].green == c.green && chosen[j].blue == c.blue) return true;
    return false;
}

// The largest count of a group of colours and the sum of its counts.
struct Group {
    int64_t sum = 0;
    int32_t best_count = 0;
    PaletteColour best{};
    void add(int r, int g, int b) {
        const int32_t count = reduction_state().histogram[code_of(r, g, b)];
        sum += count;
        if (count > best_count) {
            best_count = count;
            best =
                PaletteColour{static_cast<uint16_t>(r), static_cast<uint16_t>(g), static_cast<uint16_t>(b)};
        }
    }
};

// Appends warm and strong-red colours after the frequent ones; returns n.
int add_priority_colours(int n, int m, const Analysis& a, int16_t debug) {
    PaletteColour* const chosen = palette();
    Group bands[8];
    for (int r = 1; r <= 15; ++r)
        for (int g = 0; g < r; ++g)
            for (int b = std::max(0, 2 * g - (3 * r) / 2); b < g; ++b)
                bands[(3 * r + 6 * g + b) / 20].add(r, g, b);
    Group red;
    for (int r = 9; r <= 15; ++r)
        for (int g = 0; g < r / 2; ++g)
            for (int b = 0; b < r / 2; ++b) red.add(r, g, b);

    const int free_slots = m - n;
    const int first = (free_slots >= 12) ? 2 : 3;
    const int last = (free_slots >= 14) ? 7 : 6;
    for (int band = first; band <= last; ++band) {
        const Group& g = bands[band];
        trace(debug, 7, MSG_PRIORITY, unsigned{g.best.red}, unsigned{g.best.green}, unsigned{g.best.blue},
              static_cast<long>(g.sum));
        if (n < m && g.sum > a.target_threshold && !in_palette(g.best, n)) chosen[n++] = g.best;
    }
    if (red.best_count > 0 && red.sum >= a.target_threshold && m >= 10) {
        trace(debug, 7, MSG_PRIORITY, unsigned{red.best.red}, unsigned{red.best.green},
              unsigned{red.best.blue}, static_cast<long>(red.sum));
        if (n < m && !in_palette(red.best, n)) chosen[n++] = red.best;
    }
    return n;
}

struct Picks {
    int main = 0, secondary = 0;
    void count(int index, int mainlen) { (index < mainlen ? main : secondary) += 1; }
};

// Fills entries n..m-1 from the candidate list.
void select_colours(const CandidateColour* list, int count, int mainlen, int n, int m, int16_t debug,
                    int16_t sort_mode) {
    PaletteColour* const chosen = palette();
    const CandidateColour black{};
    int start = 0;
    if (n == 0) {
        chosen[0] = as_palette(count > 0 ? list[0] : black);
        n = 1;
        start = 1;
    }
    int32_t t = 1;
    for (;;) {
        Picks picks;
        trace(debug, 8, MSG_DISTANCE, t);
        int k = n;
        for (int i = start; i < count && k < m; ++i) {
            bool near = false;
            for (int j = 0; j < k && !near; ++j) near = distance_to(chosen[j], list[i]) <= t;
            if (near) continue;
            chosen[k] = as_palette(list[i]);
            picks.count(i, mainlen);
            trace(debug, 9, MSG_GREEDY_PICK, i, unsigned{list[i].red}, unsigned{list[i].green},
                  unsigned{list[i].blue}, static_cast<long>(count_of(list[i])));
            ++k;
        }
        if (k >= m) {
            int32_t d = FIRST_MIN_DISTANCE;
            for (int e = n; e < m; ++e)
                for (int j = 0; j < e; ++j) d = std::min(d, distance_between(chosen[e], chosen[j]));
            // Every colour taken lies farther than t from those before it, so
            // d > t and t grows with every pass.
            if (d < DISTANCE_LIMIT && d > t) {
                t = d;
                continue;
            }
            return;
        }
        // The candidates ran out: farthest-point choice for the rest.
        for (; k < m; ++k) {
            int best = 0;
            int32_t best_distance = 0;
            for (int i = 0; i < count; ++i) {
                int32_t nearest = INT32_MAX;
                for (int j = 0; j < k; ++j) nearest = std::min(nearest, distance_to(chosen[j], list[i]));
                if (nearest > best_distance) {
                    best_distance = nearest;
                    best = i;
                }
            }
            const CandidateColour& c = count > 0 ? list[best] : black;
            chosen[k] = as_palette(c);
            picks.count(best, mainlen);
            trace(debug, 9, MSG_FARTHEST_PICK, unsigned{c.red}, unsigned{c.green}, unsigned{c.blue},
                  static_cast<long>(count_of(c)));
        }
        if (sort_mode >= 2) trace(debug, 3, MSG_PICK_SUMMARY, picks.main, picks.secondary);
        return;
    }
}

int32_t luminance(const PaletteColour& c) { return 3 * c.red + 6 * c.green + c.blue; }

void build_inverse_map(int m) {
    PaletteColour* const chosen = palette();
    int32_t* histogram = reduction_state().histogram;
    for (int r = 0; r < 16; ++r)
        for (int g = 0; g < 16; ++g)
            for (int b = 0; b < 16; ++b) {
                int best = 0;
                int32_t best_error = INT32_MAX;
                for (int j = 0; j < m; ++j) {
                    const int32_t dr = int32_t{chosen[j].red} - r;
                    const int32_t dg = int32_t{chosen[j].green} - g;
                    const int32_t db = int32_t{chosen[j].blue} - b;
                    const int32_t error = 3 * dr * dr + 6 * dg * dg + db * db;
                    if (error < best_error) {
                        best_error = error;
                        best = j;
                    }
                }
                int32_t& cell = histogram[code_of(r, g, b)];
                cell = static_cast<int32_t>((static_cast<uint32_t>(cell) & 0xFFFF0000u) |
                                            static_cast<uint32_t>(best));
            }
}

}  // namespace

int32_t colour_distance(int32_t dr, int32_t dg, int32_t db) {
    const int64_t r = dr, g = dg, b = db;
    const int64_t u = 5 * b - 2 * r - 3 * g;
    const int64_t v = 5 * r - 4 * g - b;
    const int64_t y = 3 * r + 6 * g + b;
    const int64_t d = int64_t{reduction_settings().chroma_weight} * (u * u + v * v) + y * y;
    return static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
}

const PaletteColour* reduction_palette() { return palette(); }
const PaletteColour* palette8() { return colour_state().palette8; }

uint16_t inverse_colour_map(uint16_t code) {
    return trunc16(static_cast<uint32_t>(reduction_state().histogram[code & 0x0FFFu]));
}

bool allocate_candidate_list() {
    release_candidate_list();
    std::unique_ptr<CandidateColour[]>& list = reduction_state().candidates;
    list = kit_alloc_array<CandidateColour>(CANDIDATE_CAPACITY);
    return list != nullptr;
}

void release_candidate_list() { reduction_state().candidates.reset(); }

int16_t build_reduction_palette() {
    PaletteColour* const chosen = palette();
    ReductionSettings& s = reduction_settings();
    console_write(stderr, MSG_COMPRESSING);
    if (!reduction_state().candidates && !allocate_candidate_list()) return -1;
    CandidateColour* list = reduction_state().candidates.get();

    const int m = std::clamp<int>(s.palette_size, 1, PALETTE_ENTRIES);
    const int16_t debug = s.debug_level;
    const Analysis a = analyse(s, m);
    const int32_t* histogram = reduction_state().histogram;

    int used = 0, c1 = 0, c2 = 0, c3 = 0;
    for (int code = 0; code < HISTOGRAM_SIZE; ++code) {
        const int64_t count = histogram[code];
        used += count > 0;
        c1 += count > a.frequent_threshold;
        c2 += count > a.main_threshold;
        c3 += count > a.target_threshold;
    }
    trace(debug, 2, MSG_USED_COLOURS, used, c3);
    if (s.sort_mode >= 2)
        trace(debug, 2, MSG_FREQUENT_MAIN, c1, c2);
    else
        trace(debug, 2, MSG_FREQUENT, c1);
    if (c3 > CANDIDATE_CAPACITY) {
        console_write(stdout, MSG_TOO_MANY_COLOURS);
        release_candidate_list();
        return PRESCAN_TOO_MANY_COLOURS;
    }

    // Main part first, then the target part. Counted from the colours
    // themselves, so that a main threshold above the frequent one (V below
    // M) gives an empty main part rather than a negative length.
    int mainlen = 0, count = 0;
    for (int code = 0; code < HISTOGRAM_SIZE; ++code) {
        const int64_t c = histogram[code];
        if (c > a.target_threshold && c <= a.frequent_threshold && c > a.main_threshold) ++mainlen;
    }
    for (PaletteColour& p : colour_state().palette) p = PaletteColour{};
    int n = 0, target_at = mainlen;
    for (int code = 0; code < HISTOGRAM_SIZE; ++code) {
        const int64_t c = histogram[code];
        const CandidateColour colour{static_cast<uint8_t>(code >> 8), static_cast<uint8_t>((code >> 4) & 15),
                                     static_cast<uint8_t>(code & 15)};
        if (c > a.frequent_threshold) {
            if (n < m) chosen[n++] = as_palette(colour);
        } else if (c > a.main_threshold && c > a.target_threshold) {
            list[count++] = colour;
        } else if (c > a.target_threshold) {
            list[target_at++] = colour;
        }
    }
    count = target_at;
    sort_candidates(list, count, mainlen, s.sort_mode, s.chroma_weight);

    if (s.priority_colours != 0) n = add_priority_colours(n, m, a, debug);
    select_colours(list, count, mainlen, n, m, debug, s.sort_mode);

    std::stable_sort(chosen, chosen + m, [](const PaletteColour& x, const PaletteColour& y) {
        return luminance(x) < luminance(y);
    });
    build_inverse_map(m);
    for (int i = 0; i < PALETTE_ENTRIES; ++i)
        colour_state().palette8[i] = PaletteColour{static_cast<uint16_t>(chosen[i].red * 17),
                                                   static_cast<uint16_t>(chosen[i].green * 17),
                                                   static_cast<uint16_t>(chosen[i].blue * 17)};
    console_write(stderr, MSG_COMPLETE);
    release_candidate_list();
    return 0;
}
