// The texts in the user's language: the program's own texts under a
// Japanese locale, byte for byte; English from the catalogue under any
// other.
#include <gtest/gtest.h>

#include <cerrno>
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
        {nullptr, nullptr, nullptr, nullptr, E},             // no locale is the C locale
        {nullptr, nullptr, "en_US.UTF-8", nullptr, E},
        {nullptr, nullptr, "en", nullptr, E},
        {nullptr, nullptr, "ja_JP.UTF-8", nullptr, O},
        {nullptr, nullptr, "ja_JP.SJIS", nullptr, O},
        {nullptr, nullptr, "ja", nullptr, O},
        {nullptr, nullptr, "C.UTF-8", nullptr, E},
        {nullptr, nullptr, "fr_FR.UTF-8", nullptr, E},       // a language without texts reads English
        {"C", nullptr, "ja_JP.UTF-8", nullptr, E},           // LC_ALL first
        {"", "ja_JP.UTF-8", "en_US.UTF-8", nullptr, O},      // an empty value counts as unset
        {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", nullptr, O},  // LC_MESSAGES before LANG
        {nullptr, "en_GB.UTF-8", "ja_JP.UTF-8", nullptr, E},
        {nullptr, nullptr, "ja_JP.UTF-8", "en", E},          // LANGUAGE before the locale
        {nullptr, nullptr, "en_US.UTF-8", "ja", O},
        {nullptr, nullptr, "C", "ja", E},                    // but not in the C locale
        {nullptr, nullptr, "POSIX", "ja_JP:ja", E},
        {nullptr, nullptr, "C.UTF-8", "ja", E},
        {nullptr, nullptr, "de_DE.UTF-8", "de:ja:en", O},    // the first language with texts
        {nullptr, nullptr, "de_DE.UTF-8", "fr:en:ja", E},
        {nullptr, nullptr, "ja_JP.UTF-8", "de:fr", O},
        {nullptr, nullptr, "de_DE.UTF-8", "", E},
        {nullptr, nullptr, "jav_ID", nullptr, E},            // not "ja"
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(console_choose_language(c.lc_all, c.lc_messages, c.lang, c.language), c.expected)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
            << (c.lang ? c.lang : "-") << " " << (c.language ? c.language : "-");
    }
}

// The language table: every locale but a Japanese one reads English,
// installed or not; a Japanese one reads the program's own texts, in
// UTF-8, or in code page 932 under a Shift_JIS locale.
TEST(Language, EnglishUnlessTheLocaleIsJapanese) {
    ASSERT_TRUE(ensure_shift_jis_locale()) << "no ja_JP.SJIS locale, and localedef cannot make one";
    TempDir dir;
    const std::string K = "(ORTOLAN v1.29.1) ";
    const std::string english_name = "Please give the name of the file to process\n";
    const std::string english_open = K + "The file does not exist or is not a TIFF file\n";
    const std::string japanese_name = "処理ﾌｧｲﾙ名を指定してください\n";
    const std::string japanese_open = K + "指定されたﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません\n";
    // The same two texts in code page 932.
    const std::string sjis_name =
        "\x8f\x88\x97\x9d\xcc\xa7\xb2\xd9\x96\xbc\x82\xf0\x8e\x77\x92\xe8\x82"
        "\xb5\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\n";
    const std::string sjis_open = K +
                                  "\x8e\x77\x92\xe8\x82\xb3\x82\xea\x82\xbd\xcc\xa7\xb2\xd9\x82\xaa\x91"
                                  "\xb6\x8d\xdd\x82\xb5\x82\xc8\x82\xa2\x82\xa9\x81\x41TIFF\xcc\xa7\xb2\xd9"
                                  "\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\n";
    struct Case {
        std::vector<std::string> env;
        const std::string &name, &open;
    };
    // clang-format off
    const Case cases[] = {
        {{"LC_ALL=C", "LANG=C"}, english_name, english_open},
        {{"LC_ALL=C.UTF-8", "LANG=C.UTF-8"}, english_name, english_open},
        {{"LC_ALL=POSIX", "LANG=POSIX"}, english_name, english_open},
        {{"LC_ALL", "LANG"}, english_name, english_open},
        {{"LC_ALL=en_US.UTF-8", "LANG=en_US.UTF-8"}, english_name, english_open},
        {{"LC_ALL=fr_FR.UTF-8", "LANG=fr_FR.UTF-8"}, english_name, english_open},
        {{"LC_ALL", "LANG=de_DE.UTF-8"}, english_name, english_open},
        {{"LC_ALL=C", "LANG=C", "LANGUAGE=ja"}, english_name, english_open},
        {{"LC_ALL=ja_JP.UTF-8", "LANG=ja_JP.UTF-8"}, japanese_name, japanese_open},
        {{"LC_ALL", "LANG=ja_JP.UTF-8"}, japanese_name, japanese_open},
        {{"LC_ALL=fr_FR.UTF-8", "LANGUAGE=ja:en"}, japanese_name, japanese_open},
        {{"LC_ALL=ja_JP.UTF-8", "LANGUAGE=en:ja"}, english_name, english_open},
        {{"LC_ALL=ja_JP.SJIS", "LANG=ja_JP.SJIS"}, sjis_name, sjis_open},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& e : c.env) trace += e + " ";
        SCOPED_TRACE(trace);
        CommandResult no_name = run_kestrel({"-m2"}, {}, c.env, dir.path());
        EXPECT_EQ(no_name.status, 1);
        EXPECT_EQ(no_name.out.substr(no_name.out.find('\n') + 1), c.name);
        CommandResult missing = run_kestrel({"-i", "missing"}, {}, c.env, dir.path());
        EXPECT_EQ(missing.status, 255);
        EXPECT_EQ(missing.err.substr(0, missing.err.find('\n') + 1), c.open);
    }
}

// The same runs in both languages.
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
         K + "The file does not exist or is not a TIFF file\n" + K + "missing.TIF: " + system_reason(ENOENT, ENGLISH) + "\n", 255},
        {{"-i", "missing"}, {}, "",
         K + "指定されたﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません\n" + K + "missing.TIF: " + system_reason(ENOENT) + "\n",
         255},
        {{"missing"}, ENGLISH, "", K + "The file does not exist\n" + K + "missing.TIF: " + system_reason(ENOENT, ENGLISH) + "\n",
         255},
        {{"-m2"}, ENGLISH, "Please give the name of the file to process\n", "", 1},
        {{"-q"}, ENGLISH, "The option -q is not valid\n", "", 1},
        {{}, ENGLISH, "        -m[n]   display mode\n", "", 1},
        {{}, {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}, "        -m[n]   display mode\n", "", 1},
        {{}, {}, "        -m[n]   表示画面ﾓｰﾄﾞ指示\n", "", 1},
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
