// The window monitor with SDL2: a window of 640 x 400 times the largest
// whole factor that fits the display's usable area, drawn through the
// window surface, so that every screen pixel is an exact square of its
// palette colour. The window can be resized: the screen then takes the
// largest whole factor that fits (scaled down below 1:1), centred on black.
// Its title says what is going on; during the pre-scan a bar shows how far
// it has come.
//
// The load polls the keyboard once per source row and the screen tells
// about every stored byte, so both call window_refresh; it reads the clock
// and returns unless REFRESH_MS have passed since the last real refresh.
// A real refresh reads the window's events into the key queue, then paints
// and presents only the screen rows that changed. Drawing thus costs the
// load one clock reading per call and at most ~30 small updates a second.
//
// This file is the module kestrel-window.so: it reaches the screen and the
// frame helpers only through the WindowHost the executable hands it, and
// exports nothing but its entry.
#include <SDL.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "display/monitor/window_module.hpp"

namespace {

constexpr int64_t REFRESH_MS = 33;
constexpr size_t KEY_QUEUE = 32;
constexpr uint16_t ESC = 27;

struct WindowState {
    SDL_Window* window = nullptr;
    SDL_Surface* frame = nullptr;  // the screen at 1:1, 0x00RRGGBB
    WindowPlacement place;         // where the frame goes in the window
    int bar_permille = -1;         // the progress bar, -1 for none
    bool video = false;            // the video subsystem is running
    bool closed = false;           // the window was closed: Escape from now on
    bool present_all = false;      // exposed: present the whole frame again
    int64_t last_refresh_ms = 0;   // 0: never refreshed
    uint16_t keys[KEY_QUEUE] = {};
    size_t key_first = 0, key_count = 0;
    WindowPicture shown;
};

// This file's one record: the window, begun afresh when it closes; how
// often video was started; and what the executable lends the module.
struct WindowModuleState {
    WindowState window;
    int video_starts = 0;
    const WindowHost* host = nullptr;  // kept from the entry to the end of the process
};

namespace window_module_detail {
constinit WindowModuleState module_state;
}
WindowModuleState& window_module_state() { return window_module_detail::module_state; }

int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void push_key(uint16_t key) {
    WindowState& state = window_module_state().window;
    if (state.key_count == KEY_QUEUE) return;  // a full queue drops the newest key
    state.keys[(state.key_first + state.key_count) % KEY_QUEUE] = key;
    ++state.key_count;
}

// The code of a key as the other keyboards give it: the byte for keys
// that type one (Return 13, Escape 27, letters with Shift and Ctrl),
// KEY_SEQUENCE + a final byte for the cursor and function keys, and 0 for
// the modifier keys, which are no key on their own.
uint16_t key_code(const SDL_Keysym& key) {
    const SDL_Scancode s = key.scancode;
    if ((s >= SDL_SCANCODE_LCTRL && s <= SDL_SCANCODE_RGUI) || s == SDL_SCANCODE_CAPSLOCK ||
        s == SDL_SCANCODE_NUMLOCKCLEAR || s == SDL_SCANCODE_SCROLLLOCK || s == SDL_SCANCODE_MODE) {
        return 0;
    }
    const SDL_Keycode k = key.sym;
    if (k == SDLK_KP_ENTER) return 13;
    // Delete is an editing key, as a terminal sends it (ESC [ 3 ~), not
    // the byte 127 that a terminal's Backspace sends.
    if (k == SDLK_DELETE) return KEY_SEQUENCE + '~';
    if (k > 0 && k < 0x80) {
        if (k >= 'a' && k <= 'z') {
            if (key.mod & KMOD_CTRL) return static_cast<uint16_t>(k & 0x1F);
            if (((key.mod & KMOD_SHIFT) != 0) != ((key.mod & KMOD_CAPS) != 0))
                return static_cast<uint16_t>(k - 32);
        }
        return static_cast<uint16_t>(k);
    }
    switch (k) {
        case SDLK_UP:
            return KEY_SEQUENCE + 'A';
        case SDLK_DOWN:
            return KEY_SEQUENCE + 'B';
        case SDLK_RIGHT:
            return KEY_SEQUENCE + 'C';
        case SDLK_LEFT:
            return KEY_SEQUENCE + 'D';
        case SDLK_HOME:
            return KEY_SEQUENCE + 'H';
        case SDLK_END:
            return KEY_SEQUENCE + 'F';
        case SDLK_PAGEUP:
            return KEY_PAGE_UP;
        case SDLK_PAGEDOWN:
            return KEY_PAGE_DOWN;
        default:
            return KEY_SEQUENCE + '~';
    }
}

void mark_closed() {
    WindowState& state = window_module_state().window;
    if (state.closed) return;
    state.closed = true;
    if (state.window) SDL_HideWindow(state.window);
}

void read_events() {
    WindowState& state = window_module_state().window;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT:
                mark_closed();
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) mark_closed();
                if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    state.place =
                        window_module_state().host->placement(event.window.data1, event.window.data2);
                    state.present_all = true;
                }
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                    event.window.event == SDL_WINDOWEVENT_SHOWN) {
                    state.present_all = true;
                }
                break;
            case SDL_KEYDOWN:
                if (const uint16_t key = key_code(event.key.keysym)) push_key(key);
                break;
            default:
                break;
        }
    }
}

// The bar over the picture's middle: a white frame, filled as far as the
// pass has come.
void draw_bar(SDL_Surface* surface) {
    WindowState& state = window_module_state().window;
    const WindowPlacement& p = state.place;
    const int width = p.width * 3 / 4, height = std::max(6, p.height / 25);
    const SDL_Rect outline{p.left + (p.width - width) / 2, p.top + (p.height - height) / 2, width, height};
    const Uint32 white = SDL_MapRGB(surface->format, 255, 255, 255),
                 black = SDL_MapRGB(surface->format, 0, 0, 0);
    SDL_FillRect(surface, &outline, white);
    const SDL_Rect inside{outline.x + 2, outline.y + 2, outline.w - 4, outline.h - 4};
    SDL_FillRect(surface, &inside, black);
    const SDL_Rect done{inside.x, inside.y, static_cast<int>(int64_t{inside.w} * state.bar_permille / 1000),
                        inside.h};
    SDL_FillRect(surface, &done, white);
    SDL_UpdateWindowSurfaceRects(state.window, &outline, 1);
}

// Copies screen rows [first, end) of the frame to the window; everything,
// on black, when `all`.
void present(int first, int end, bool all) {
    WindowState& state = window_module_state().window;
    SDL_Surface* surface = SDL_GetWindowSurface(state.window);
    if (!surface) return;
    const WindowPlacement& p = state.place;
    if (all || p.scale == 0) {
        first = 0;
        end = SCREEN_HEIGHT;
    }
    if (all) SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    SDL_Rect source{0, first, SCREEN_WIDTH, end - first};
    SDL_Rect target{p.left, p.top + first * p.height / SCREEN_HEIGHT, p.width,
                    end * p.height / SCREEN_HEIGHT - first * p.height / SCREEN_HEIGHT};
    if (p.scale == 1) {
        if (SDL_BlitSurface(state.frame, &source, surface, &target) != 0) return;
    } else if (SDL_BlitScaled(state.frame, &source, surface, &target) != 0) {
        return;
    }
    if (state.bar_permille >= 0) draw_bar(surface);
    if (all) {
        SDL_UpdateWindowSurface(state.window);
    } else {
        SDL_UpdateWindowSurfaceRects(state.window, &target, 1);
    }
}

void stop_video() {
    WindowState& state = window_module_state().window;
    if (state.frame) SDL_FreeSurface(state.frame);
    if (state.window) SDL_DestroyWindow(state.window);
    if (state.video) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
    }
    state = WindowState{};
}

// Starts the video subsystem with the X11 driver when DISPLAY is set, else
// (or when that fails) the Wayland driver when WAYLAND_DISPLAY is set; no
// other driver, so that no console or off-screen stand-in counts as a
// display.
bool start_video(std::string& reason) {
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    const bool have_x11 = x11 && x11[0] != '\0';
    const bool have_wayland = wayland && wayland[0] != '\0';
    if (!have_x11 && !have_wayland) {
        reason = "no graphical display (DISPLAY and WAYLAND_DISPLAY are unset)";
        return false;
    }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The window surface straight from the window system, not through a
    // renderer and its texture: no window made again for OpenGL, and the
    // pixels reach the window as painted.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    reason.clear();
    for (const char* driver : {"x11", "wayland"}) {
        if ((driver[0] == 'x' && !have_x11) || (driver[0] == 'w' && !have_wayland)) continue;
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
        ++window_module_state().video_starts;
        const int started = SDL_InitSubSystem(SDL_INIT_VIDEO);
        if (started == 0) {
            window_module_state().window.video = true;
            return true;
        }
        if (!reason.empty()) reason += "; ";
        reason += std::string(driver) + ": " + SDL_GetError();
    }
    SDL_Quit();
    return false;
}

void sdl_close() { stop_video(); }

void sdl_refresh(bool now);

bool sdl_open(const std::string& title, std::string& reason) {
    WindowState& state = window_module_state().window;
    sdl_close();
    if (!start_video(reason)) return false;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0 && SDL_GetDisplayBounds(0, &usable) != 0) {
        usable = SDL_Rect{0, 0, SCREEN_WIDTH, SCREEN_HEIGHT};
    }
    const int scale = window_module_state().host->scale(usable.w, usable.h);
    const int width = SCREEN_WIDTH * scale, height = SCREEN_HEIGHT * scale;
    state.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                    height, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (state.window) {
        state.frame =
            SDL_CreateRGBSurfaceWithFormat(0, SCREEN_WIDTH, SCREEN_HEIGHT, 32, SDL_PIXELFORMAT_XRGB8888);
    }
    if (!state.window || !state.frame) {
        reason = std::string("cannot open a window: ") + SDL_GetError();
        stop_video();
        return false;
    }
    state.place = window_module_state().host->placement(width, height);
    SDL_StopTextInput();  // keys come as key presses; no input method
    sdl_refresh(true);
    return true;
}

void sdl_refresh(bool now) {
    WindowState& state = window_module_state().window;
    if (!state.window) return;
    const int64_t t = now_ms();
    if (!now && state.last_refresh_ms != 0 && t - state.last_refresh_ms < REFRESH_MS) return;
    state.last_refresh_ms = t;
    read_events();
    if (state.closed) return;
    const RowRange rows =
        window_module_state().host->take_changes(state.shown, window_module_state().host->screen());
    if (rows.end > rows.first) {
        if (SDL_MUSTLOCK(state.frame)) SDL_LockSurface(state.frame);
        window_module_state().host->paint(window_module_state().host->screen(), 1, rows,
                                          static_cast<uint32_t*>(state.frame->pixels),
                                          static_cast<size_t>(state.frame->pitch) / 4);
        if (SDL_MUSTLOCK(state.frame)) SDL_UnlockSurface(state.frame);
    }
    if (state.present_all) {
        state.present_all = false;
        present(0, SCREEN_HEIGHT, true);
    } else if (rows.end > rows.first) {
        present(rows.first, rows.end, false);
    }
}

uint16_t sdl_poll_key() {
    WindowState& state = window_module_state().window;
    sdl_refresh(false);
    if (state.key_count > 0) {
        const uint16_t key = state.keys[state.key_first];
        state.key_first = (state.key_first + 1) % KEY_QUEUE;
        --state.key_count;
        return key;
    }
    return state.closed ? ESC : 0;
}

int sdl_open_scale() {
    return window_module_state().window.window ? window_module_state().window.place.scale : 0;
}

void sdl_set_status(const std::string& title, int bar_permille) {
    WindowState& state = window_module_state().window;
    if (!state.window) return;
    SDL_SetWindowTitle(state.window, title.c_str());
    if (bar_permille != state.bar_permille) {
        // Taking the bar away shows the picture under it again.
        if (bar_permille < 0) state.present_all = true;
        state.bar_permille = std::min(bar_permille, 1000);
        if (state.bar_permille >= 0) {
            if (SDL_Surface* surface = SDL_GetWindowSurface(state.window)) draw_bar(surface);
        }
    }
}

int sdl_video_starts() { return window_module_state().video_starts; }

}  // namespace

extern "C" __attribute__((visibility("default"))) const WindowModule* kestrel_window_module(
    const WindowHost* host) {
    static constexpr WindowModule module{WINDOW_MODULE_VERSION, sdl_open,  sdl_refresh,      sdl_poll_key,
                                         sdl_open_scale,        sdl_close, sdl_video_starts, sdl_set_status};
    if (!host || host->version != WINDOW_MODULE_VERSION) return nullptr;
    window_module_state().host = host;
    return &module;
}
