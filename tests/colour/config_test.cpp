// The configuration file: parameters, their messages, tables and finding the
// file.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "colour/colour.hpp"
#include "colour/colour_state.hpp"
#include "kit/alloc.hpp"
#include "tests/support/support.hpp"

namespace {

// Checks how the reduction configuration reader treats a file: which settings it leaves, what it
// prints, which correction tables it builds and where it looks for the file. Most tests pass a
// text to read_config_text, which resets the shared colour state, runs the reader and returns its
// status and printed output. The results themselves stay in that global state, so a test looks at
// reduction_settings() or correction_table() after the read and before the next reset. Accepted
// texts must end with status 0, refused ones with status 2 and an exact message. Table contents
// are compared with an independent calculation in polyline.
struct ConfigRun {
    int16_t status;
    std::string output;
};

// Leaves the parsed settings and tables in the global colour state for the caller to inspect. The
// state is reset first, so nothing set by an earlier text can satisfy a later check.
ConfigRun read_config_text(const std::string& text) {
    TempDir dir;
    const std::string name = dir.file("PIC.CFG");
    write_text(name, text);
    reset_colour_state();
    testing::internal::CaptureStdout();
    // The program path points into a directory that this function does not create, so the search
    // beside the program has nothing to offer and the result depends on the given text alone.
    const int16_t status = read_reduction_config(dir.file("nowhere/kestrel.exe").c_str(), name.c_str());
    // Text still waiting in the stdio buffer would be missing from the capture, so it is flushed
    // before the capture ends.
    std::fflush(stdout);
    return {status, testing::internal::GetCapturedStdout()};
}

// The fixed first part of each message, with its own newline; the cases append the quoted line.
// BAD_TABLE_LINE is for a point that is not two numbers, such as "10" or "ten 5", while
// BAD_TABLE_VALUE is for numbers out of range or out of order.
const std::string PARAMETER_ERROR = "Configファイルのパラメタエラー。\n";
const std::string UNPARSABLE_PARAMETER = "Configファイルに解析不能パラメタ。\n";
const std::string UNPARSABLE_LINE = "Configファイルの解析不能行発見。\n";
const std::string BAD_TABLE_NUMBER = "Configファイルの補正テーブル番号異常。\n";
const std::string DUPLICATE_TABLE = "Configファイルの補正テーブル重複指定。\n";
const std::string BAD_TABLE_LINE = "Configファイルの補正テーブル異常。\n";
const std::string BAD_TABLE_VALUE = "Configファイルの補正テーブル値異常。\n";

using Check = std::function<bool(const ReductionSettings&)>;

struct SettingCase {
    std::string text;
    Check check;  // the setting the text must leave
};

class SettingTest : public testing::TestWithParam<SettingCase> {};

// An accepted text must also be silent: the empty output is checked along with status 0, so a
// warning would fail the case even if the setting came out right.
TEST_P(SettingTest, SetsItsValue) {
    const SettingCase& c = GetParam();
    const ConfigRun run = read_config_text(c.text);
    EXPECT_EQ(run.status, 0) << c.text;
    EXPECT_EQ(run.output, "") << c.text;
    EXPECT_TRUE(c.check(reduction_settings())) << c.text;
}

// Compares field by field with a freshly constructed ReductionSettings. A new field has to be
// added here too, or a text that wrongly changes it would still pass as leaving the defaults.
bool all_defaults(const ReductionSettings& s) {
    const ReductionSettings d;
    return s.chroma_weight == d.chroma_weight && s.curve_red == d.curve_red &&
           s.curve_green == d.curve_green && s.curve_blue == d.curve_blue && s.lower_bound == d.lower_bound &&
           s.error_limit == d.error_limit && s.weight_outer == d.weight_outer &&
           s.weight_middle == d.weight_middle && s.weight_centre == d.weight_centre &&
           s.debug_level == d.debug_level && s.main_divisor == d.main_divisor &&
           s.left_bound == d.left_bound && s.palette_size == d.palette_size &&
           s.error_divisor == d.error_divisor && s.sort_mode == d.sort_mode &&
           s.priority_colours == d.priority_colours && s.right_bound == d.right_bound &&
           s.upper_bound == d.upper_bound && s.target_divisor == d.target_divisor &&
           s.analysis_width == d.analysis_width && s.analysis_height == d.analysis_height;
}

// The cases cover leading spaces, an optional "-" or "/" prefix, either letter case, and a later
// line overriding an earlier one. M is cut to 16 bits before its range check: 65548 - 65536 = 12
// is accepted. In the last case ";" and 254 letters fill the 255 characters of one read, so "M 9"
// starts a new line and takes effect instead of belonging to the comment.
INSTANTIATE_TEST_SUITE_P(
    Config, SettingTest,
    testing::Values(
        SettingCase{"", all_defaults},
        SettingCase{"; a comment\n\n* another\n   ;indented\n  \n   *M 9\n", all_defaults},
        SettingCase{"  -m12\n", [](auto& s) { return s.palette_size == 12; }},
        SettingCase{"m 12\n", [](auto& s) { return s.palette_size == 12; }},
        SettingCase{"/M8\n", [](auto& s) { return s.palette_size == 8; }},
        SettingCase{"M 9\nM 10\n", [](auto& s) { return s.palette_size == 10; }},
        SettingCase{"Mx\n", [](auto& s) { return s.palette_size == 16; }},
        SettingCase{"M 65548\n", [](auto& s) { return s.palette_size == 12; }},  // 16-bit wrap
        SettingCase{"M 12\r\n", [](auto& s) { return s.palette_size == 12; }},
        SettingCase{"CR 120\n", [](auto& s) { return s.curve_red == 120; }},
        SettingCase{"cg0\ncB 3\n", [](auto& s) { return s.curve_green == 0 && s.curve_blue == 3; }},
        SettingCase{"FA 3\nfb 5\nFc 2147483647\n",
                    [](auto& s) {
                        // 2147483647 is the largest 32-bit value and must arrive whole, unlike the
                        // M value that wraps at 16 bits.
                        return s.weight_outer == 3 && s.weight_middle == 5 && s.weight_centre == INT32_MAX;
                    }},
        SettingCase{"@ 1\n", [](auto& s) { return s.chroma_weight == 1; }},
        SettingCase{"D 7\nL 0\nR 9\nU 3\n",
                    [](auto& s) {
                        // The four values differ, so a letter that stored into another one's field
                        // would show up.
                        return s.lower_bound == 7 && s.left_bound == 0 && s.right_bound == 9 &&
                               s.upper_bound == 3;
                    }},
        SettingCase{"E 0\n", [](auto& s) { return s.error_limit == 0; }},
        SettingCase{"I\n", [](auto& s) { return s.debug_level == 1; }},
        SettingCase{"I -4\n", [](auto& s) { return s.debug_level == 1; }},
        SettingCase{"i 7\n", [](auto& s) { return s.debug_level == 7; }},
        SettingCase{"J 16\n", [](auto& s) { return s.main_divisor == 16; }},
        SettingCase{"O 4\no16\n", [](auto& s) { return s.error_divisor == 16; }},
        SettingCase{"P 0\n", [](auto& s) { return s.sort_mode == 0; }},
        SettingCase{"Q\n", [](auto& s) { return s.priority_colours == -1; }},
        SettingCase{"Q -3\n", [](auto& s) { return s.priority_colours == -3; }},
        SettingCase{"S -2\nS 2\nZ 1\n", all_defaults},
        SettingCase{"V 0\n", [](auto& s) { return s.target_divisor == 0; }},
        SettingCase{"X 1280\nY 1\n",
                    [](auto& s) { return s.analysis_width == 1280 && s.analysis_height == 1; }},
        // A line longer than 255 characters is read as two lines.
        SettingCase{";" + std::string(254, 'x') + "M 9\n", [](auto& s) { return s.palette_size == 9; }}));

struct ErrorCase {
    std::string text;
    std::string output;  // everything printed, the quoted line included
};

class ConfigErrorTest : public testing::TestWithParam<ErrorCase> {};

// The output is compared whole, so anything printed after the first message, such as a second
// error from a later line, fails the case.
TEST_P(ConfigErrorTest, PrintsItsMessageAndEndsWithStatus2) {
    const ErrorCase& c = GetParam();
    const ConfigRun run = read_config_text(c.text);
    EXPECT_EQ(run.status, 2) << c.text;
    EXPECT_EQ(run.output, c.output) << c.text;
}

// A quoted line keeps its own newline and gets one more, hence the double "\n"; "table" at the end
// of the file without a newline shows just one. A carriage return is dropped from the quote. Table
// numbers do not wrap as M does: 65538 would become 2 in 16 bits, yet it is refused. Points must
// have rising first numbers, although a first point at 0 is allowed. Once a table has been read, a
// parameter line such as "M 9" is no longer accepted.
INSTANTIATE_TEST_SUITE_P(
    Config, ConfigErrorTest,
    testing::Values(
        // Parameters: the prefix chooses the message; the line is quoted whole.
        ErrorCase{"-M17\n", PARAMETER_ERROR + "-M17\n\n"},
        ErrorCase{"M17\n", UNPARSABLE_PARAMETER + "M17\n\n"},
        ErrorCase{"M 12\n  /m 7\n", PARAMETER_ERROR + "  /m 7\n\n"},
        ErrorCase{"M\n", UNPARSABLE_PARAMETER + "M\n\n"},
        ErrorCase{"M  \t\n", UNPARSABLE_PARAMETER + "M  \t\n\n"},
        ErrorCase{"Cx 5\n", UNPARSABLE_PARAMETER + "Cx 5\n\n"},
        ErrorCase{"C\n", UNPARSABLE_PARAMETER + "C\n\n"}, ErrorCase{"F3\n", UNPARSABLE_PARAMETER + "F3\n\n"},
        ErrorCase{"-FD 3\n", PARAMETER_ERROR + "-FD 3\n\n"},
        ErrorCase{"FA -1\n", UNPARSABLE_PARAMETER + "FA -1\n\n"},
        ErrorCase{"X 1281\n", UNPARSABLE_PARAMETER + "X 1281\n\n"},
        ErrorCase{"X 0\n", UNPARSABLE_PARAMETER + "X 0\n\n"},
        ErrorCase{"Y 0\n", UNPARSABLE_PARAMETER + "Y 0\n\n"},
        ErrorCase{"@ 0\n", UNPARSABLE_PARAMETER + "@ 0\n\n"},
        ErrorCase{"` 3\n", UNPARSABLE_PARAMETER + "` 3\n\n"},
        ErrorCase{"J 15\n", UNPARSABLE_PARAMETER + "J 15\n\n"},
        ErrorCase{"O 3\n", UNPARSABLE_PARAMETER + "O 3\n\n"},
        ErrorCase{"O 17\n", UNPARSABLE_PARAMETER + "O 17\n\n"},
        ErrorCase{"P 5\n", UNPARSABLE_PARAMETER + "P 5\n\n"},
        ErrorCase{"S 3\n", UNPARSABLE_PARAMETER + "S 3\n\n"},
        ErrorCase{"Z 0\n", UNPARSABLE_PARAMETER + "Z 0\n\n"},
        ErrorCase{"V -1\n", UNPARSABLE_PARAMETER + "V -1\n\n"},
        ErrorCase{"E -1\n", UNPARSABLE_PARAMETER + "E -1\n\n"},
        ErrorCase{"CR -5\n", UNPARSABLE_PARAMETER + "CR -5\n\n"},
        ErrorCase{"A 1\n", UNPARSABLE_PARAMETER + "A 1\n\n"},
        ErrorCase{"w 1\n", UNPARSABLE_PARAMETER + "w 1\n\n"},
        ErrorCase{"[ 1\n", UNPARSABLE_PARAMETER + "[ 1\n\n"},
        ErrorCase{"9 1\n", UNPARSABLE_PARAMETER + "9 1\n\n"}, ErrorCase{"-\n", PARAMETER_ERROR + "-\n\n"},
        ErrorCase{"\tM 9\n", UNPARSABLE_PARAMETER + "\tM 9\n\n"},  // tabs are not skipped
        ErrorCase{"M 12\r\nM 99\r\n", UNPARSABLE_PARAMETER + "M 99\n\n"},
        // Tables.
        ErrorCase{"table 16\nendtbl\n", BAD_TABLE_NUMBER + "table 16\n\n"},
        ErrorCase{"table -1\nendtbl\n", BAD_TABLE_NUMBER + "table -1\n\n"},
        ErrorCase{"table x\nendtbl\n", BAD_TABLE_NUMBER + "table x\n\n"},
        ErrorCase{"table\n", BAD_TABLE_NUMBER + "table\n\n"},
        ErrorCase{"table", BAD_TABLE_NUMBER + "table\n"},
        ErrorCase{"table 65538\nendtbl\n", BAD_TABLE_NUMBER + "table 65538\n\n"},
        ErrorCase{"table 2\nendtbl\ntable 2\nendtbl\n", DUPLICATE_TABLE + "table 2\n\n"},
        ErrorCase{"table 2\n10 5\n10 6\nendtbl\n", BAD_TABLE_VALUE + "10 6\n\n"},
        ErrorCase{"table 2\n10 5\n9 6\nendtbl\n", BAD_TABLE_VALUE + "9 6\n\n"},
        ErrorCase{"table 2\n0 5\n0 6\nendtbl\n", BAD_TABLE_VALUE + "0 6\n\n"},
        ErrorCase{"table 2\n256 5\nendtbl\n", BAD_TABLE_VALUE + "256 5\n\n"},
        ErrorCase{"table 2\n10 -1\nendtbl\n", BAD_TABLE_VALUE + "10 -1\n\n"},
        ErrorCase{"table 2\n10\nendtbl\n", BAD_TABLE_LINE + "10\n\n"},
        ErrorCase{"table 2\nten 5\nendtbl\n", BAD_TABLE_LINE + "ten 5\n\n"},
        ErrorCase{"table 1\nendtbl\nM 9\n", UNPARSABLE_LINE + "M 9\n\n"},
        ErrorCase{"table 3\n10 20\n", "対応するendtblが発見できなかった(3番)。\n"},
        ErrorCase{"table 0\n; a comment\n\n", "対応するendtblが発見できなかった(0番)。\n"}));

// Every entry of a table from its points, worked out independently: the
// polyline through (0, 0), the points and (255, 255), in 32-bit integers.
std::vector<int> polyline(std::vector<std::pair<int, int>> points) {
    std::vector<int> out(256, 0);
    std::pair<int, int> previous{0, 0};
    // A point given at 0 replaces the implied start (0, 0), so the table may begin at another
    // height.
    if (!points.empty() && points.front().first == 0) {
        previous = points.front();
        points.erase(points.begin());
    }
    out[0] = previous.second;
    // The closing point is added even when the last given point is already at 255; the loop below
    // then skips that segment of no width.
    points.push_back({255, 255});
    for (const auto& [x1, y1] : points) {
        const auto [x0, y0] = previous;
        // The x1 > x0 test prevents a division by zero and keeps the value given for 255. Between
        // (64, 32) and (192, 224), entry 128 is (64 * 32 + 64 * 224) / 128 = 128. Division drops
        // the fraction, and a joint shared by two segments gets the same value from both.
        for (int i = x0; i <= x1 && x1 > x0; ++i) out[i] = ((x1 - i) * y0 + (i - x0) * y1) / (x1 - x0);
        previous = {x1, y1};
    }
    return out;
}

// A missing table becomes an empty vector, so the callers' size check stops the test before any
// entry is indexed.
std::vector<int> loaded_table(int n) {
    const uint8_t* t = correction_table(n);
    if (!t) return {};
    return std::vector<int>(t, t + 256);
}

// One text holds four tables, so it also shows that a table does not disturb its neighbours, that
// comments may stand between points, and that indented keywords and text after endtbl are
// accepted.
TEST(ConfigTables, PointsMakeAPolylineToTheEnd) {
    const ConfigRun run = read_config_text(
        "M 10\n; tables follow\n  table 2\n64 32\n* comment\n192 224\n  endtbl\n"
        "table 5\n0 40\nendtbl\ntable 15\nendtbl\ntable 0\n 255   100\nendtbl trailing text\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(reduction_settings().palette_size, 10);

    const std::vector<int> t2 = loaded_table(2);
    ASSERT_EQ(t2.size(), 256u);
    EXPECT_EQ(t2, polyline({{64, 32}, {192, 224}}));
    // The first segment runs from (0, 0) to (64, 32), so each entry is half its index, rounded
    // down.
    for (int i = 0; i <= 64; ++i) EXPECT_EQ(t2[i], i / 2) << i;
    EXPECT_EQ(t2[128], 128);
    EXPECT_EQ(t2[192], 224);
    EXPECT_EQ(t2[255], 255);

    const std::vector<int> t5 = loaded_table(5);
    ASSERT_EQ(t5.size(), 256u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t5[i], (255 * i + 40 * (255 - i)) / 255) << i;
    EXPECT_EQ(t5[0], 40);
    // (255 * 1 + 40 * 254) / 255 = 10415 / 255, which is 40 once the fraction is dropped.
    EXPECT_EQ(t5[1], 40);
    EXPECT_EQ(t5[255], 255);

    const std::vector<int> t15 = loaded_table(15);
    ASSERT_EQ(t15.size(), 256u);
    // Without points the line runs straight from (0, 0) to (255, 255), so every entry equals its
    // index.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t15[i], i);

    const std::vector<int> t0 = loaded_table(0);
    ASSERT_EQ(t0.size(), 256u);
    EXPECT_EQ(t0, polyline({{255, 100}}));
    EXPECT_EQ(t0[255], 100);

    // Numbers absent from the text must give null, and so must 16 and -1, which lie outside the
    // accepted 0 to 15.
    for (int n : {1, 3, 4, 14}) EXPECT_EQ(correction_table(n), nullptr) << n;
    EXPECT_EQ(correction_table(16), nullptr);
    EXPECT_EQ(correction_table(-1), nullptr);
}

TEST(ConfigTables, NoMemoryForATableEndsWithStatus2) {
    TempDir dir;
    write_text(dir.file("A.CFG"), "table 4\nendtbl\n");
    reset_colour_state();
    testing::internal::CaptureStdout();
    kit_fail_allocation_after(1);
    const int16_t status = read_reduction_config("kestrel", dir.file("A.CFG").c_str());
    // The setting is put back to 0 straight after the read, before the checks, so that the forced
    // failure does not reach the test's own later work.
    kit_fail_allocation_after(0);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "メモリー不足です（補正テーブル）。\n");
    EXPECT_EQ(status, 2);
    // The failed table must not stay registered under its number.
    EXPECT_EQ(correction_table(4), nullptr);
}

// Each file holds a different M value, so the palette size tells which file was read. In the
// second case prog.cfg exists too, but 9 rather than 11 shows that the lower-case variant of the
// given name comes before the program's own file. For tool.exe, 13 would mean that ".cfg" had been
// appended instead of replacing the extension.
TEST(ConfigFile, FindsTheGivenNameThenLowerCaseThenTheProgramsOwn) {
    TempDir dir;
    write_text(dir.file("prog.cfg"), "M 11\n");
    write_text(dir.file("tool.exe.cfg"), "M 13\n");  // must not be taken for tool.exe
    write_text(dir.file("tool.cfg"), "M 14\n");
    write_text(dir.file("PIC.cfg"), "M 9\n");
    write_text(dir.file("OWN.CFG"), "M 8\n");

    struct Case {
        std::string program, config;
        int palette_size;
        // clang-format off
    } cases[] = {
        {dir.file("prog"), dir.file("OWN.CFG"), 8},       // the given name first
        {dir.file("prog"), dir.file("PIC.CFG"), 9},       // then with ".cfg"
        {dir.file("prog"), dir.file("NONE.CFG"), 11},     // no dot: ".cfg" appended
        {dir.file("tool.exe"), dir.file("NONE.CFG"), 14},  // the extension replaced
        {dir.file("tool.exe"), "", 14},
        {dir.file("missing"), dir.file("NONE.CFG"), 16},  // no file: the defaults
        {"", dir.file("NONE.CFG"), 16},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Without this reset, the cases that find no file would see the 14 left by the case before
        // them instead of the default 16.
        reset_colour_state();
        // Finding no file at all is not an error: the status is still 0.
        EXPECT_EQ(read_reduction_config(c.program.c_str(), c.config.c_str()), 0)
            << c.program << " " << c.config;
        EXPECT_EQ(reduction_settings().palette_size, c.palette_size) << c.program << " " << c.config;
    }
    // Puts the defaults back so the last case leaves nothing behind in the global state.
    reset_colour_state();
}

}  // namespace
