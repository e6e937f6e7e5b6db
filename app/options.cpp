#include "app/options.hpp"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

#include "app/app.hpp"
#include "kit/console.hpp"

namespace {

constexpr const char* DEFAULT_EXTENSION = ".TIF";
constexpr const char* CONFIG_EXTENSION = ".CFG";

void option_error(const char* format, const std::string& value) {
    console_print(stdout, format, value.c_str());
}

// Maps a to z only, whatever the locale; other bytes pass unchanged.
std::string upper_case(const char* text) {
    std::string s(text);
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// n of -I and -M: empty gives 1, otherwise the first character minus '0'.
int option_number(const char* value) { return value[0] == '\0' ? 1 : value[0] - '0'; }

// F_OK asks for existence alone: a directory or an unreadable file counts as well.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void refuse_long_name(const char* name) {
    console_print(stdout, "File name too long (at most %d bytes with its extension): %s\n",
                  FILE_NAME_SIZE - 1, name);
}

}  // namespace

// Skips blanks, takes one optional sign and reads digits up to the first other character; no
// digits give 0. For example, 70000 wraps to 4464, and -5 is held as 65531 and returned as -5.
int16_t parse_error_override(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint16_t value = 0;  // a 16-bit number: larger values wrap
    while (*text >= '0' && *text <= '9') value = static_cast<uint16_t>(value * 10 + (*text++ - '0'));
    if (negative) value = static_cast<uint16_t>(-value);
    return static_cast<int16_t>(value);
}

// Adds the whole part and the decimal places separately: 2.25 gives 2 + 0.2 + 0.05. An empty text
// gives 0.0, which kestrel_main takes as no gamma set.
double parse_gamma(const char* text) {
    double integer = 0.0;
    while (*text >= '0' && *text <= '9') integer = integer * 10.0 + (*text++ - '0');
    double fraction = 0.0;
    if (*text == '.') {
        ++text;
        double weight = 0.1;
        while (*text >= '0' && *text <= '9') {
            fraction += weight * (*text++ - '0');
            weight /= 10.0;
        }
    }
    // A '-' alone or straight after the number turns the correction off: "-" and "2.2-" both give
    // 1.0.
    if (*text == '-') return 1.0;
    return integer + fraction;
}

int scan_options(int argc, char** argv, RunSettings& run) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            if (strlen(arg) >= static_cast<size_t>(FILE_NAME_SIZE)) {
                refuse_long_name(arg);
                return 1;
            }
            run.file_names.emplace_back(arg);
            continue;
        }
        if (strcmp(arg, "--help") == 0) {
            print_help();
            return 0;
        }
        if (strcmp(arg, "--version") == 0) {
            print_kit_version();
            return 0;
        }
        char letter = static_cast<char>(toupper(static_cast<unsigned char>(arg[1])));
        const char* value = arg[1] == '\0' ? arg + 1 : arg + 2;
        switch (letter) {
            case 'E':
                run.display.error_threshold_override = parse_error_override(value);
                break;
            case 'G':
                run.gamma = parse_gamma(value);
                break;
            case 'I': {
                int n = option_number(value);
                if (n < 0 || n > 10) {
                    option_error("ｵﾌﾟｼｮﾝ -I%s の指定が間違っています\n", value);
                    return 1;
                }
                run.action = n > 2 ? RunAction::display : RunAction::report;
                run.info_level = static_cast<int16_t>(n);
                break;
            }
            case 'M': {
                int n = option_number(value);
                if (n < 0 || n > 2) {
                    option_error("ｵﾌﾟｼｮﾝ -M%s の指定が間違っています\n", value);
                    return 1;
                }
                run.action = RunAction::display;
                run.mode = static_cast<DisplayMode>(n);
                break;
            }
            case 'N':
                if (value[0] != 'C' && value[0] != 'c') {
                    option_error("ｵﾌﾟｼｮﾝ -N%s の指定が間違っています\n", upper_case(value));
                    return 1;
                }
                run.display.centring_enabled = value[1] == '-' ? 1 : 0;
                break;
            case 'H':
                print_help();
                return 0;
            case 'V':
                print_kit_version();
                return 1;
            default:
                option_error("ｵﾌﾟｼｮﾝ -%s の指定が間違っています\n", arg + 1);
                return 1;
        }
    }
    return -1;
}

int complete_file_name(RunSettings& run) {
    if (run.file_name[0] == '\0') {
        console_write(stdout, "処理ﾌｧｲﾙ名を指定してください\n");
        return 1;
    }
    std::string name = run.file_name;
    // The name with its default extension, as the configuration name is
    // formed from it even when the name as given is the one opened.
    std::string formed = name;
    size_t dot = name.rfind('.');
    // A last dot that ends the name or stands just before a separator, as in ../scan, starts no
    // extension.
    if (dot == std::string::npos || dot + 1 == name.size() || name[dot + 1] == '\\' || name[dot + 1] == '/') {
        const std::string upper = name + DEFAULT_EXTENSION;
        const std::string lower = name + ".tif";
        // Upper case wins when both spellings exist, and also when neither does.
        formed = (!exists(upper) && exists(lower)) ? lower : upper;
        // A file without an extension (a scan, a download) is opened as it is.
        const bool bare = formed == upper && !exists(upper) && exists(name);
        if (!bare) name = formed;
    }
    // Checked again because the extension adds four bytes: a name of 253 bytes becomes 257.
    if (name.size() >= static_cast<size_t>(FILE_NAME_SIZE)) {
        refuse_long_name(name.c_str());
        return 1;
    }
    strcpy(run.file_name, name.c_str());

    if (run.mode == MODE_TWO_PASS) {
        // formed has a dot by now, its own or the extension's, so the search succeeds. A file
        // opened as plain "scan" still gives scan.CFG.
        size_t last = formed.rfind('.');
        std::string config = formed.substr(0, last) + CONFIG_EXTENSION;
        // The configuration name can be the longer one: x.t becomes x.CFG.
        if (config.size() >= static_cast<size_t>(FILE_NAME_SIZE)) {
            refuse_long_name(config.c_str());
            return 1;
        }
        strcpy(run.config_name, config.c_str());
    }
    return -1;
}

int complete_file_names(RunSettings& run, std::vector<PictureFile>& files) {
    files.clear();
    if (run.file_names.empty()) run.file_names.emplace_back();  // says that a name is wanted
    for (const std::string& given : run.file_names) {
        // Each name fitted the buffer when the scan took it.
        strcpy(run.file_name, given.c_str());
        run.config_name[0] = '\0';
        if (int status = complete_file_name(run); status >= 0) return status;
        files.push_back({run.file_name, run.config_name});
    }
    return -1;
}
