#include "fuzz/entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/app.hpp"
#include "colour/colour.hpp"
#include "colour/colour_state.hpp"
#include "display/display.hpp"
#include "kit/tiff.hpp"

namespace fuzz {
namespace {

// One scratch directory per process: the input file, the configuration file
// and the temporary strip files (TIFF_TEMP points here) live in it.
struct Scratch {
    std::string dir;
    std::string image;        // dir/in.tif
    std::string config;       // dir/in.CFG
    std::string program;      // dir/kestrel: its own configuration never exists
    int lowest_free_fd = -1;  // at the start of the current entry

    Scratch() {
        // KESTREL_FUZZ_SCRATCH when set (the fuzz step removes it, since a
        // fuzzing process may end without running destructors), else a
        // memory file system when there is one: every input is written to a
        // file and read back several times.
        const char* base = std::getenv("KESTREL_FUZZ_SCRATCH");
        if (base == nullptr || *base == '\0') base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/kestrel-fuzz-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        dir = name.data();
        image = dir + "/in.tif";
        config = dir + "/in.CFG";
        program = dir + "/kestrel";
        setenv("TIFF_TEMP", dir.c_str(), 1);
    }
    ~Scratch() {
        std::remove(image.c_str());
        std::remove(config.c_str());
        rmdir(dir.c_str());
    }

    static int lowest_free() {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) close(fd);
        return fd;
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

// The scratch directory, with the descriptor baseline taken for this entry.
Scratch& begin_entry() {
    Scratch& s = scratch();
    s.lowest_free_fd = Scratch::lowest_free();
    return s;
}

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

bool same_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::vector<uint8_t> back(size + 1);
    size_t n = std::fread(back.data(), 1, back.size(), f);
    std::fclose(f);
    return n == size && (size == 0 || std::memcmp(back.data(), data, size) == 0);
}

// What a finished run may not leave behind.
std::string leftovers(const uint8_t* data, size_t size) {
    Scratch& s = scratch();
    if (DIR* d = opendir(s.dir.c_str())) {
        std::string found;
        while (dirent* e = readdir(d)) {
            if (std::strncmp(e->d_name, "STRIPIMG.", 9) == 0) found = e->d_name;
        }
        closedir(d);
        if (!found.empty()) {
            std::string path = s.dir + "/" + found;
            std::remove(path.c_str());
            return "temporary strip file left behind: " + found;
        }
    }
    int fd = Scratch::lowest_free();
    if (fd != s.lowest_free_fd) return "file descriptor left open (lowest free " + std::to_string(fd) + ")";
    if (!same_file(s.image, data, size)) return "input file changed";
    return {};
}

// Touches every byte of a kit message, so that an unterminated or overrun
// text shows up, without the cost of printing it.
volatile size_t g_message_bytes = 0;
void quiet_handler(const char* message) { g_message_bytes = g_message_bytes + std::strlen(message); }

// The final key wait ends at once: 13 is what the end of input stands for.
uint16_t enter_key() { return 13; }

// True when the image is small enough to draw (or cannot be classified, in
// which case the draw fails early and cheaply).
bool small_enough(const char* path) {
    TiffFile* file = open_tiff(path, OPEN_READ);
    if (file == nullptr) return true;
    bool ok = true;
    if (classify_image(*file, 1) != -1) {
        ok = static_cast<uint32_t>(file->image_width) * file->image_length <= DRAW_PIXEL_LIMIT;
    }
    close_tiff(file);
    return ok;
}

void display_in_mode(DisplayMode mode, const Scratch& s) {
    if (install_mode_drivers(mode) != 0) return;
    set_key_check(enter_key, 0);
    int16_t result = 0;
    if (mode == MODE_TWO_PASS) {
        reset_colour_state();
        // The two-pass run maps integer samples from their own range, so that
        // the first read for it, and the ranged converters, are fuzzed too.
        set_integer_range(IntegerRange::automatic);
        if (read_reduction_config(s.program.c_str(), s.config.c_str()) != 0) {
            drivers_release();
            return;
        }
        result = prescan_image(s.image.c_str());
    }
    if (result == 0) load_and_display(s.image.c_str(), 0);
    drivers_release();
}

}  // namespace

std::string scratch_directory() { return scratch().dir; }

void discard_stdout() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::perror("freopen");
}

std::string read_path(const uint8_t* data, size_t size) {
    Scratch& s = begin_entry();
    set_error_handler(quiet_handler);
    if (!write_file(s.image, data, size)) return "cannot write the input file";
    set_integer_range(IntegerRange::file);
    if (small_enough(s.image.c_str())) {
        for (DisplayMode mode : {MODE_GREY, MODE_ONE_PASS, MODE_TWO_PASS}) {
            display_in_mode(mode, s);
            if (std::string why = leftovers(data, size); !why.empty()) {
                return why + " (mode " + std::to_string(mode) + ")";
            }
        }
    }
    return leftovers(data, size);
}

std::string report(const uint8_t* data, size_t size) {
    Scratch& s = begin_entry();
    set_error_handler(quiet_handler);
    if (!write_file(s.image, data, size)) return "cannot write the input file";
    for (int16_t level = 0; level <= 2; ++level) {
        print_tiff_report(s.image.c_str(), level);
        std::fflush(stdout);
        if (live_tag_values() != 0) {
            return "tag value records not released (level " + std::to_string(level) + ")";
        }
        if (std::string why = leftovers(data, size); !why.empty()) {
            return why + " (level " + std::to_string(level) + ")";
        }
    }
    return {};
}

std::string config(const uint8_t* data, size_t size) {
    Scratch& s = begin_entry();
    if (!write_file(s.config, data, size)) return "cannot write the configuration file";
    reset_colour_state();
    read_reduction_config(s.program.c_str(), s.config.c_str());
    std::fflush(stdout);
    reset_colour_state();
    int fd = Scratch::lowest_free();
    if (fd != s.lowest_free_fd) return "file descriptor left open (lowest free " + std::to_string(fd) + ")";
    return {};
}

}  // namespace fuzz
