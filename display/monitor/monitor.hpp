// Presenting the emulated screen to a person, and the keyboard that goes
// with it. Exactly one monitor is chosen at start-up by KESTREL_SCREEN; a
// snapshot file may be asked for by KESTREL_SNAPSHOT.
#pragma once

#include <cstdint>
#include <string>

#include "display/pc98/gfx.hpp"

enum class MonitorKind { none, terminal, window, sixel, kitty };

// Keys that arrive as an escape sequence (arrows, function keys, Alt with a
// key) have the code KEY_SEQUENCE + the sequence's final byte, so that
// none of them is Escape (27) or any single-byte key.
inline constexpr uint16_t KEY_SEQUENCE = 0x100;
// The cursor keys by the final byte of their sequence (ESC [ A, ESC O A).
inline constexpr uint16_t KEY_UP = KEY_SEQUENCE + 'A';
inline constexpr uint16_t KEY_DOWN = KEY_SEQUENCE + 'B';
inline constexpr uint16_t KEY_RIGHT = KEY_SEQUENCE + 'C';
inline constexpr uint16_t KEY_LEFT = KEY_SEQUENCE + 'D';
inline constexpr uint16_t KEY_HOME = KEY_SEQUENCE + 'H';
inline constexpr uint16_t KEY_END = KEY_SEQUENCE + 'F';
// Page Up and Page Down come as ESC [ 5 ~ and ESC [ 6 ~, which share their
// final byte with the other editing and function keys (KEY_SEQUENCE +
// '~'); Home and End as ESC [ 1 ~ / 7 ~ and ESC [ 4 ~ / 8 ~ are KEY_HOME
// and KEY_END.
inline constexpr uint16_t KEY_PAGE_UP = 0x200 + 5;
inline constexpr uint16_t KEY_PAGE_DOWN = 0x200 + 6;
// The key that the end of input on a byte-stream keyboard stands for.
inline constexpr uint16_t KEY_END_OF_INPUT = 13;

// Chooses the monitor and the keyboard and installs the screen observer.
// Returns 0, or 1 after printing why the environment is refused.
int monitor_start(const char* file_name);
// Restores the terminal and closes the window; safe to call twice.
void monitor_stop();
// Restores the terminal from a signal handler (async-signal-safe).
void monitor_restore_on_signal();
// The monitor chosen by the last monitor_start (none before it).
MonitorKind monitor_kind();
// True when a snapshot was asked for and could not be written (reported).
bool monitor_failed();
// True when the chosen monitor shows nothing to a person: none (also when
// auto found neither a display nor a terminal), or sixel and kitty written
// to something that is not a terminal. The final wait then ends at once.
bool monitor_unattended();

// The picture about to be shown when a run has several: its file name and
// where it stands ("2/7" for page 2 of 7, "[3/12]" for file 3 of 12, or
// both). The window's title and the terminal's last row say so; the
// snapshot is written afresh at the end of that picture.
void monitor_set_picture(const char* file_name, const std::string& position);

// The key waiting on the chosen keyboard, 0 when none.
uint16_t keyboard_poll();

// Writes the screen as it stands: PNG, or a 4-bit palette TIFF.
// Return 0, or -1 with the reason in `error`.
int write_snapshot_png(const char* path, const Pc98Screen& screen, std::string& error);
int write_snapshot_tiff(const char* path, const Pc98Screen& screen, std::string& error);
