// Every text of the system leaves the program through here. Texts are UTF-8
// in the source; at output they go out as UTF-8, or as code page 932 when
// the locale's character set is Shift_JIS. Bytes from outside (a file name,
// a quoted configuration line) are passed as %s arguments and go out
// unchanged.
#pragma once

#include <iconv.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

enum class OutputEncoding { utf8, cp932 };
// The language of the texts: the program's own (Japanese), or English from
// the catalogue.
enum class MessageLanguage { original, english };

// Chooses the language as gettext does, from LC_ALL, LC_MESSAGES, LANG (the
// first that is set) and LANGUAGE (a list, consulted unless the locale is C
// or POSIX): the first entry that is English or Japanese decides. Japanese
// keeps the program's own texts; everything else, the C locale and no
// locale at all included, gets English. Only the values count, not whether
// the locale is installed.
MessageLanguage console_choose_language(const char* lc_all, const char* lc_messages, const char* lang,
                                        const char* language);
MessageLanguage console_language();

// Chooses the encoding from the locale (setlocale(LC_ALL, "") first) and
// the language from the environment; English texts come from the
// catalogue kestrel.mo, looked for in ../share/locale beside the executable
// (installed), else in ./locale (the build tree).
void console_init_from_locale();
// One of our own UTF-8 texts in the chosen language (the text itself when
// it has no entry, or when it is all ASCII and so already English).
const char* console_translate(const char* utf8);
// Chooses the encoding from a codeset name, as nl_langinfo(CODESET) gives it.
void console_set_codeset(const char* codeset);
OutputEncoding console_encoding();

// Translates one of our own UTF-8 texts and converts it to the output encoding. Bytes that do
// not form a convertible character pass through unchanged.
std::string console_encode(std::string_view utf8);

// printf to the stream: the format is translated and converted, the
// arguments are not. Pass our own texts as arguments through
// console_encode(...).c_str(), which translates them too.
void console_print(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void console_vprint(FILE* stream, const char* format, va_list args);
// Writes one of our own texts, converted, without formatting.
void console_write(FILE* stream, std::string_view utf8);

// The console's choices (kit/console.cpp), made once from the locale.
struct ConsoleState {
    OutputEncoding encoding = OutputEncoding::utf8;
    MessageLanguage language = MessageLanguage::original;
    // The UTF-8 to code page 932 converter, opened at the first text that
    // needs it; cp932 is (iconv_t)-1 when it could not be opened.
    bool cp932_opened = false;
    iconv_t cp932 = nullptr;
};
namespace console_detail {
extern ConsoleState console;
}
inline ConsoleState& console_state() { return console_detail::console; }
// Back to the program's start: UTF-8, the original texts, the converter
// closed.
void reset_console_state();
