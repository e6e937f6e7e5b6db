// The texts in the user's language: the program's own texts under a
// Japanese or the C locale, byte for byte; English from the catalogue under
// an English one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/console.hpp"
#include "tests/support/support.hpp"

namespace {

const std::vector<std::string> ENGLISH = {"LC_ALL=en_US.UTF-8", "LANG=en_US.UTF-8"};

bool all_ascii(const std::string& text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

TEST(Language, ChosenAsGettextDoes) {
    struct Case {
        const char *lc_all, *lc_messages, *lang, *language;
        MessageLanguage expected;
    };
    const MessageLanguage O = MessageLanguage::original, E = MessageLanguage::english;
    // clang-format off
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, O},
        {nullptr, nullptr, "en_US.UTF-8", nullptr, E},
        {nullptr, nullptr, "en", nullptr, E},
        {nullptr, nullptr, "ja_JP.UTF-8", nullptr, O},
        {nullptr, nullptr, "C.UTF-8", nullptr, O},
        {"C", nullptr, "en_US.UTF-8", nullptr, O},           // LC_ALL first
        {"", "en_GB.UTF-8", "ja_JP.SJIS", nullptr, E},       // an empty value counts as unset
        {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", nullptr, O},  // LC_MESSAGES before LANG
        {nullptr, nullptr, "ja_JP.UTF-8", "en", E},          // LANGUAGE before the locale
        {nullptr, nullptr, "C", "en", O},                    // but not in the C locale
        {nullptr, nullptr, "POSIX", "en_GB:en", O},
        {nullptr, nullptr, "de_DE.UTF-8", "de:en", E},       // the first language with texts
        {nullptr, nullptr, "de_DE.UTF-8", "fr:ja:en", O},
        {nullptr, nullptr, "de_DE.UTF-8", nullptr, O},
        {nullptr, nullptr, "de_DE.UTF-8", "", O},
        {nullptr, nullptr, "eng_XX", nullptr, O},            // not "en"
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(console_choose_language(c.lc_all, c.lc_messages, c.lang, c.language), c.expected)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
            << (c.lang ? c.lang : "-") << " " << (c.language ? c.language : "-");
    }
}

// The same runs in both languages: English where the locale is English, the
// program's own bytes under C, C.UTF-8 and Japanese.
TEST(Language, MessagesInBothLanguages) {
    TempDir dir;
    const std::string K = "(ORTOLAN v1.29.1) ";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string out_has, err;
        int status;
    };
    // clang-format off
    const Case cases[] = {
        {{"-i", "missing"}, ENGLISH, "",
         K + "The file does not exist or is not a TIFF file\n" + K + "missing.TIF: No such file or directory\n", 255},
        {{"-i", "missing"}, {"LANG=C.UTF-8"}, "",
         K + "指定されたﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません\n" + K + "missing.TIF: No such file or directory\n",
         255},
        {{"-i", "missing"}, {"LC_ALL=C", "LANG=C", "LANGUAGE=en"}, "",
         K + "指定されたﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません\n" + K + "missing.TIF: No such file or directory\n",
         255},
        {{"missing"}, ENGLISH, "", K + "The file does not exist\n" + K + "missing.TIF: No such file or directory\n",
         255},
        {{"-m2"}, ENGLISH, "Please give the name of the file to process\n", "", 1},
        {{"-m2"}, {"LC_ALL=ja_JP.UTF-8", "LANG=ja_JP.UTF-8", "LANGUAGE="}, "処理ﾌｧｲﾙ名を指定してください\n", "", 1},
        {{"-m2"}, {"LC_ALL=ja_JP.UTF-8", "LANGUAGE=en:ja"}, "Please give the name of the file to process\n", "", 1},
        {{"-q"}, ENGLISH, "The option -q is not valid\n", "", 1},
        {{}, ENGLISH, "        -m[n]   display mode\n", "", 1},
        {{}, {"LANG=C.UTF-8"}, "        -m[n]   表示画面ﾓｰﾄﾞ指示\n", "", 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& e : c.env) trace += e + " ";
        for (const std::string& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        CommandResult r = run_kestrel(c.args, {}, c.env, dir.path());
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }
}

// Under an English locale nothing Japanese is left: usage, option
// messages, the report with its labels, the kit's messages and their
// details, the configuration file's messages and the palette traces.
TEST(Language, EnglishLeavesNoJapaneseText) {
    require_tool("convert");
    TempDir dir;
    CommandResult made =
        run_shell("cd " + dir.path() +
                  " && convert -size 40x30 plasma:fractal -seed 3 -depth 8 -type TrueColor"
                  " -set comment 'a comment' -compress lzw P.TIF"
                  " && cp P.TIF BAD.TIF && printf 'M 99\\n' > BAD.CFG && printf 'IM*' > X.TIF");
    ASSERT_EQ(made.status, 0) << made.err;
    // clang-format off
    const std::vector<std::vector<std::string>> runs = {
        {}, {"-x"}, {"-i9"}, {"-i2", "P"}, {"-i0", "P"}, {"-m2", "-i9", "P"}, {"-m2", "BAD"},
        {"X"}, {"-i", "X"}, {"-m2", "X"}, {"nothere"}, {"-m2", "nothere"}, {"-i", "."},
    };
    // clang-format on
    for (const std::vector<std::string>& args : runs) {
        std::string trace;
        for (const std::string& a : args) trace += a + " ";
        SCOPED_TRACE(trace);
        CommandResult english = run_kestrel(args, {}, ENGLISH, dir.path());
        EXPECT_TRUE(all_ascii(english.out)) << english.out;
        EXPECT_TRUE(all_ascii(english.err)) << english.err;
        // The same run in the program's own texts says something else.
        CommandResult original = run_kestrel(args, {}, {}, dir.path());
        EXPECT_EQ(english.status, original.status);
        EXPECT_NE(english.out + english.err, original.out + original.err);
    }
    CommandResult report = run_kestrel({"-i0", "P"}, {}, ENGLISH, dir.path());
    EXPECT_NE(report.out.find("Image size : 40 x 30\nByte order : Intel format\n"), std::string::npos)
        << report.out;
}

}  // namespace
