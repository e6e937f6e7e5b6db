// Every text of the system leaves the program through here. Texts are UTF-8
// in the source; at output they go out as UTF-8, or as code page 932 when
// the locale's character set is Shift_JIS. Bytes from outside (a file name,
// a quoted configuration line) are passed as %s arguments and go out
// unchanged.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

enum class OutputEncoding { utf8, cp932 };

// Chooses the encoding from the locale (setlocale(LC_ALL, "") first).
void console_init_from_locale();
// Chooses the encoding from a codeset name, as nl_langinfo(CODESET) gives it.
void console_set_codeset(const char* codeset);
OutputEncoding console_encoding();

// Converts one of our own UTF-8 texts to the output encoding. Bytes that do
// not form a convertible character pass through unchanged.
std::string console_encode(std::string_view utf8);

// printf to the stream: the format is converted, the arguments are not.
// Pass our own texts as arguments through console_encode(...).c_str().
void console_print(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void console_vprint(FILE* stream, const char* format, va_list args);
// Writes one of our own texts, converted, without formatting.
void console_write(FILE* stream, std::string_view utf8);
