// The pictures of a display run: each file given, and each page of a file
// of several, shown one at a time through the load-and-display pipeline.
// When a person sees them, the final wait of each picture moves between
// them; when nobody does, each file is shown once, in order, as if it were
// given alone.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/options.hpp"
#include "colour/colour.hpp"
#include "display/display.hpp"
#include "display/monitor/monitor.hpp"
#include "kit/tiff.hpp"

namespace {

constexpr uint16_t ESCAPE = 27;

struct Position {
    size_t file = 0;
    uint16_t page = 1;  // 1, the first
};

enum class Move { next, previous, first, last, end };

// The pictures of the run and the one shown, for the key check, which
// leaves alone the keys that would move nowhere.
struct PictureRun {
    const std::vector<PictureFile>* files = nullptr;
    std::vector<uint16_t> pages;  // of each file; 0 until counted
    Position at;
    bool browsing = false;  // the final wait moves between the pictures
    uint16_t last_key = 0;  // the last key the key check gave, 0 for none
};

PictureRun g_pictures;

uint16_t pages_of(size_t file) {
    uint16_t& pages = g_pictures.pages[file];
    // A file that cannot be read as TIFF is one picture: its load says why.
    if (pages == 0) pages = count_pages((*g_pictures.files)[file].name.c_str());
    if (pages == 0) pages = 1;
    return pages;
}

bool at_first(const Position& p) { return p.file == 0 && p.page == 1; }
bool at_last(const Position& p) {
    const size_t last = g_pictures.files->size() - 1;
    return p.file == last && p.page == pages_of(last);
}

Move move_for_key(uint16_t key) {
    switch (key) {
        case ' ':
        case '\r':
        case '\n':
        case 'n':
        case 'N':
        case KEY_RIGHT:
        case KEY_PAGE_DOWN:
            return Move::next;
        case '\b':
        case 0x7F:  // Backspace, as most terminals send it
        case 'p':
        case 'P':
        case KEY_LEFT:
        case KEY_PAGE_UP:
            return Move::previous;
        case KEY_HOME:
            return Move::first;
        case KEY_END:
            return Move::last;
        case 'q':
        case 'Q':
        case ESCAPE:
            return Move::end;
        default:
            return Move::next;
    }
}

// The picture a move leads to; false when it leads past either end.
bool step(Position& p, Move move) {
    const size_t files = g_pictures.files->size();
    switch (move) {
        case Move::next:
            if (p.page < pages_of(p.file)) {
                ++p.page;
            } else if (p.file + 1 < files) {
                p = {p.file + 1, 1};
            } else {
                return false;
            }
            return true;
        case Move::previous:
            if (p.page > 1) {
                const uint16_t pages = pages_of(p.file);
                p.page = static_cast<uint16_t>(p.page > pages ? pages : p.page - 1);
            } else if (p.file > 0) {
                p = {p.file - 1, pages_of(p.file - 1)};
            } else {
                return false;
            }
            return true;
        case Move::first:
            p = {0, 1};
            return true;
        case Move::last:
            p = {files - 1, pages_of(files - 1)};
            return true;
        case Move::end:
            return false;
    }
    return false;
}

// The key check of the run. While browsing, a key that would move nowhere
// (back from the first picture, Home on the first, End on the last) is no
// key, so that the final wait goes on; during a load only Escape counts.
uint16_t run_key_check() {
    const uint16_t key = poll_key();
    if (key == 0) return 0;
    if (g_pictures.browsing) {
        const Move move = move_for_key(key);
        const Position& p = g_pictures.at;
        if (((move == Move::previous || move == Move::first) && at_first(p)) ||
            (move == Move::last && at_last(p))) {
            return 0;
        }
    }
    g_pictures.last_key = key;
    return key;
}

// "2/7" for page 2 of 7, "[3/12]" for file 3 of 12, or both; empty for
// the one page of the one file.
std::string position_text(const Position& p) {
    char text[64] = "";
    const uint16_t pages = pages_of(p.file);
    const size_t files = g_pictures.files->size();
    int used = 0;
    if (pages > 1) used = std::snprintf(text, sizeof text, "%u/%u", unsigned{p.page}, unsigned{pages});
    if (files > 1 && used >= 0 && static_cast<size_t>(used) < sizeof text) {
        std::snprintf(text + used, sizeof text - static_cast<size_t>(used), "%s[%zu/%zu]",
                      used > 0 ? " " : "", p.file + 1, files);
    }
    return text;
}

struct Shown {
    int16_t result = 0;    // 0: shown (or refused for too many colours), -1: failed
    bool waited = false;   // the picture was shown and its final wait ran
    int exit_status = -1;  // >= 0: the run ends with this status at once
};

// One picture through the pipeline, from a fresh display module and colour
// state, as a run of that file alone would show it.
Shown show_picture(const PictureFile& file, const RunSettings& run, const char* program_path, uint16_t page,
                   bool fresh_colour) {
    Shown shown;
    if (int16_t init = install_mode_drivers(run.mode); init != 0) {
        shown.exit_status = static_cast<uint8_t>(init);
        return shown;
    }
    set_display_settings(run.display);
    set_key_check(run_key_check, 0);
    set_kit_page(page);
    if (fresh_colour) reset_colour_processing();
    g_pictures.last_key = 0;

    int16_t result = 0;
    if (run.mode == MODE_TWO_PASS) {
        if (int16_t config = read_reduction_config(program_path, file.config.c_str()); config != 0) {
            shown.exit_status = config;
            return shown;
        }
        reduction_settings().debug_level = run.info_level;
        result = prescan_image(file.name.c_str());
        // The palette construction has said why the picture is not shown.
        if (result == PRESCAN_TOO_MANY_COLOURS) return shown;
    }
    if (run.gamma != 0.0) set_display_gamma(run.gamma);
    if (result == 0) result = load_and_display(file.name.c_str(), 0);
    shown.result = result == 0 ? 0 : -1;
    shown.waited = result == 0 && run.display.key_wait != 0;
    return shown;
}

bool aborted(const Shown& shown) { return shown.result != 0 && g_pictures.last_key == ESCAPE; }

}  // namespace

int show_pictures(const std::vector<PictureFile>& files, const RunSettings& run, const char* program_path,
                  uint16_t first_page) {
    g_pictures = PictureRun{};
    g_pictures.files = &files;
    g_pictures.pages.assign(files.size(), 0);
    bool failed = false;

    // Nobody sees the pictures: each file once, at the page asked for.
    if (monitor_unattended()) {
        for (size_t i = 0; i < files.size(); ++i) {
            monitor_set_picture(files[i].name.c_str(), std::string());
            const Shown shown = show_picture(files[i], run, program_path, first_page, i > 0);
            if (shown.exit_status >= 0) return shown.exit_status;
            if (shown.result != 0) failed = true;
            if (aborted(shown)) break;
        }
        return failed ? 255 : 0;
    }

    Position at{0, first_page};
    g_pictures.browsing = files.size() > 1 || pages_of(0) > 1;
    bool forward = true;
    for (bool first = true;; first = false) {
        g_pictures.at = at;
        if (g_pictures.browsing) monitor_set_picture(files[at.file].name.c_str(), position_text(at));
        const Shown shown = show_picture(files[at.file], run, program_path, at.page, !first);
        if (shown.exit_status >= 0) return shown.exit_status;
        if (shown.result != 0) failed = true;
        if (!g_pictures.browsing || aborted(shown)) break;
        // A picture not shown has no wait: the run goes on the way it was going.
        Move move = forward ? Move::next : Move::previous;
        if (shown.waited) {
            move = move_for_key(g_pictures.last_key);
            forward = move == Move::next || move == Move::first;
        }
        if (move == Move::end) break;
        if (!step(at, move)) {
            // Back past the first picture, which could not be shown: on from it.
            if (move != Move::previous || !step(at, Move::next)) break;
            forward = true;
        }
    }
    return failed ? 255 : 0;
}
