// The choice of monitor and snapshot at start-up, and the screen observer
// that carries the end of a picture to them: the snapshot when the end of
// display has made its flushing plot, the terminal view while the text
// screen is hidden.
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
    void picture_done() override
    {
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
        case MonitorKind::none:
        case MonitorKind::window:
            break;
        }
    }
    void text_shown() override { terminal_view_end(); }
};

MonitorObserver g_observer;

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
    if (!screen || screen[0] == '\0' || strcmp(screen, "auto") == 0) {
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
        return refuse("KESTREL_SCREEN=%s: this build has no window monitor (use auto, terminal, sixel, kitty or none)\n",
                      screen);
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

    g_monitor.started = true;
    keyboard_start();
    // A terminal that answers for sixel or kitty graphics gets the picture
    // pixel for pixel.
    if (kind == MonitorKind::terminal && isatty(STDOUT_FILENO)) kind = probe_terminal_graphics();
    g_monitor.kind = kind;
    set_screen_observer(&g_observer);
    return 0;
}

void monitor_stop()
{
    terminal_view_end();
    keyboard_stop();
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
