// The two-pass palette: thresholds, candidate order, priority colours,
// greedy and farthest-point selection, the final order and the inverse map,
// on histograms set up directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "colour/colour.hpp"
#include "colour/colour_state.hpp"

namespace {

// Runs the palette construction on histograms written straight into the shared colour state and
// checks the palette, the traces and the colour map it leaves. A test changes the settings, then
// set_histogram fills the counters and the geometry, and build() runs the construction and copies
// out what it produced. The copies go to literal expectations, to a brute-force check of the map,
// or to Reference, a second implementation of the same selection. The state is global, so the
// fixture resets it around each test, and loops that change settings reset it again before each
// case.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Packs the 4-bit levels into the 12-bit index used for the histogram and the inverse map:
// (15,8,0) gives 3840 + 128 = 3968.
int code(const Rgb& c) { return c.r * 256 + c.g * 16 + c.b; }

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// A picture of w x h with the histogram given by `counts`.
void set_histogram(int w, int h, const std::vector<std::pair<Rgb, int32_t>>& counts) {
    ReductionState& st = reduction_state();
    // A build leaves its inverse map in these counters, so without the clearing a second histogram
    // in one test would count old map entries as colours.
    std::fill(std::begin(st.histogram), std::end(st.histogram), 0);
    // A colour listed twice keeps its last count; the counts are not added up.
    for (const auto& [c, n] : counts) st.histogram[code(c)] = n;
    // The thresholds come from this size and the region weights, not from the sum of the counts,
    // so the two need not agree.
    set_analysis_geometry(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
}

struct Built {
    int16_t result;
    std::string out, err;
    std::vector<Rgb> palette;  // 16 entries
    std::vector<int32_t> histogram;
};

Built build() {
    // The construction releases the candidate list, so each build needs a fresh allocation first.
    EXPECT_TRUE(allocate_candidate_list());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Built b;
    b.result = build_reduction_palette();
    std::fflush(stdout);
    std::fflush(stderr);
    b.out = testing::internal::GetCapturedStdout();
    b.err = testing::internal::GetCapturedStderr();
    // All 16 entries are copied even for a smaller palette size, so that tests can also check the
    // black tail.
    for (int i = 0; i < 16; ++i) {
        const PaletteColour& p = reduction_palette()[i];
        b.palette.push_back({p.red, p.green, p.blue});
    }
    // Taken after the build, when the low 16 bits of each counter hold the map and no longer the
    // count.
    b.histogram.assign(std::begin(reduction_state().histogram), std::end(reduction_state().histogram));
    EXPECT_EQ(reduction_state().candidates, nullptr) << "the candidate list is released";
    return b;
}

std::vector<Rgb> repeat(Rgb c, int n) { return std::vector<Rgb>(n, c); }

std::vector<Rgb> concat(std::initializer_list<std::vector<Rgb>> parts) {
    std::vector<Rgb> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Brute force: the nearest of the first m entries by 3:6:1 squared error,
// the lowest index among equals; and palette8 = 17 x the levels.
void expect_inverse_map_and_palette8(const std::vector<Rgb>& palette, int m) {
    // Every possible code is checked, not just those in the histogram: the map must give an answer
    // for colours the picture never had.
    for (int c = 0; c < 4096; ++c) {
        const int r = c >> 8, g = (c >> 4) & 15, b = c & 15;
        int best = -1;
        long best_error = 0;
        for (int j = 0; j < m; ++j) {
            const long e = 3L * (palette[j].r - r) * (palette[j].r - r) +
                           6L * (palette[j].g - g) * (palette[j].g - g) +
                           1L * (palette[j].b - b) * (palette[j].b - b);
            // The strict comparison keeps the lowest index among equals. With 14 black entries in
            // front, code 0 must map to entry 0.
            if (best < 0 || e < best_error) best = j, best_error = e;
        }
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(inverse_colour_map(static_cast<uint16_t>(c)), best) << "code " << c;
    }
    // Runs over all 16 entries whatever m is. The factor 17 takes level 15 to 255.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(palette8()[i].red, palette[i].r * 17);
        EXPECT_EQ(palette8()[i].green, palette[i].g * 17);
        EXPECT_EQ(palette8()[i].blue, palette[i].b * 17);
    }
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

class PaletteTest : public testing::Test {
   protected:
    void SetUp() override { reset_colour_state(); }
    void TearDown() override { reset_colour_state(); }
};

// The distance is k * (u*u + v*v) + y*y, with k the chroma weight, u = 5db - 2dr - 3dg, v = 5dr -
// 4dg - db and y = 3dr + 6dg + db. Reference::dist works it out the same way.
TEST_F(PaletteTest, ColourDistance) {
    reduction_settings().chroma_weight = 2;
    // One red step has u = -2, v = 5, y = 3: 2 * (4 + 25) + 9 = 67.
    EXPECT_EQ(colour_distance(1, 0, 0), 67);
    EXPECT_EQ(colour_distance(-1, 0, 0), 67);
    EXPECT_EQ(colour_distance(0, 0, 1), 53);
    // The factors in u and in v add up to 0, so a grey difference has no chroma part and leaves
    // 150 * 150 at any weight.
    EXPECT_EQ(colour_distance(15, 15, 15), 22500);
    EXPECT_EQ(colour_distance(0, 1, 0), 2 * (9 + 16) + 36);
    reduction_settings().chroma_weight = 1;
    EXPECT_EQ(colour_distance(1, 0, 0), 38);
    reduction_settings().chroma_weight = 32767;  // the largest accepted weight stays within 32 bits
    // Here u = -60, v = 150 and y = -60, which gives 855222300, below 2^31.
    EXPECT_EQ(colour_distance(15, -15, -15), 32767 * (60 * 60 + 150 * 150) + 60 * 60);
}

// W = H = 100 gives the total weight 1x2500 + 2x5000 + 4x2500 = 22500 with the
// default region weights: target 4 (V 5000), main 22 (J 1000), frequent 1406.
TEST_F(PaletteTest, TwoFrequentColoursAndBlackInLuminanceOrder) {
    const Rgb red{15, 0, 0}, blue{0, 0, 15};
    // The 3 sits above the low 16 bits, to show that writing the map leaves the upper half of a
    // counter alone.
    set_histogram(100, 100, {{red, 10000}, {blue, 12500 + (3 << 16)}});
    const Built b = build();
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(b.err, "\rColor Compressing..complete.\n");
    EXPECT_EQ(b.out, "");  // debug level 0
    // Both colours pass 1406 and enter directly, which leaves no candidates, so the other 14 slots
    // turn black. The order follows 3r + 6g + b: black 0, blue 15, red 45.
    EXPECT_EQ(b.palette, concat({repeat({0, 0, 0}, 14), {blue, red}}));
    expect_inverse_map_and_palette8(b.palette, 16);
    EXPECT_EQ(b.histogram[code(blue)] >> 16, 3) << "only the low 16 bits hold the map";
}

TEST_F(PaletteTest, GreedyThenFarthestPointWithTraces) {
    ReductionSettings& s = reduction_settings();
    s.palette_size = 8;
    s.sort_mode = 0;
    s.debug_level = 9;
    set_histogram(100, 100, {{{0, 0, 0}, 100}, {{0, 0, 1}, 100}, {{15, 15, 15}, 100}});
    const Built b = build();
    EXPECT_EQ(b.result, 0);
    // A count of 100 is above the main threshold of 22 but below the frequent one, 22500 / 8 =
    // 2812. Candidate 0, black, opens the palette without a trace, so the numbered traces start at
    // 1.
    std::string expected =
        "4096色中3色使用。うち対象3色、多頻度0色\n"
        "Dist = 1\n"
        "Debug    1 : 0 , 0 , 1 = 100\n"
        "Debug    2 : F , F , F = 100\n";
    // Once all three candidates are in the palette, each is at distance 0 from it, and the five
    // slots left repeat candidate 0.
    for (int i = 0; i < 5; ++i) expected += "Debug Rev. : 0 , 0 , 0 = 100\n";
    EXPECT_EQ(b.out, expected);
    EXPECT_EQ(b.palette, concat({repeat({0, 0, 0}, 6), {{0, 0, 1}, {15, 15, 15}}, repeat({0, 0, 0}, 8)}));
    expect_inverse_map_and_palette8(b.palette, 8);
    for (int c = 0; c < 4096; ++c) ASSERT_LT(inverse_colour_map(static_cast<uint16_t>(c)), 8);
}

TEST_F(PaletteTest, ThresholdGrowsUntilTheGreedyPassRunsOut) {
    // Sixteen greys 100 d^2 apart: passes with t = 1, 100 and 400 take greys
    // 1..7, then the even ones, then every third; farthest-point choice adds
    // greys 1 and 2.
    ReductionSettings& s = reduction_settings();
    s.palette_size = 8;
    s.sort_mode = 0;
    s.debug_level = 8;
    std::vector<std::pair<Rgb, int32_t>> greys;
    for (int v = 0; v < 16; ++v) greys.push_back({{v, v, v}, 100});
    set_histogram(100, 100, greys);
    const Built b = build();
    // The next threshold is the smallest distance in the filled palette: 100 between neighbours,
    // then 400 between every second grey. A candidate must lie strictly beyond it, so 400 asks for
    // steps of three, and those give only six greys.
    EXPECT_EQ(b.out, "4096色中16色使用。うち対象16色、多頻度0色\nDist = 1\nDist = 100\nDist = 400\n");
    std::vector<Rgb> expected;
    // After 0, 3, 6, 9, 12 and 15, every other grey is 100 from its nearest entry; the tie goes to
    // the first in the list, grey 1 and then grey 2.
    for (int v : {0, 1, 2, 3, 6, 9, 12, 15}) expected.push_back({v, v, v});
    expected.resize(16, Rgb{0, 0, 0});
    EXPECT_EQ(b.palette, expected);
    expect_inverse_map_and_palette8(b.palette, 8);
}

TEST_F(PaletteTest, FilledPaletteFarApartEndsAfterOnePassWithoutSummary) {
    // With a chroma weight of 30000 any two colours that do not differ by a
    // grey lie 25600 or more apart, so the first filled pass is final.
    ReductionSettings& s = reduction_settings();
    s.palette_size = 8;
    s.chroma_weight = 30000;
    s.sort_mode = 2;
    s.debug_level = 9;
    const std::vector<Rgb> colours = {{15, 0, 0},  {0, 15, 0},  {0, 0, 15}, {0, 15, 15},
                                      {15, 0, 15}, {15, 15, 0}, {0, 0, 0},  {15, 8, 0}};
    std::vector<std::pair<Rgb, int32_t>> counts;
    for (const Rgb& c : colours) counts.push_back({c, 50});
    set_histogram(100, 100, counts);
    const Built b = build();
    EXPECT_EQ(lines_starting(b.out, "Dist = ").size(), 1u) << b.out;
    // Eight colours give seven traces, as the first enters silently. The prefix also matches the
    // farthest-point lines, so the count shows that none were printed.
    EXPECT_EQ(lines_starting(b.out, "Debug ").size(), 7u) << b.out;
    EXPECT_EQ(b.out.find("パレット構成"), std::string::npos) << b.out;
    // The palette is in luminance order, so both sides are sorted by code to compare just which
    // colours were chosen.
    std::vector<Rgb> chosen(b.palette.begin(), b.palette.begin() + 8);
    std::vector<Rgb> want = colours;
    auto by_code = [](const Rgb& x, const Rgb& y) { return code(x) < code(y); };
    std::sort(chosen.begin(), chosen.end(), by_code);
    std::sort(want.begin(), want.end(), by_code);
    EXPECT_EQ(chosen, want);
}

// Five candidates: main part (count above 22) B, C; target part A, D, E.
// Picked by the first pass in list order, so the traces show the order.
TEST_F(PaletteTest, SortModesOrderTheCandidates) {
    // The counts in the next line sit close to the thresholds: 5 for D is just above the target 4,
    // and 20 for E just below the main 22.
    const Rgb A{0, 0, 12}, B{2, 2, 2}, C{8, 8, 8}, D{15, 0, 0}, E{15, 15, 0};
    const std::vector<std::pair<Rgb, int32_t>> counts = {{A, 10}, {B, 50}, {C, 100}, {D, 5}, {E, 20}};
    // clang-format off
    const std::vector<Rgb> orders[5] = {
        {B, C, A, D, E},  // code order in each part
        {C, B, E, A, D},  // by count
        {E, D, A, B, C},  // by distance from mid-grey: 14725, 14275, 12112, 3600, 0
        {C, B, E, D, A},  // main by count, target by distance from mid-grey
        {C, B, D, E, A},  // main by count, target by saturation (D and E tie at 450)
    };
    // clang-format on
    for (int16_t p = 0; p <= 4; ++p) {
        reset_colour_state();
        reduction_settings().sort_mode = p;
        reduction_settings().debug_level = 9;
        set_histogram(100, 100, counts);
        const Built b = build();
        std::vector<std::string> want;
        const std::vector<Rgb>& order = orders[p];
        // Starts at 1 because order[0] opens the palette without a trace.
        for (int i = 1; i < 5; ++i) {
            const Rgb& c = order[i];
            char line[64];
            const int32_t n =
                std::find_if(counts.begin(), counts.end(), [&](auto& e) { return e.first == c; })->second;
            std::snprintf(line, sizeof line, "Debug %4d : %X , %X , %X = %d", i, c.r, c.g, c.b, n);
            want.push_back(line);
        }
        // The four spaces in the prefix let in greedy lines with a one-digit number and keep out
        // the "Debug Rev." lines.
        EXPECT_EQ(lines_starting(b.out, "Debug    "), want) << "P = " << p;
        // Farthest-point choice repeats candidate 0 for the 11 slots left.
        EXPECT_EQ(std::count(b.palette.begin(), b.palette.end(), order[0]), 12) << "P = " << p;
    }
}

TEST_F(PaletteTest, PriorityColoursFromWarmBandsAndStrongRed) {
    ReductionSettings& s = reduction_settings();
    s.priority_colours = 1;
    s.debug_level = 7;
    // (8,4,2) and (12,2,1) both fall into band 2; (12,2,1) is also the
    // strongest red, already in the palette then.
    set_histogram(100, 100, {{{8, 4, 2}, 10}, {{12, 2, 1}, 30}});
    const Built b = build();
    // The band line prints one colour with the count of the whole band, 10 + 30 = 40; the strong
    // red line below prints that colour's own 30.
    std::string expected = "4096色中2色使用。うち対象2色、多頻度0色、主構成1色\nDebug Pal : C , 2 , 1 = 40\n";
    for (int i = 0; i < 5; ++i) expected += "Debug Pal : 0 , 0 , 0 = 0\n";
    expected += "Debug Pal : C , 2 , 1 = 30\n";
    expected += "パレット構成：主 = 14色、副 = 1色\n";
    EXPECT_EQ(b.out, expected);
    // One slot is fixed by priority, the greedy pass adds (8,4,2), and the 14 left repeat
    // candidate 0, which is (12,2,1) again. Its luminance of 49 puts it before (8,4,2) with 50.
    EXPECT_EQ(b.palette, concat({repeat({12, 2, 1}, 15), {{8, 4, 2}}}));
    expect_inverse_map_and_palette8(b.palette, 16);

    // Eight free slots: bands 3 to 6 only, and no strong red below M = 10.
    reset_colour_state();
    reduction_settings().priority_colours = -1;
    reduction_settings().palette_size = 8;
    reduction_settings().debug_level = 7;
    set_histogram(100, 100, {{{15, 10, 5}, 10}, {{12, 2, 1}, 30}});  // (15,10,5): band 5
    const Built c = build();
    EXPECT_EQ(lines_starting(c.out, "Debug Pal : "),
              (std::vector<std::string>{"Debug Pal : 0 , 0 , 0 = 0", "Debug Pal : 0 , 0 , 0 = 0",
                                        "Debug Pal : F , A , 5 = 10", "Debug Pal : 0 , 0 , 0 = 0"}));
    // The band colour is fixed; the greedy pass adds (12,2,1), candidate 0,
    // which the farthest-point fill then repeats.
    EXPECT_EQ(c.palette, concat({repeat({12, 2, 1}, 7), {{15, 10, 5}}, repeat({0, 0, 0}, 8)}));
}

TEST_F(PaletteTest, FreeSlotsChooseTheBands) {
    // Free slots 14 and more: bands 2..7; 12 and 13: 2..6; fewer: 3..6.
    const struct {
        int16_t m;
        size_t bands;
    } cases[] = {{16, 6}, {14, 6}, {13, 5}, {12, 5}, {11, 4}, {8, 4}};
    for (const auto& c : cases) {
        reset_colour_state();
        reduction_settings().priority_colours = 1;
        reduction_settings().palette_size = c.m;
        reduction_settings().debug_level = 7;
        // The count of 10 is far from frequent, so all M slots are free when the bands are chosen.
        // A strong red would add a line with the same prefix and spoil the count.
        set_histogram(100, 100, {{{15, 10, 5}, 10}});  // band 5, not a strong red
        const Built b = build();
        EXPECT_EQ(lines_starting(b.out, "Debug Pal : ").size(), c.bands) << "M = " << c.m;
    }
}

TEST_F(PaletteTest, TargetDivisorLowersTheMainDivisor) {
    const std::vector<std::pair<Rgb, int32_t>> counts = {
        {{0, 0, 12}, 10}, {{2, 2, 2}, 50}, {{8, 8, 8}, 100}, {{15, 0, 0}, 5}, {{15, 15, 0}, 2000}};
    struct Case {
        int32_t v, j_after;
        const char* counts_line;  // used, c3, c1, c2
        const char* summary;
        // clang-format off
    } cases[] = {
        // V 500: main and target thresholds coincide at 45; no target part.
        {500, 500, "4096色中5色使用。うち対象3色、多頻度1色、主構成3色\n", "パレット構成：主 = 15色、副 = 0色\n"},
        // V 0: both thresholds 0, every colour that is not frequent is main.
        {0, 0, "4096色中5色使用。うち対象5色、多頻度1色、主構成5色\n", "パレット構成：主 = 15色、副 = 0色\n"},
        // V 10: main threshold 2250 above the frequent one (1406): the colour
        // of 2000 is frequent and not main; the main part is empty.
        {10, 10, "4096色中5色使用。うち対象3色、多頻度1色、主構成0色\n", "パレット構成：主 = 0色、副 = 15色\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The build writes to the main divisor, so without this reset a case would start from the
        // value left by the one before.
        reset_colour_state();
        reduction_settings().target_divisor = c.v;
        reduction_settings().debug_level = 3;
        set_histogram(100, 100, counts);
        const Built b = build();
        EXPECT_EQ(b.result, 0);
        EXPECT_EQ(reduction_settings().main_divisor, c.j_after) << "V = " << c.v;
        EXPECT_EQ(b.out, std::string(c.counts_line) + c.summary) << "V = " << c.v;
        // Its luminance is 45 + 90 = 135, against 80 for (8,8,8), the next highest.
        EXPECT_EQ(b.palette[15], (Rgb{15, 15, 0})) << "the frequent colour is the lightest";
        expect_inverse_map_and_palette8(b.palette, 16);
    }
}

TEST_F(PaletteTest, LargeRegionWeightsDoNotWrapTheTotal) {
    // 1000 x 1000 with every weight 2^31 - 1: the total is about 2.1e15, so a
    // count of 2^31 - 1 stays below every threshold.
    ReductionSettings& s = reduction_settings();
    // With equal weights the total is width x height x weight. Even divided by 5000 it is about
    // 4.3e11, some 200 times the largest count a counter can hold, while a 32-bit total would
    // wrap.
    s.weight_outer = s.weight_middle = s.weight_centre = INT32_MAX;
    s.sort_mode = 0;
    s.debug_level = 2;
    set_histogram(1000, 1000, {{{7, 3, 9}, INT32_MAX}});
    const Built b = build();
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(b.out, "4096色中1色使用。うち対象0色、多頻度0色\n");
    // The only colour misses the target threshold, so there is nothing to choose from and black
    // fills every slot.
    EXPECT_EQ(b.palette, repeat({0, 0, 0}, 16));
}

TEST_F(PaletteTest, MoreThan1048TargetColoursStopTheImage) {
    for (int n : {1048, 1049}) {
        std::vector<std::pair<Rgb, int32_t>> counts;
        // The first n codes each get 10, above the target threshold of 4 and below the main one of
        // 22, so all n are candidates.
        for (int c = 0; c < n; ++c) counts.push_back({{c >> 8, (c >> 4) & 15, c & 15}, 10});
        set_histogram(100, 100, counts);
        const Built b = build();
        if (n == 1048) {
            EXPECT_EQ(b.result, 0);
            EXPECT_EQ(b.out, "");
            expect_inverse_map_and_palette8(b.palette, 16);
        } else {
            // The refusal must still release the candidate list, which build() checks, and the
            // progress line stays without its "complete".
            EXPECT_EQ(b.result, PRESCAN_TOO_MANY_COLOURS);
            EXPECT_EQ(b.out, "このデータはパスなの。\n");
            EXPECT_EQ(b.err, "\rColor Compressing..");
        }
    }
}

// ---------------------------------------------------------------------------
// A straightforward second implementation, without priority colours,
// compared on random sparse histograms.

struct Reference {
    // The palette size, the sort mode and the chroma weight.
    int m, p, k;
    int64_t total = 0;
    // Only a reference: the vector must outlive this object, and it has to be a copy made before
    // the build overwrites the counters.
    const std::vector<int32_t>& hist;

    int32_t dist(const Rgb& a, const Rgb& b) const {
        const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
        const int u = 5 * db - 2 * dr - 3 * dg, v = 5 * dr - 4 * dg - db, y = 3 * dr + 6 * dg + db;
        return k * (u * u + v * v) + y * y;
    }

    // Each colour falls into the first class whose threshold its count strictly exceeds: frequent,
    // main, then target. Frequent ones go straight into the palette, the others form the candidate
    // list.
    std::vector<Rgb> run(int64_t target_t, int64_t main_t) const {
        const int64_t freq_t = total / m;
        std::vector<Rgb> pal, mainp, targetp;
        for (int c = 0; c < 4096; ++c) {
            const Rgb col{c >> 8, (c >> 4) & 15, c & 15};
            if (hist[c] > freq_t) {
                // When more than m colours are frequent, the lowest codes win. The rest are
                // dropped and do not become candidates.
                if (static_cast<int>(pal.size()) < m) pal.push_back(col);
            } else if (hist[c] > main_t) {
                mainp.push_back(col);
            } else if (hist[c] > target_t) {
                targetp.push_back(col);
            }
        }
        auto cnt = [&](const Rgb& c) { return hist[code(c)]; };
        // The distance from (8,8,8): its luminance is 3 * 8 + 6 * 8 + 8 = 80, and a grey adds
        // nothing to u and v.
        auto grey = [&](const Rgb& c) {
            const int u = 5 * c.b - 3 * c.g - 2 * c.r, v = 5 * c.r - 4 * c.g - c.b,
                      y = 3 * c.r + 6 * c.g + c.b - 80;
            return k * (u * u + v * v) + y * y;
        };
        // Compares strictly, so under the stable sorts equal keys stay in code order, main part
        // first.
        auto desc = [](auto key) { return [key](const Rgb& a, const Rgb& b) { return key(a) > key(b); }; };
        std::vector<Rgb> list = mainp;
        list.insert(list.end(), targetp.begin(), targetp.end());
        // Marks where the target part begins. The list must not grow after this, or the iterator
        // would be invalid.
        const auto mid = list.begin() + static_cast<long>(mainp.size());
        // Modes 1 and 2 sort across the boundary between the parts, the later modes within each
        // part, and mode 0 keeps code order.
        if (p == 1) std::stable_sort(list.begin(), list.end(), desc(cnt));
        if (p == 2) std::stable_sort(list.begin(), list.end(), desc(grey));
        if (p >= 3) std::stable_sort(list.begin(), mid, desc(cnt));
        if (p == 3) std::stable_sort(mid, list.end(), desc(grey));

        size_t start = 0;
        if (pal.empty()) {
            // Without a frequent colour the first candidate opens the palette, and start = 1 keeps
            // it from being tried again. With no candidates either, black does.
            pal.push_back(list.empty() ? Rgb{0, 0, 0} : list[0]);
            start = 1;
        }
        // Entries up to here survive every retry; each pass chooses the others anew.
        const size_t fixed = pal.size();
        int32_t t = 1;
        while (true) {
            std::vector<Rgb> q(pal.begin(), pal.begin() + static_cast<long>(fixed));
            for (size_t i = start; i < list.size() && static_cast<int>(q.size()) < m; ++i) {
                bool ok = true;
                for (const Rgb& e : q) ok = ok && dist(e, list[i]) > t;
                if (ok) q.push_back(list[i]);
            }
            if (static_cast<int>(q.size()) == m) {
                int32_t d = 134217727;
                // Pairs of fixed entries are left out: no retry can part them, and a close pair
                // would hold the threshold down and repeat the same pass for ever. With nothing
                // chosen, d keeps its large start value and the loop ends.
                for (size_t e = fixed; e < q.size(); ++e)
                    for (size_t j = 0; j < e; ++j) d = std::min(d, dist(q[e], q[j]));
                // Each chosen entry lies more than t from all earlier ones, so d is above t and
                // the threshold rises with every retry. The loop therefore ends, with a palette
                // spread widely enough or with one the pass cannot fill.
                if (d < 25600) {
                    t = d;
                    continue;
                }
            }
            while (static_cast<int>(q.size()) < m) {
                // Stays the answer when every candidate is already in the palette, as no distance
                // then exceeds 0.
                Rgb best = list.empty() ? Rgb{0, 0, 0} : list[0];
                int32_t best_d = 0;
                for (const Rgb& c : list) {
                    int32_t near = INT32_MAX;
                    for (const Rgb& e : q) near = std::min(near, dist(e, c));
                    // Keeps the candidate whose nearest entry is farthest away; the strict
                    // comparison gives ties to the earlier one.
                    if (near > best_d) best_d = near, best = c;
                }
                q.push_back(best);
            }
            std::stable_sort(q.begin(), q.end(), [](const Rgb& a, const Rgb& b) {
                return 3 * a.r + 6 * a.g + a.b < 3 * b.r + 6 * b.g + b.b;
            });
            // Padded only after the sort, so the black filler stays behind the m real entries
            // instead of moving to the front.
            q.resize(16, Rgb{0, 0, 0});
            return q;
        }
    }
};

TEST_F(PaletteTest, MatchesASecondImplementationOnRandomHistograms) {
    // A fixed seed gives the same histograms in every run, so a failing round can be repeated.
    std::mt19937 rng(12345);
    for (int round = 0; round < 60; ++round) {
        reset_colour_state();
        // Sizes 8 to 16 cycle by 9 and the modes by 4, so 36 rounds meet every pair of them. The
        // chroma weight cycles by 3 and is thus tied to the size.
        const int m = 8 + round % 9;
        const int p = round % 4;  // saturation order is covered above
        ReductionSettings& s = reduction_settings();
        s.palette_size = static_cast<int16_t>(m);
        s.sort_mode = static_cast<int16_t>(p);
        s.chroma_weight = static_cast<int16_t>(1 + round % 3);
        const int w = 8 + static_cast<int>(rng() % 60), h = 8 + static_cast<int>(rng() % 60);
        std::vector<std::pair<Rgb, int32_t>> counts;
        const int colours = 3 + static_cast<int>(rng() % 40);
        for (int i = 0; i < colours; ++i) {
            const int c = static_cast<int>(rng() % 4096);
            // Counts may be 0 and codes may repeat. Many counts pass the frequent threshold,
            // roughly 2.25 * w * h / m, so a round can have more frequent colours than slots.
            counts.push_back({{c >> 8, (c >> 4) & 15, c & 15}, static_cast<int32_t>(rng() % (w * h))});
        }
        set_histogram(w, h, counts);
        // Read back from the state because repeated codes overwrite each other there, and before
        // the build because that replaces the counts.
        const std::vector<int32_t> before(std::begin(reduction_state().histogram),
                                          std::end(reduction_state().histogram));

        // Thresholds from the geometry, worked out here.
        const int64_t outer = h / 4 + (h - 3 * h / 4), central = 3 * h / 4 - h / 4;
        const int64_t side = w / 4 + (w - 3 * w / 4), centre = 3 * w / 4 - w / 4;
        Reference ref{m, p, s.chroma_weight, 0, before};
        // The default weights are 1 for the corners, 2 for the edges and 4 for the centre. An 8 x
        // 8 picture gives 16 + 64 + 64 = 144.
        ref.total = outer * side + 2 * (outer * centre + central * side) + 4 * central * centre;
        // For small pictures both quotients are 0; the strict comparisons then still keep out
        // colours with a count of 0.
        const std::vector<Rgb> want = ref.run(ref.total / 5000, ref.total / 1000);

        const Built b = build();
        ASSERT_EQ(b.result, 0);
        ASSERT_EQ(b.palette, want) << "round " << round;
        // Only the first m entries may be map targets, although the black tail could match dark
        // codes better.
        expect_inverse_map_and_palette8(b.palette, m);
    }
}

}  // namespace
