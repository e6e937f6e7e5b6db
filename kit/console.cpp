#include "kit/console.hpp"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <strings.h>

namespace {

OutputEncoding encoding = OutputEncoding::utf8;

bool is_shift_jis(const char* codeset) {
    if (codeset == nullptr) return false;
    static const char* const names[] = {"Shift_JIS", "SJIS", "SHIFT-JIS", "CP932", "WINDOWS-31J",
                                        "MS_KANJI", "CSSHIFTJIS", "IBM-943", "IBM943"};
    for (const char* name : names) {
        if (strcasecmp(codeset, name) == 0) return true;
    }
    return false;
}

}  // namespace

void console_set_codeset(const char* codeset) {
    encoding = is_shift_jis(codeset) ? OutputEncoding::cp932 : OutputEncoding::utf8;
}

void console_init_from_locale() {
    setlocale(LC_ALL, "");
    console_set_codeset(nl_langinfo(CODESET));
    // Numbers are formatted the C way whatever the locale says.
    setlocale(LC_NUMERIC, "C");
}

OutputEncoding console_encoding() { return encoding; }

std::string console_encode(std::string_view utf8) {
    if (encoding == OutputEncoding::utf8) return std::string(utf8);
    // All-ASCII text is the same in both encodings.
    bool ascii = true;
    for (unsigned char c : utf8) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return std::string(utf8);

    static iconv_t cd = iconv_open("CP932", "UTF-8");
    std::string out;
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.reserve(utf8.size());
    const char* in = utf8.data();
    size_t in_left = utf8.size();
    char buffer[256];
    while (in_left > 0) {
        char* in_ptr = const_cast<char*>(in);
        char* out_ptr = buffer;
        size_t out_left = sizeof buffer;
        size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
        out.append(buffer, static_cast<size_t>(out_ptr - buffer));
        in = in_ptr;
        if (rc == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            // A byte that is no convertible character goes out as it is.
            out.push_back(*in);
            ++in;
            --in_left;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

void console_vprint(FILE* stream, const char* format, va_list args) {
    if (encoding == OutputEncoding::utf8) {
        vfprintf(stream, format, args);
        return;
    }
    std::string converted = console_encode(format);
    vfprintf(stream, converted.c_str(), args);
}

void console_print(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    console_vprint(stream, format, args);
    va_end(args);
}

void console_write(FILE* stream, std::string_view utf8) {
    std::string text = console_encode(utf8);
    fwrite(text.data(), 1, text.size(), stream);
}
