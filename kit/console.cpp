#include "kit/console.hpp"

#include <iconv.h>
#include <langinfo.h>
#include <libintl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char TEXT_DOMAIN[] = "kestrel";

// An empty variable counts as unset, so LC_ALL="" lets LC_MESSAGES or LANG decide.
bool set(const char* value) { return value != nullptr && value[0] != '\0'; }

bool is_c_locale(const char* name) {
    return std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 || std::strncmp(name, "C.", 2) == 0;
}

// The language part of a locale or LANGUAGE entry ("en_GB.UTF-8" gives "en").
std::string language_of(const std::string& entry) { return entry.substr(0, entry.find_first_of("_.@")); }

// The bytes are taken as unsigned char because a plain char may be signed, and 0x80 and above
// would then compare as negative. Empty text counts as ASCII.
bool all_ascii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// The result keeps its final slash, so "/opt/k/bin/prog" gives "/opt/k/bin/" and callers append
// relative names directly. On failure it is empty, which makes those names relative to the working
// directory.
std::string executable_directory() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    // readlink neither adds a terminator nor reports truncation, so a completely filled buffer is
    // treated as a path that did not fit.
    if (n <= 0 || static_cast<size_t>(n) >= path.size()) return "";
    path.resize(static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The directory holding en/LC_MESSAGES/kestrel.mo: the installed tree's
// share/locale beside bin, else the build tree's locale.
std::string catalogue_directory() {
    const std::string here = executable_directory();
    for (const std::string& dir : {here + "../share/locale", here + "locale"}) {
        if (access((dir + "/en/LC_MESSAGES/kestrel.mo").c_str(), R_OK) == 0) return dir;
    }
    // With no readable catalogue in either place the first candidate is still returned; gettext
    // then finds no entries and hands each text back as it was.
    return here + "../share/locale";
}

void use_english_catalogue() {
    // gettext follows LANGUAGE only outside the C locale: when the user's
    // locale is not installed, LC_MESSAGES falls back to C, so C.UTF-8
    // stands in for it.
    setenv("LANGUAGE", "en", 1);
    // A null second argument only asks for the current setting.
    const char* messages = setlocale(LC_MESSAGES, nullptr);
    if (messages == nullptr || std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0) {
        setlocale(LC_MESSAGES, "C.UTF-8");
    }
    bindtextdomain(TEXT_DOMAIN, catalogue_directory().c_str());
    // The catalogue's texts must arrive in UTF-8 whatever the locale's character set, because
    // console_encode feeds them to a converter that reads UTF-8.
    bind_textdomain_codeset(TEXT_DOMAIN, "UTF-8");
}

bool is_shift_jis(const char* codeset) {
    if (codeset == nullptr) return false;
    static const char* const names[] = {"Shift_JIS", "SJIS",       "SHIFT-JIS", "CP932", "WINDOWS-31J",
                                        "MS_KANJI",  "CSSHIFTJIS", "IBM-943",   "IBM943"};
    for (const char* name : names) {
        if (strcasecmp(codeset, name) == 0) return true;
    }
    return false;
}

// The converter to code page 932, opened at its first use; (iconv_t)-1 when
// it cannot be had.
iconv_t cp932_converter() {
    ConsoleState& console = console_state();
    // The flag records the attempt, not its success, so a failed iconv_open is not repeated for
    // each text.
    if (!console.cp932_opened) {
        console.cp932 = iconv_open("CP932", "UTF-8");
        console.cp932_opened = true;
    }
    return console.cp932;
}

}  // namespace

namespace console_detail {
// Constant-initialised, so it is ready before any dynamic initialisation
// could print.
constinit ConsoleState console;
}  // namespace console_detail

void reset_console_state() {
    ConsoleState& console = console_state();
    // The descriptor has to be closed before the assignment below overwrites the only copy of it.
    // A failed open leaves -1, which must not be passed to iconv_close.
    if (console.cp932_opened && console.cp932 != reinterpret_cast<iconv_t>(-1)) iconv_close(console.cp932);
    console = ConsoleState{};
}

void console_set_codeset(const char* codeset) {
    console_state().encoding = is_shift_jis(codeset) ? OutputEncoding::cp932 : OutputEncoding::utf8;
}

MessageLanguage console_choose_language(const char* lc_all, const char* lc_messages, const char* lang,
                                        const char* language_list) {
    const char* locale = set(lc_all) ? lc_all : set(lc_messages) ? lc_messages : set(lang) ? lang : nullptr;
    // No locale at all is the C locale, and LANGUAGE is not consulted there.
    if (locale == nullptr || is_c_locale(locale)) return MessageLanguage::english;
    std::string entries =
        set(language_list) ? std::string(language_list) + ":" + locale : std::string(locale);
    size_t start = 0;
    while (start <= entries.size()) {
        size_t end = entries.find(':', start);
        if (end == std::string::npos) end = entries.size();
        const std::string name = language_of(entries.substr(start, end - start));
        if (name == "en") return MessageLanguage::english;
        if (name == "ja") return MessageLanguage::original;
        start = end + 1;
    }
    // A language we have no texts for reads the English ones.
    return MessageLanguage::english;
}

void console_init_from_locale() {
    // Until this call the process runs in the C locale, and nl_langinfo below would report that
    // locale's character set instead of the user's.
    setlocale(LC_ALL, "");
    console_set_codeset(nl_langinfo(CODESET));
    // Numbers are formatted the C way whatever the locale says.
    setlocale(LC_NUMERIC, "C");
    MessageLanguage& language = console_state().language;
    language = console_choose_language(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"),
                                       std::getenv("LANGUAGE"));
    // Runs after the choice because it overwrites LANGUAGE in the process environment; a later
    // call of this function would read "en" there.
    if (language == MessageLanguage::english) use_english_catalogue();
}

OutputEncoding console_encoding() { return console_state().encoding; }
MessageLanguage console_language() { return console_state().language; }

const char* console_translate(const char* utf8) {
    const bool english = console_state().language == MessageLanguage::english;
    // The empty string must not reach dgettext, which answers it with the catalogue's header
    // entry. The result is either the argument itself or text owned by the gettext library, so the
    // caller must not free it, and the argument has to outlive its use.
    if (!english || utf8 == nullptr || utf8[0] == '\0' || all_ascii(utf8)) return utf8;
    return dgettext(TEXT_DOMAIN, utf8);
}

std::string console_encode(std::string_view text) {
    std::string translated;
    std::string_view utf8 = text;
    if (console_state().language == MessageLanguage::english && !all_ascii(text)) {
        // The temporary string supplies the terminator that a view lacks. Assigning to translated
        // copies the result before that temporary dies, and utf8 then views the copy, which lives
        // until the function returns.
        translated = console_translate(std::string(text).c_str());
        utf8 = translated;
    }
    if (console_state().encoding == OutputEncoding::utf8) return std::string(utf8);
    // All-ASCII text is the same in both encodings.
    bool ascii = true;
    for (unsigned char c : utf8) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return std::string(utf8);

    const iconv_t cd = cp932_converter();
    std::string out;
    // Without a converter the text goes out as UTF-8 rather than being lost.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
    // The descriptor is shared by all calls, so it is put back into its initial state before new
    // text.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.reserve(utf8.size());
    const char* in = utf8.data();
    size_t in_left = utf8.size();
    char buffer[256];
    while (in_left > 0) {
        // iconv takes a non-const pointer to its input but does not write through it.
        char* in_ptr = const_cast<char*>(in);
        char* out_ptr = buffer;
        size_t out_left = sizeof buffer;
        size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
        // Appended before rc is examined, because iconv may have converted part of the input
        // before it stopped.
        out.append(buffer, static_cast<size_t>(out_ptr - buffer));
        in = in_ptr;
        if (rc == static_cast<size_t>(-1)) {
            // The buffer was merely full, so the next round goes on from where iconv stopped. 200
            // kana of three bytes each become 400 bytes: the first round yields 256 of them, the
            // second 144.
            if (errno == E2BIG) continue;
            // A byte that is no convertible character goes out as it is.
            out.push_back(*in);
            // Stepping one byte guarantees that the loop ends. A valid character without a code
            // page 932 form passes through byte by byte, since its continuation bytes fail in
            // turn.
            ++in;
            --in_left;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

void console_vprint(FILE* stream, const char* format, va_list args) {
    format = console_translate(format);
    if (console_state().encoding == OutputEncoding::utf8) {
        vfprintf(stream, format, args);
        return;
    }
    // Converting the format adds no stray conversion marks: the second byte of a code page 932
    // character is 0x40 or higher, and '%' is 0x25.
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
    // The length comes from the converted text, which can be shorter than the UTF-8 it was given.
    fwrite(text.data(), 1, text.size(), stream);
}
