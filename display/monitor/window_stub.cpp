// The window monitor of a build without SDL2: there is no window, and
// nothing here touches a display.
#include <string>

#include "display/monitor/monitor_internal.hpp"

bool window_built() { return false; }

bool window_loadable(std::string& reason) {
    reason = "this build has no window monitor";
    return false;
}

bool window_open(const std::string&, std::string& reason) {
    reason = "this build has no window monitor";
    return false;
}

void window_refresh(bool) {}

uint16_t window_poll_key() { return 0; }

int window_open_scale() { return 0; }

void window_set_status(const std::string&, int) {}

void window_close() {}

int window_video_starts() { return 0; }
