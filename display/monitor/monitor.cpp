// The choice of monitor and snapshot at start-up, and the screen observer
// that carries the end of a picture to them: the snapshot when the end of
// display has made its flushing plot, the terminal view while the text
// screen is hidden, the window all along.
#include "display/monitor/monitor.hpp"

#include <errno.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "display/monitor/monitor_internal.hpp"
#include "kit/console.hpp"
#include "kit/progress.hpp"

namespace {

enum class SnapshotKind { none, png, tiff };

// Carries what the screen tells to the chosen monitor and the snapshot.
class MonitorObserver : public ScreenObserver {
   public:
    void graphics_started() override;
    void palette_changed() override;
    void bytes_stored() override;
    void picture_done() override;
    void text_hidden() override;
    void text_shown() override;
};

// This file's one record: the monitor chosen, the snapshot asked for, the
// picture shown and the observer installed on the screen. Every
// monitor_start begins it afresh.
struct MonitorState {
    MonitorKind kind = MonitorKind::none;
    SnapshotKind snapshot = SnapshotKind::none;
    std::string snapshot_path;
    std::string file_name;  // the picture's file name, for a window title
    std::string position;   // which picture of several it is ("2/7 [3/12]"); empty for one
    bool failed = false;
    bool started = false;
    bool unattended = false;                   // nothing is shown to a person
    bool snapshot_written = false;             // tried once: after the picture, or at the stop
    int shown_stage = -1, shown_percent = -1;  // what the window's title says
    MonitorObserver observer;
};

namespace monitor_state_detail {
MonitorState monitor;
}
MonitorState& monitor_state() { return monitor_state_detail::monitor; }

bool ends_with_ignoring_case(const std::string& text, const char* ending) {
    const size_t n = strlen(ending);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, ending) == 0;
}

void write_snapshot();

// "KESTREL - NAME", and where the picture stands among several.
std::string picture_title() {
    MonitorState& monitor = monitor_state();
    const std::string title = window_title(monitor.file_name);
    return monitor.position.empty() ? title : title + " " + monitor.position;
}

// The window's title and bar follow the pre-scan and the load; reading the
// window's events here also keeps it alive through the pre-scan, which
// polls no key. Installed for the window alone.
void window_progress(ProgressStage stage, uint32_t done, uint32_t total) {
    MonitorState& monitor = monitor_state();
    const int permille =
        total == 0 ? 1000 : static_cast<int>(std::min<uint64_t>(1000, uint64_t{done} * 1000 / total));
    const int percent = permille / 10;
    if (static_cast<int>(stage) != monitor.shown_stage || percent != monitor.shown_percent) {
        monitor.shown_stage = static_cast<int>(stage);
        monitor.shown_percent = percent;
        const bool prescan = stage == ProgressStage::prescan;
        window_set_status(
            picture_title() + (prescan ? " - pre-scan " : " - loading ") + std::to_string(percent) + " %",
            prescan ? permille : -1);
    }
    window_refresh(false);
}

// What a monitor does when the screen tells, chosen once at start-up from
// MONITOR_OPS, as the display drivers are.
struct MonitorOps {
    void (*start)();                         // the monitor has been chosen
    void (*show)(const Pc98Screen& screen);  // the text screen is hidden: the picture is to be seen
    void (*refresh)(bool now);               // the screen changed; now: at once, else at the monitor's rate
    void (*text_shown)();                    // the text screen is back: the view ends
    void (*stop)();                          // the monitor closes; safe to call twice
    void (*title)(const std::string& text);  // the picture shown is another
};

void show_nothing(const Pc98Screen&) {}
void window_start() { set_progress_hook(window_progress); }
void refresh_nothing(bool) {}
void do_nothing() {}
void title_nowhere(const std::string&) {}

// The window waits for its key with the picture complete.
void window_show(const Pc98Screen&) {
    window_set_status(picture_title() + " - press a key", -1);
    window_refresh(true);
}
void window_title_text(const std::string& text) {
    window_set_status(text, -1);
    window_refresh(false);
}

// By MonitorKind. The window shows the picture growing (its refresh keeps
// to its own rate); the terminal's monitors draw it when the text screen
// is hidden and leave the alternate screen when it is shown again.
constexpr MonitorOps MONITOR_OPS[] = {
    // start, show, refresh, text_shown, stop, title
    // none
    {do_nothing, show_nothing, refresh_nothing, do_nothing, do_nothing, title_nowhere},
    // terminal
    {terminal_view_watch_size, half_block_view_show, refresh_nothing, terminal_view_end, terminal_view_end,
     title_nowhere},
    // window
    {window_start, window_show, window_refresh, do_nothing, window_close, window_title_text},
    // sixel
    {terminal_view_watch_size, sixel_view_show, refresh_nothing, terminal_view_end, terminal_view_end,
     title_nowhere},
    // kitty
    {terminal_view_watch_size, kitty_view_show, refresh_nothing, terminal_view_end, terminal_view_end,
     title_nowhere},
};
static_assert(std::size(MONITOR_OPS) == static_cast<size_t>(MonitorKind::kitty) + 1);

const MonitorOps& monitor_ops() { return MONITOR_OPS[static_cast<size_t>(monitor_state().kind)]; }

void MonitorObserver::graphics_started() { monitor_ops().refresh(false); }
void MonitorObserver::palette_changed() { monitor_ops().refresh(false); }
void MonitorObserver::bytes_stored() { monitor_ops().refresh(false); }
void MonitorObserver::picture_done() {
    monitor_ops().refresh(true);
    write_snapshot();
}
void MonitorObserver::text_hidden() { monitor_ops().show(pc98_screen()); }
void MonitorObserver::text_shown() { monitor_ops().text_shown(); }

// The directory part of a path, with its final slash ("./" for none).
std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

void write_snapshot() {
    MonitorState& monitor = monitor_state();
    // A snapshot that could not be written is reported once.
    if (monitor.snapshot == SnapshotKind::none || monitor.snapshot_written || monitor.failed) return;
    monitor.snapshot_written = true;
    std::string reason;
    if (write_snapshot_atomically(monitor.snapshot_path, monitor.snapshot == SnapshotKind::png, pc98_screen(),
                                  reason) != 0) {
        console_print(stderr, "%s: %s: %s\n", console_encode("cannot write the snapshot").c_str(),
                      monitor.snapshot_path.c_str(), reason.c_str());
        fflush(stderr);
        monitor.failed = true;
    }
}

}  // namespace

int write_snapshot_atomically(const std::string& path, bool png, const Pc98Screen& screen,
                              std::string& error) {
    const auto write_to = [&](const char* target) {
        return png ? write_snapshot_png(target, screen, error) : write_snapshot_tiff(target, screen, error);
    };
    // Follow a link to the file it names, which is the one to replace.
    std::string target = path;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* resolved = realpath(path.c_str(), nullptr)) {
            target = resolved;
            free(resolved);
        }
    }
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return write_to(target.c_str());

    std::string temporary = directory_of(target) + ".kestrel-snapshot-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = strerror(errno);
        return -1;
    }
    // The new file gets the old one's permissions, else those of a file
    // made as usual.
    mode_t mode = 0;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    // Written through the descriptor's own name, so that nothing put in
    // the temporary name's place meanwhile is written instead.
    const std::string through = "/proc/self/fd/" + std::to_string(fd);
    int result = write_to(through.c_str());
    if (result == 0 && rename(temporary.c_str(), target.c_str()) != 0) {
        error = strerror(errno);
        result = -1;
    }
    if (result != 0) unlink(temporary.c_str());
    close(fd);
    return result;
}

namespace {

bool display_named() {
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x11 && x11[0] != '\0') || (wayland && wayland[0] != '\0');
}

// Prints why the environment is refused; returns 1.
int refuse(const char* format, const char* value) {
    console_print(stdout, format, value);
    fflush(stdout);
    return 1;
}

}  // namespace

namespace {

// The values of KESTREL_SCREEN; unset or empty is auto.
struct ScreenName {
    const char* name;
    MonitorKind kind;     // the monitor it asks for (auto: none until the steps find one)
    bool automatic;       // the window where a display is named, else the terminal if any
    bool in_terminal;     // drawn on the terminal of standard output
    bool pixel_graphics;  // drawn in the terminal's sixel or kitty graphics
};
constexpr ScreenName SCREEN_NAMES[] = {
    {"auto", MonitorKind::none, true, false, false},
    {"window", MonitorKind::window, false, false, false},
    {"terminal", MonitorKind::terminal, false, true, false},
    {"sixel", MonitorKind::sixel, false, true, true},
    {"kitty", MonitorKind::kitty, false, true, true},
    {"none", MonitorKind::none, false, false, false},
};

// What the steps of monitor_start have worked out so far.
struct MonitorChoice {
    const char* screen = nullptr;      // KESTREL_SCREEN as set, for the messages
    const ScreenName* name = nullptr;  // its row
    MonitorKind kind = MonitorKind::none;
};

// The steps that may refuse the environment return 1 after saying why, else 0.

int choose_by_name(MonitorChoice& choice) {
    choice.screen = getenv("KESTREL_SCREEN");
    const char* wanted = !choice.screen || choice.screen[0] == '\0' ? "auto" : choice.screen;
    for (const ScreenName& row : SCREEN_NAMES) {
        if (strcmp(row.name, wanted) == 0) choice.name = &row;
    }
    if (!choice.name) {
        return refuse(
            "KESTREL_SCREEN=%s: unknown monitor (use auto, window, terminal, sixel, kitty or none)\n",
            choice.screen);
    }
    if (choice.name->kind == MonitorKind::window && !window_built()) {
        return refuse(
            "KESTREL_SCREEN=%s: this build has no window monitor (use auto, terminal, sixel, kitty or "
            "none)\n",
            choice.screen);
    }
    choice.kind = !choice.name->automatic ? choice.name->kind
                  : isatty(STDOUT_FILENO) ? MonitorKind::terminal
                                          : MonitorKind::none;
    return 0;
}

// A terminal that says it is dumb takes no graphics or colour sequences:
// auto shows nothing on it, and those forced on it are refused.
int refuse_dumb_terminal(MonitorChoice& choice) {
    const char* term = getenv("TERM");
    if (!term || strcmp(term, "dumb") != 0 || !isatty(STDOUT_FILENO)) return 0;
    if (choice.name->automatic) {
        choice.kind = MonitorKind::none;
    } else if (choice.name->in_terminal) {
        return refuse(
            "KESTREL_SCREEN=%s: this terminal is dumb (TERM=dumb): it takes no graphics or colour "
            "sequences (use window or none, or set TERM)\n",
            choice.screen);
    }
    return 0;
}

int choose_snapshot(MonitorChoice&) {
    MonitorState& monitor = monitor_state();
    const char* snapshot = getenv("KESTREL_SNAPSHOT");
    if (!snapshot || snapshot[0] == '\0') return 0;
    const std::string path = snapshot;
    if (ends_with_ignoring_case(path, ".png")) {
#ifdef KESTREL_HAVE_PNG
        monitor.snapshot = SnapshotKind::png;
#else
        return refuse("KESTREL_SNAPSHOT=%s: this build cannot write PNG files (use .tif)\n", snapshot);
#endif
        std::string reason;
        if (!png_writer_loadable(reason)) {
            console_print(stdout, "KESTREL_SNAPSHOT=%s: %s\n", snapshot, reason.c_str());
            fflush(stdout);
            return 1;
        }
    } else if (ends_with_ignoring_case(path, ".tif") || ends_with_ignoring_case(path, ".tiff")) {
        monitor.snapshot = SnapshotKind::tiff;
    } else {
        return refuse("KESTREL_SNAPSHOT=%s: the snapshot name must end in .png, .tif or .tiff\n", snapshot);
    }
    // The file is made beside its name and renamed there: the directory
    // must take a new file.
    const std::string directory = directory_of(path);
    if (access(directory.c_str(), W_OK | X_OK) != 0) {
        const std::string reason = strerror(errno);
        console_print(stdout, "KESTREL_SNAPSHOT=%s: %s: %s\n", snapshot,
                      console_encode("the directory cannot be written").c_str(), reason.c_str());
        fflush(stdout);
        return 1;
    }
    monitor.snapshot_path = path;
    return 0;
}

// auto tries the window only where a display is named, so that without
// one no window code runs; the window asked for must open.
int open_window(MonitorChoice& choice) {
    MonitorState& monitor = monitor_state();
    std::string reason;
    if (choice.name->automatic) {
        if (window_built() && display_named() && window_open(window_title(monitor.file_name), reason)) {
            choice.kind = MonitorKind::window;
        }
        return 0;
    }
    if (choice.kind != MonitorKind::window) return 0;
    if (display_named() && !window_loadable(reason)) {
        return refuse("KESTREL_SCREEN=window: %s (use auto, terminal, sixel, kitty or none)\n",
                      reason.c_str());
    }
    if (!window_open(window_title(monitor.file_name), reason)) {
        return refuse("KESTREL_SCREEN=window: no graphical display is reachable: %s\n", reason.c_str());
    }
    return 0;
}

// The window's keyboard for the window. Forced sixel or kitty written to
// a file or a pipe reach no person before the run ends: such a run, like
// one that shows nothing, waits for no key and leaves the terminal alone.
void start_keyboard(const MonitorChoice& choice) {
    MonitorState& monitor = monitor_state();
    if (choice.kind == MonitorKind::window) {
        keyboard_start_window();
        return;
    }
    monitor.unattended =
        choice.kind == MonitorKind::none || (choice.name->pixel_graphics && !isatty(STDOUT_FILENO));
    if (monitor.unattended) {
        keyboard_start_unattended();
    } else {
        keyboard_start();
    }
}

// A terminal that answers for sixel or kitty graphics gets the picture
// pixel for pixel; inside tmux, forced graphics must find their way out.
void probe_graphics(MonitorChoice& choice) {
    if (!isatty(STDOUT_FILENO)) return;
    if (choice.kind == MonitorKind::terminal) {
        choice.kind = probe_terminal_graphics();
    } else if (choice.name->pixel_graphics && getenv("TMUX") != nullptr &&
               !probe_forced_graphics_in_tmux(choice.kind)) {
        console_print(stderr,
                      "KESTREL_SCREEN=%s: inside tmux the picture reaches the terminal only through tmux's "
                      "pass-through; set it on with \"set -g allow-passthrough on\" in ~/.tmux.conf (or "
                      "\"tmux set -g allow-passthrough on\" for the running server)\n",
                      choice.screen);
    }
}

// The steps that read the environment, in order; the first to refuse it
// ends the start.
constexpr int (*const CHOICE_STEPS[])(MonitorChoice&) = {choose_by_name, refuse_dumb_terminal,
                                                         choose_snapshot, open_window};

}  // namespace

int monitor_start(const char* file_name) {
    MonitorState& monitor = monitor_state();
    monitor_stop();
    monitor = MonitorState{};
    monitor.file_name = file_name ? file_name : "";
    MonitorChoice choice;
    for (const auto step : CHOICE_STEPS) {
        if (step(choice) != 0) return 1;
    }
    monitor.started = true;
    start_keyboard(choice);
    probe_graphics(choice);
    monitor.kind = choice.kind;
    monitor_ops().start();
    set_screen_observer(&monitor.observer);
    return 0;
}

void monitor_stop() {
    MonitorState& monitor = monitor_state();
    // A load that failed or was aborted before its end still leaves the
    // screen as it stands.
    if (monitor.started) write_snapshot();
    monitor_ops().stop();
    keyboard_stop();
    if (monitor.started) {
        set_screen_observer(nullptr);
        set_progress_hook(nullptr);
        monitor.started = false;
    }
}

void monitor_restore_on_signal() {
    const int saved_errno = errno;
    terminal_view_restore_on_signal();
    keyboard_restore_on_signal();
    errno = saved_errno;
}

bool monitor_failed() { return monitor_state().failed; }

bool monitor_unattended() { return monitor_state().unattended; }

void monitor_set_picture(const char* file_name, const std::string& position) {
    MonitorState& monitor = monitor_state();
    monitor.file_name = file_name ? file_name : "";
    monitor.position = position;
    monitor.shown_stage = monitor.shown_percent = -1;
    // A new picture's end writes the snapshot afresh.
    monitor.snapshot_written = false;
    monitor_ops().title(picture_title());
    const size_t slash = monitor.file_name.find_last_of('/');
    const std::string name =
        slash == std::string::npos ? monitor.file_name : monitor.file_name.substr(slash + 1);
    terminal_view_set_status(position.empty() ? std::string() : name + " " + position);
}

MonitorKind monitor_kind() { return monitor_state().kind; }
