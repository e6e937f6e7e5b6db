// The choice of monitor and snapshot at start-up, and the screen observer
// that carries the end of a picture to them: the snapshot when the end of
// display has made its flushing plot, the terminal view while the text
// screen is hidden, the window all along.
#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "display/monitor/monitor.hpp"
#include "display/monitor/monitor_internal.hpp"
#include "kit/console.hpp"

namespace {

enum class SnapshotKind { none, png, tiff };

struct MonitorState {
    MonitorKind kind = MonitorKind::none;
    SnapshotKind snapshot = SnapshotKind::none;
    std::string snapshot_path;
    std::string file_name;  // the picture's file name, for a window title
    bool failed = false;
    bool started = false;
};

MonitorState g_monitor;

bool ends_with_ignoring_case(const std::string& text, const char* ending)
{
    const size_t n = strlen(ending);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, ending) == 0;
}

class MonitorObserver : public ScreenObserver {
public:
    // The window shows the picture growing; the refresh itself keeps to
    // its rate.
    void graphics_started() override { refresh_window(false); }
    void palette_changed() override { refresh_window(false); }
    void bytes_stored() override { refresh_window(false); }
    void picture_done() override
    {
        refresh_window(true);
        if (g_monitor.snapshot == SnapshotKind::none) return;
        std::string reason;
        const int result = g_monitor.snapshot == SnapshotKind::png
                               ? write_snapshot_png(g_monitor.snapshot_path.c_str(), pc98_screen(), reason)
                               : write_snapshot_tiff(g_monitor.snapshot_path.c_str(), pc98_screen(), reason);
        if (result != 0) {
            console_print(stderr, "%s: %s: %s\n", console_encode("cannot write the snapshot").c_str(),
                          g_monitor.snapshot_path.c_str(), reason.c_str());
            fflush(stderr);
            g_monitor.failed = true;
        }
    }
    void text_hidden() override
    {
        switch (g_monitor.kind) {
        case MonitorKind::terminal:
            terminal_view_show(pc98_screen());
            break;
        case MonitorKind::sixel:
        case MonitorKind::kitty:
            graphics_view_show(pc98_screen(), g_monitor.kind);
            break;
        case MonitorKind::window:
            window_refresh(true);
            break;
        case MonitorKind::none:
            break;
        }
    }

private:
    static void refresh_window(bool now)
    {
        if (g_monitor.kind == MonitorKind::window) window_refresh(now);
    }
    void text_shown() override { terminal_view_end(); }
};

MonitorObserver g_observer;

bool display_named()
{
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x11 && x11[0] != '\0') || (wayland && wayland[0] != '\0');
}

// Prints why the environment is refused; returns 1.
int refuse(const char* format, const char* value)
{
    console_print(stdout, format, value);
    fflush(stdout);
    return 1;
}

}  // namespace

int monitor_start(const char* file_name)
{
    monitor_stop();
    g_monitor = MonitorState{};
    g_monitor.file_name = file_name ? file_name : "";

    const char* screen = getenv("KESTREL_SCREEN");
    MonitorKind kind = MonitorKind::none;
    bool automatic = false;
    if (!screen || screen[0] == '\0' || strcmp(screen, "auto") == 0) {
        automatic = true;
        kind = isatty(STDOUT_FILENO) ? MonitorKind::terminal : MonitorKind::none;
    } else if (strcmp(screen, "terminal") == 0) {
        kind = MonitorKind::terminal;
    } else if (strcmp(screen, "none") == 0) {
        kind = MonitorKind::none;
    } else if (strcmp(screen, "sixel") == 0) {
        kind = MonitorKind::sixel;
    } else if (strcmp(screen, "kitty") == 0) {
        kind = MonitorKind::kitty;
    } else if (strcmp(screen, "window") == 0) {
        if (!window_built()) {
            return refuse("KESTREL_SCREEN=%s: this build has no window monitor (use auto, terminal, sixel, kitty or none)\n",
                          screen);
        }
        kind = MonitorKind::window;
    } else {
        return refuse("KESTREL_SCREEN=%s: unknown monitor (use auto, window, terminal, sixel, kitty or none)\n",
                      screen);
    }

    const char* snapshot = getenv("KESTREL_SNAPSHOT");
    if (snapshot && snapshot[0] != '\0') {
        const std::string path = snapshot;
        if (ends_with_ignoring_case(path, ".png")) {
#ifdef KESTREL_HAVE_PNG
            g_monitor.snapshot = SnapshotKind::png;
#else
            return refuse("KESTREL_SNAPSHOT=%s: this build cannot write PNG files (use .tif)\n", snapshot);
#endif
        } else if (ends_with_ignoring_case(path, ".tif") || ends_with_ignoring_case(path, ".tiff")) {
            g_monitor.snapshot = SnapshotKind::tiff;
        } else {
            return refuse("KESTREL_SNAPSHOT=%s: the snapshot name must end in .png, .tif or .tiff\n", snapshot);
        }
        g_monitor.snapshot_path = path;
    }

    // auto tries the window only where a display is named, so that without
    // one no window code runs.
    if (automatic && window_built() && display_named()) {
        std::string reason;
        if (window_open(window_title(g_monitor.file_name), reason)) kind = MonitorKind::window;
    } else if (kind == MonitorKind::window) {
        std::string reason;
        if (display_named() && !window_loadable(reason)) {
            return refuse("KESTREL_SCREEN=window: %s (use auto, terminal, sixel, kitty or none)\n", reason.c_str());
        }
        if (!window_open(window_title(g_monitor.file_name), reason)) {
            return refuse("KESTREL_SCREEN=window: no graphical display is reachable: %s\n", reason.c_str());
        }
    }

    g_monitor.started = true;
    if (kind == MonitorKind::window) {
        keyboard_start_window();
        g_monitor.kind = kind;
        set_screen_observer(&g_observer);
        return 0;
    }
    keyboard_start();
    // A terminal that answers for sixel or kitty graphics gets the picture
    // pixel for pixel.
    if (kind == MonitorKind::terminal && isatty(STDOUT_FILENO)) kind = probe_terminal_graphics();
    g_monitor.kind = kind;
    if (kind != MonitorKind::none) terminal_view_watch_size();
    set_screen_observer(&g_observer);
    return 0;
}

void monitor_stop()
{
    terminal_view_end();
    keyboard_stop();
    window_close();
    if (g_monitor.started) {
        set_screen_observer(nullptr);
        g_monitor.started = false;
    }
}

void monitor_restore_on_signal()
{
    const int saved_errno = errno;
    terminal_view_restore_on_signal();
    keyboard_restore_on_signal();
    errno = saved_errno;
}

bool monitor_failed() { return g_monitor.failed; }

MonitorKind monitor_kind() { return g_monitor.kind; }
