// Test helpers: running programs, temporary directories, files, and the
// outside tools used as oracles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CommandResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs argv directly (no shell) with optional standard input bytes and
// extra environment entries ("NAME=value"); stdin is /dev/null when empty.
CommandResult run_program(const std::vector<std::string>& argv, const std::string& input = {},
                          const std::vector<std::string>& env = {}, const std::string& cwd = {});
// Runs a shell command line; fails the test when the shell cannot start.
CommandResult run_shell(const std::string& command);

// The locale the program runs under in the tests unless they ask for
// another: a Japanese one, which keeps the program's own texts. It need not
// be installed: uninstalled, the texts go out in UTF-8.
extern const std::vector<std::string> JAPANESE_LOCALE;

// The system's reason for errnum (strerror) as a program started under the
// locale named by LOCALE_ENTRIES ("LC_ALL=...", "LANG=...") gives it: in that
// locale's language where the machine has the locale installed, else the C
// locale's text. A test compares a reason the program prints with this, never
// with the C locale's text written out.
std::string system_reason(int errnum, const std::vector<std::string>& locale_entries = JAPANESE_LOCALE);

// Runs the kestrel binary with the given arguments, under JAPANESE_LOCALE.
CommandResult run_kestrel(const std::vector<std::string>& args, const std::string& input = {},
                          const std::vector<std::string>& env = {}, const std::string& cwd = {});

// Fails the current test (it is not skipped) when the tool is missing.
void require_tool(const std::string& name);

// A fresh directory removed with its contents at destruction.
class TempDir {
   public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

   private:
    std::string path_;
};

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
void write_text(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);

// Pixels decoded by libtiff's tiff2rgba from a TIFF file: width x height x 3,
// top row first (the alpha is dropped).
struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};
RgbImage decode_with_libtiff(const std::string& tiff_path);
// Pixels of a PNG or any file ImageMagick reads, as 8-bit RGB.
RgbImage decode_with_imagemagick(const std::string& path);
// Writes a binary PPM (for feeding tools).
void write_ppm(const std::string& path, const RgbImage& image);

// Shows the files A and B of DIR in -m0, -m1 and -m2 (snapshots in DIR, the
// strip file in DIR) and expects each mode to draw both with status 0, the
// same screen and the same standard output (the two-pass traces); LABEL
// names the case in the failures. ENV_B is added to the environment of B's
// runs.
void expect_same_screens(const TempDir& dir, const std::string& a, const std::string& b,
                         const std::string& label, const std::vector<std::string>& env_b = {});

// Makes the ja_JP.SJIS locale reachable by this process and the programs it
// starts: when the system lacks it, it is made once with localedef in the
// build tree and named by LOCPATH. False when it cannot be made (the
// locales package is missing).
bool ensure_shift_jis_locale();

// The shell command that rewrites an uncompressed file of floating-point
// samples with the floating-point predictor and Deflate, the byte planes laid
// out as TIFF Technical Note 3 has them (tests/support/float_predictor.py):
// followed by " IN.tif OUT.tif".
#define FLOAT_PREDICTOR_COMMAND "/usr/bin/python3 " KESTREL_SOURCE_DIR "/tests/support/float_predictor.py"
