// The option scan of the command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/display.hpp"

enum class RunAction { display, report };

inline constexpr int FILE_NAME_SIZE = 256;  // bytes, the terminating 0 included

struct RunSettings {
    RunAction action = RunAction::display;
    int16_t info_level = 1;  // 0..10
    DisplayMode mode = MODE_ONE_PASS;
    double gamma = 0.0;                     // 0.0: the command line set no gamma
    std::vector<std::string> file_names;    // as given, in order
    char file_name[FILE_NAME_SIZE] = {};    // the one being completed (complete_file_name)
    char config_name[FILE_NAME_SIZE] = {};  // MODE_TWO_PASS only
    DisplaySettings display;                // -nc and -e; handed to the display once drivers_init ran
};

void print_banner();
void print_usage();
// The usage text, then the help options and the environment variables.
void print_help();

// Reads every argument. Returns -1 to go on, or the exit status after a
// message (an option error, a name too long, -v), after the help (--help,
// -h) or after the versions (--version).
int scan_options(int argc, char** argv, RunSettings& run);
// Checks for a file name, appends the default extension and builds the
// configuration name. Returns -1 to go on, or the exit status after a message.
int complete_file_name(RunSettings& run);

// A file of the run with its default extension, and its configuration name.
struct PictureFile {
    std::string name;
    std::string config;  // MODE_TWO_PASS only
};
// Completes every name given, in order (the message for no name at all
// when none was). Returns -1 to go on, or the exit status after a message.
int complete_file_names(RunSettings& run, std::vector<PictureFile>& files);

// The value parsers, exposed for the tests.
int16_t parse_error_override(const char* text);
double parse_gamma(const char* text);
