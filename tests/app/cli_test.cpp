// The command line, run as a person runs it: argv in, standard output,
// standard error and the exit status out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "kit/console.hpp"
#include "tests/support/support.hpp"

namespace {

// Checks the command line from outside and its parsers from inside. The Cli tests run the viewer
// with run_kestrel in a fresh temporary directory and compare standard output, standard error and
// the exit status with the text kept in the constants here. The OptionValues and Console tests
// call the parsing, file-naming and encoding functions directly, so they pin results that the
// printed text alone would not show. In the runs checked here, a refused option or setting ends
// with status 1 and its message on standard output, while a file that cannot be opened ends with
// 255 and its message on standard error.
const std::string BANNER = "KESTREL Version 1.53 : TIFF image viewer for the 640x400 16-colour screen\n";

const std::string USAGE =
    "usage : KESTREL {-opt} filename[.tif] {-opt}\n"
    "  opt > -i[n]   TIFF情報表示\n"
    "                n: 0 TIFF Class表示\n"
    "                   1 TIFF Class+TAG情報表示(ﾃﾞﾌｫﾙﾄ)\n"
    "                   2 TIFF Class+TAG+ﾌｧｲﾙ位置情報表示\n"
    "        -m[n]   表示画面ﾓｰﾄﾞ指示\n"
    "                n: 0 16階調ｸﾞﾚｰｽｹｰﾙで表示\n"
    "                   1 1pass 簡易減色表示(ﾃﾞﾌｫﾙﾄ)\n"
    "                   2 2pass 減色表示\n"
    "        -g[n|-] γ補正値設定\n"
    "                n: CRTのγ値(ﾃﾞﾌｫﾙﾄ=2.2)\n"
    "                '-'付加で補正解除\n"
    "        -nc[-]  ｾﾝﾀﾘﾝｸﾞ抑制\n"
    "                '-'付加で抑制解除\n"
    "        -e<n>   2pass 誤差拡散の限界値設定\n"
    "        -v      ORTOLANのﾊﾞｰｼﾞｮﾝ表示\n";

const std::string HELP = USAGE +
                         "        -h, --help  この説明を表示\n"
                         "        --version   ﾊﾞｰｼﾞｮﾝ表示\n"
                         "  env > KESTREL_SCREEN=auto|window|terminal|sixel|kitty|none\n"
                         "                画面の表示先(ﾃﾞﾌｫﾙﾄ=auto)\n"
                         "        KESTREL_SNAPSHOT=FILE.png|FILE.tif\n"
                         "                画面をﾌｧｲﾙに保存\n"
                         "        KESTREL_PAGE=n\n"
                         "                最初に表示するﾍﾟｰｼﾞ(ﾃﾞﾌｫﾙﾄ=1)\n"
                         "        KESTREL_RANGE=file|auto\n"
                         "                整数標本の範囲(ﾃﾞﾌｫﾙﾄ=file)\n"
                         "        TIFF_TEMP, TMP, TMPDIR\n"
                         "                一時ﾌｧｲﾙのﾃﾞｨﾚｸﾄﾘ\n"
                         "        LANG, LC_ALL, LC_MESSAGES, LANGUAGE\n"
                         "                日本語以外は英語で表示\n";

// Also the sign that options were accepted: with no file named, a run gets as far as this message
// only if each option before it parsed.
const std::string NO_NAME = "処理ﾌｧｲﾙ名を指定してください\n";
const std::string VERSION = "This software ORTOLAN version 1.29.1 used.\n";

struct CliCase {
    const char* name;
    std::vector<std::string> args;
    std::string out;  // after the banner
    int status;
};

class CliTable : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliTable, PrintsAndExits) {
    const CliCase& c = GetParam();
    TempDir dir;
    CommandResult r = run_kestrel(c.args, {}, {}, dir.path());
    EXPECT_EQ(r.out, BANNER + c.out);
    EXPECT_EQ(r.status, c.status);
}

// The text after the dash as the program echoes it, which is not always as typed: -ia comes back
// as "Ia" and -nabc1 as "NABC1", while an unknown letter such as -Qz9 keeps its case.
std::string bad(const std::string& shown) { return "ｵﾌﾟｼｮﾝ -" + shown + " の指定が間違っています\n"; }

INSTANTIATE_TEST_SUITE_P(
    Options, CliTable,
    ::testing::Values(
        CliCase{"no_arguments", {}, USAGE, 1}, CliCase{"only_options", {"-m2"}, NO_NAME, 1},
        CliCase{"only_gamma_and_centring", {"-g1.8", "-nc"}, NO_NAME, 1},
        CliCase{"version", {"-v"}, VERSION, 1}, CliCase{"version_upper_case", {"-V"}, VERSION, 1},
        CliCase{"version_with_a_name", {"PIC", "-v", "-x"}, VERSION, 1},
        CliCase{"error_before_version", {"-x", "-v"}, bad("x"), 1}, CliCase{"help", {"--help"}, HELP, 0},
        CliCase{"help_short", {"-h"}, HELP, 0}, CliCase{"help_short_upper_case", {"-H"}, HELP, 0},
        CliCase{"help_with_a_name", {"PIC", "-m2", "--help", "-x"}, HELP, 0},
        CliCase{"error_before_help", {"-m5", "--help"}, bad("M5"), 1},
        CliCase{"help_misspelt", {"--hlep"}, bad("-hlep"), 1}, CliCase{"versions", {"--version"}, VERSION, 0},
        CliCase{"versions_with_a_name", {"-i0", "PIC", "--version"}, VERSION, 0},
        CliCase{"versions_misspelt", {"--versions"}, bad("-versions"), 1},
        CliCase{"info_semicolon", {"-i;", "PIC"}, bad("I;"), 1},
        CliCase{"info_letter", {"-ia", "PIC"}, bad("Ia"), 1},
        CliCase{"info_upper_case_letter", {"-IA"}, bad("IA"), 1},
        CliCase{"mode_three", {"-m3", "PIC"}, bad("M3"), 1}, CliCase{"mode_minus", {"-m-1"}, bad("M-1"), 1},
        CliCase{"centring_bad_letter", {"-nx"}, bad("NX"), 1},
        CliCase{"centring_bad_text_upper_cased", {"-nabc1"}, bad("NABC1"), 1},
        CliCase{"centring_nothing", {"-n"}, bad("N"), 1}, CliCase{"unknown_letter", {"-x"}, bad("x"), 1},
        CliCase{"unknown_letter_keeps_case", {"-Qz9"}, bad("Qz9"), 1},
        CliCase{"lone_dash", {"-"}, bad(""), 1},
        CliCase{"error_override_and_gamma_accepted", {"-e-3", "-eabc", "-g-", "-g", "-g2.25"}, NO_NAME, 1},
        CliCase{"centring_forms_accepted", {"-nc", "-NC-", "-ncx", "-Nc"}, NO_NAME, 1},
        CliCase{"info_levels_accepted", {"-i", "-i0", "-i2", "-i:", "-i9", "-i11"}, NO_NAME, 1},
        CliCase{"mode_forms_accepted", {"-m", "-m0", "-M2", "-m1x"}, NO_NAME, 1}),
    [](const ::testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

// Every KESTREL_* variable the program reads, found in its sources.
std::set<std::string> variables_read() {
    std::set<std::string> names;
    const std::regex read(R"re(getenv\("(KESTREL_[A-Z_]+)"\))re");
    for (const char* dir : {"app", "display", "colour", "kit"}) {
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(std::string(KESTREL_SOURCE_DIR) + "/" + dir)) {
            if (entry.path().extension() != ".cpp" && entry.path().extension() != ".hpp") continue;
            const std::vector<uint8_t> bytes = read_file(entry.path());
            const std::string text(bytes.begin(), bytes.end());
            for (auto m = std::sregex_iterator(text.begin(), text.end(), read); m != std::sregex_iterator();
                 ++m) {
                names.insert((*m)[1]);
            }
        }
    }
    return names;
}

// --help names every option and every variable, in both languages; the
// manual page and the README name every variable too.
TEST(Help, NamesEveryOptionAndVariable) {
    const std::set<std::string> variables = variables_read();
    ASSERT_GE(variables.size(), 3u);
    CommandResult japanese = run_kestrel({"--help"});
    CommandResult english = run_kestrel({"--help"}, {}, {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"});
    const std::vector<uint8_t> manual = read_file(std::string(KESTREL_SOURCE_DIR) + "/man/kestrel.1");
    const std::vector<uint8_t> readme = read_file(std::string(KESTREL_SOURCE_DIR) + "/README.md");
    // The manual page writes a hyphen as "\-" and an underscore as itself.
    std::string man_text;
    const std::string raw(manual.begin(), manual.end());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw.compare(i, 2, "\\-") == 0) continue;
        man_text += raw[i];
    }
    const std::string readme_text(readme.begin(), readme.end());
    EXPECT_EQ(english.status, 0);
    EXPECT_EQ(english.err, "");
    EXPECT_NE(english.out.find("        -h, --help  this text\n"), std::string::npos) << english.out;
    for (const std::string& name : variables) {
        EXPECT_NE(japanese.out.find(" " + name + "="), std::string::npos) << name;
        EXPECT_NE(english.out.find(" " + name + "="), std::string::npos) << name;
        EXPECT_NE(man_text.find(name), std::string::npos) << name << " in the manual page";
        EXPECT_NE(readme_text.find("`" + name + "`"), std::string::npos) << name << " in the README";
    }
    for (const char* option :
         {"-i[n]", "-m[n]", "-g[n|-]", "-nc[-]", "-e<n>", "-v ", "-h,", "--help", "--version"}) {
        EXPECT_NE(english.out.find(option), std::string::npos) << option;
    }
}

// Open failures: what the kit says, the file named with the system's
// reason, and "absent" only for a file that is absent.
TEST(Cli, OpenFailuresNameTheFileAndTheReason) {
    TempDir dir;
    write_text(dir.file("X.TIF"), "IM* this is no picture");
    ASSERT_EQ(mkdir(dir.file("D.TIF").c_str(), 0700), 0);
    write_text(dir.file("U.TIF"), "II*");
    ASSERT_EQ(chmod(dir.file("U.TIF").c_str(), 0), 0);
    const std::string K = "(ORTOLAN v1.29.1) ";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // clang-format off
    std::vector<Case> cases = {
        {{"nothere"}, K + "指定されたﾌｧｲﾙが存在しません\n" + K + "nothere.TIF: " + system_reason(ENOENT) + "\n"},
        {{"-i0", "nothere"},
         K + "指定されたﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません\n" + K + "nothere.TIF: " + system_reason(ENOENT) + "\n"},
        {{"X"}, K + "このﾌｧｲﾙはTIFFとして認識出来ません\n"},
        {{"-i", "X"}, K + "このﾌｧｲﾙはTIFFとして認識出来ません\n" + K + "指定されたﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません\n"},
        {{"D"}, K + "指定されたﾌｧｲﾙが読み込めません\n" + K + "D.TIF: " + system_reason(EISDIR) + "\n"},
        {{"-i2", "D"}, K + "指定されたﾌｧｲﾙが読み込めません\n" + K + "D.TIF: " + system_reason(EISDIR) + "\n"},
    };
    // clang-format on
    // Root reads a file whatever its mode.
    if (geteuid() != 0) {
        cases.push_back(
            {{"U"}, K + "指定されたﾌｧｲﾙが読み込めません\n" + K + "U.TIF: " + system_reason(EACCES) + "\n"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back() + " " + c.args.front());
        CommandResult r = run_kestrel(c.args, {}, {}, dir.path());
        EXPECT_EQ(r.out, BANNER);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 255);
    }
}

// A name without an extension: NAME.TIF, else NAME.tif, else NAME itself.
TEST(Cli, ANameWithoutAnExtensionFallsBackToTheNameItself) {
    require_tool("convert");
    TempDir dir;
    // The tif: prefix makes convert write TIFF under a name that has no extension to tell it the
    // format.
    CommandResult made = run_shell("cd " + dir.path() +
                                   " && convert -size 8x8 xc:red tif:scan && convert -size 8x8 "
                                   "xc:blue tif:both && cp both both.tif");
    ASSERT_EQ(made.status, 0) << made.err;
    // Overwritten after the copy to both.tif was made: if the bare name were opened first, the run
    // would fail, so success shows that both.tif was chosen.
    write_text(dir.file("both"), "not the one to open");
    for (const std::string name : {"scan", "./scan", "both"}) {
        SCOPED_TRACE(name);
        CommandResult r = run_kestrel({"-i0", name}, {}, {}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("画像ｻｲｽﾞ   : 8 x 8"), std::string::npos) << r.out;
    }
}

// A name cut to fit could open some other file, so the run must stop with status 1 instead.
TEST(Cli, NamesThatDoNotFitAreRefusedNotCut) {
    TempDir dir;
    std::string long_name(300, 'a');
    CommandResult r = run_kestrel({long_name}, {}, {}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("File name too long"), std::string::npos) << r.out;
    // 252 bytes fit, but not with ".TIF" appended.
    r = run_kestrel({std::string(252, 'b')}, {}, {}, dir.path());
    // 252 + 4 = 256 bytes once the extension is added.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("File name too long"), std::string::npos) << r.out;
}

// Three bytes will do for the picture: status 1, not the 255 of a failed open, shows that the
// setting itself was refused.
TEST(Cli, RefusesAnUnknownScreen) {
    TempDir dir;
    write_text(dir.file("X.TIF"), "II*");
    CommandResult r = run_kestrel({"X"}, {}, {"KESTREL_SCREEN=mirror"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("KESTREL_SCREEN"), std::string::npos) << r.out;
}

TEST(Cli, RefusesAnUnknownSnapshotEnding) {
    TempDir dir;
    write_text(dir.file("X.TIF"), "II*");
    CommandResult r = run_kestrel({"X"}, {}, {"KESTREL_SNAPSHOT=" + dir.file("shot.bmp")}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("KESTREL_SNAPSHOT"), std::string::npos) << r.out;
}

TEST(Cli, ShiftJisLocaleGivesCodePage932) {
    ASSERT_TRUE(ensure_shift_jis_locale()) << "no ja_JP.SJIS locale, and localedef cannot make one "
                                              "(is the locales package installed?)";
    TempDir dir;
    CommandResult r = run_kestrel({"-m2"}, {}, {"LANG=ja_JP.SJIS", "LC_ALL=ja_JP.SJIS"}, dir.path());
    // 処理ﾌｧｲﾙ名を指定してください in code page 932.
    const std::string expected =
        "\x8f\x88\x97\x9d\xcc\xa7\xb2\xd9\x96\xbc\x82\xf0\x8e\x77\x92\xe8\x82\xb5\x82\xc4\x82\xad\x82\xbe\x82"
        "\xb3\x82\xa2\n";
    EXPECT_EQ(r.out, BANNER + expected);
    EXPECT_EQ(r.status, 1);
}

// The value parsers of -E and -G.
TEST(OptionValues, ErrorOverride) {
    EXPECT_EQ(parse_error_override("-3"), -3);
    EXPECT_EQ(parse_error_override(""), 0);
    EXPECT_EQ(parse_error_override("abc"), 0);
    // Leading blanks and a plus sign are skipped, and reading stops at the first character that is
    // not a digit.
    EXPECT_EQ(parse_error_override(" \t+42x"), 42);
    EXPECT_EQ(parse_error_override("65537"), 1);  // a 16-bit number wraps
}

TEST(OptionValues, Gamma) {
    EXPECT_DOUBLE_EQ(parse_gamma(""), 0.0);
    EXPECT_DOUBLE_EQ(parse_gamma("0"), 0.0);
    EXPECT_DOUBLE_EQ(parse_gamma("-"), 1.0);
    EXPECT_DOUBLE_EQ(parse_gamma("1.8"), 1.8);
    EXPECT_DOUBLE_EQ(parse_gamma("2.25"), 2.25);
    // A minus after the number wins over the number: the result is 1.0, no correction, not 1.8.
    EXPECT_DOUBLE_EQ(parse_gamma("1.8-"), 1.0);
    EXPECT_DOUBLE_EQ(parse_gamma("3.x"), 3.0);
    EXPECT_DOUBLE_EQ(parse_gamma(".5"), 0.5);
}

struct NameCase {
    const char* given;
    const char* existing;  // a file made first, or ""
    const char* used;
    const char* config;
};

// A dot inside a directory name counts as the start of an extension: dir.x/pic gets no .TIF and
// its configuration name is cut there, giving dir.CFG. The leading dots of ..\PIC do not count,
// and a dot at the very end is no extension, so "PIC." becomes "PIC..TIF".
TEST(OptionValues, DefaultExtensionAndConfigurationName) {
    // clang-format off
    const NameCase cases[] = {
        {"PIC", "", "PIC.TIF", "PIC.CFG"},
        {"PIC.", "", "PIC..TIF", "PIC..CFG"},
        {"..\\PIC", "", "..\\PIC.TIF", "..\\PIC.CFG"},
        {"A:\\DIR.X\\PIC", "", "A:\\DIR.X\\PIC", "A:\\DIR.CFG"},
        {"dir.x/pic", "", "dir.x/pic", "dir.CFG"},
        {"photo.tiff", "", "photo.tiff", "photo.CFG"},
        {"pic", "pic.tif", "pic.tif", "pic.CFG"},
        // A name without an extension that exists as it is: opened as it
        // is; the configuration name is formed as before.
        {"scan", "scan", "scan", "scan.CFG"},
    };
    // clang-format on
    for (const NameCase& c : cases) {
        // A new directory for each row keeps a file made for one from being found by another. Rows
        // that make no file keep their relative name, so the directory the tests run in must not
        // hold a file such as PIC.tif.
        TempDir dir;
        std::string given = c.given;
        std::string expected_used = c.used;
        if (c.existing[0] != '\0') {
            write_text(dir.file(c.existing), "x");
            given = dir.file(c.given);
            expected_used = dir.file(c.used);
        }
        RunSettings run;
        run.mode = MODE_TWO_PASS;
        strcpy(run.file_name, given.c_str());
        // -1 is the success value here, not an error.
        ASSERT_EQ(complete_file_name(run), -1) << c.given;
        EXPECT_EQ(std::string(run.file_name), expected_used) << c.given;
        const std::string expected_config = c.existing[0] == '\0' ? c.config : dir.file(c.config);
        EXPECT_EQ(std::string(run.config_name), expected_config) << c.given;
    }
}

// The codeset is state shared by the whole process: each call changes what the later
// console_encode calls return, so the order matters, and the test ends on UTF-8.
TEST(Console, CodePage932Conversion) {
    console_set_codeset("SJIS");
    EXPECT_EQ(console_encode("ﾌｧｲﾙ"), "\xcc\xa7\xb2\xd9");
    // Code page 932 gives this full-width tilde the bytes 81 60, which other Shift_JIS tables
    // assign to the wave dash.
    EXPECT_EQ(console_encode("～"), "\x81\x60");
    EXPECT_EQ(console_encode("ascii %d"), "ascii %d");
    // A byte that is no UTF-8 character passes through.
    EXPECT_EQ(console_encode("\x82\xa0"), "\x82\xa0");
    console_set_codeset("WINDOWS-31J");
    EXPECT_EQ(console_encoding(), OutputEncoding::cp932);
    console_set_codeset("UTF-8");
    EXPECT_EQ(console_encode("ﾌｧｲﾙ"), "ﾌｧｲﾙ");
    EXPECT_EQ(console_encoding(), OutputEncoding::utf8);
}

}  // namespace
