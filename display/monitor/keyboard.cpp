// The keyboard behind poll_key, chosen once:
// - the window's, when the monitor is a window (standard input is then left
//   alone);
// otherwise from standard input:
// - a terminal: switched to non-canonical, unechoed input with VMIN = VTIME
//   = 0 for the run (so a read never waits), restored at the end and on the
//   fatal signals. An escape sequence (ESC [ ... final, ESC O final, ESC and
//   one key) is read whole and gives KEY_SEQUENCE + its final byte; an ESC
//   with nothing after it within ESCAPE_WAIT_MS is the Escape key.
// - anything else (a pipe, a file, nothing): a byte stream, one key per byte;
//   once the input has ended every poll gives KEY_END_OF_INPUT.
// No poll ever blocks beyond the short wait for the rest of a sequence.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "display/monitor/monitor.hpp"
#include "display/monitor/monitor_internal.hpp"

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr int ESCAPE_WAIT_MS = 50;
constexpr size_t PENDING_BYTES = 64;
constexpr size_t LONGEST_SEQUENCE = 32;

struct KeyboardState {
    KeyboardKind kind = KeyboardKind::unchosen;
    bool ended = false;  // the input is gone: every poll gives KEY_END_OF_INPUT
    uint8_t pending[PENDING_BYTES] = {};
    size_t pending_count = 0;
};

KeyboardState g_keyboard;

// Read by the signal handler: the saved terminal settings of standard input.
termios g_saved_termios{};
volatile sig_atomic_t g_termios_changed = 0;

// Waits up to timeout_ms for input on standard input; false on none.
// Marks the input ended on a hang-up or an error.
bool input_ready(int timeout_ms)
{
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int r = poll(&p, 1, timeout_ms);
    if (r < 0) {
        if (errno != EINTR) g_keyboard.ended = true;
        return false;
    }
    if (r == 0) return false;
    if (p.revents & POLLNVAL) {
        g_keyboard.ended = true;
        return false;
    }
    return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

uint16_t stream_poll()
{
    if (g_keyboard.ended) return KEY_END_OF_INPUT;
    if (!input_ready(0)) return g_keyboard.ended ? KEY_END_OF_INPUT : 0;
    uint8_t byte = 0;
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    g_keyboard.ended = true;  // end of input, or standard input unreadable
    return KEY_END_OF_INPUT;
}

// Reads what the terminal has into the pending bytes, waiting up to
// timeout_ms when nothing is there yet. False when nothing arrived.
bool fill_pending(int timeout_ms)
{
    if (g_keyboard.pending_count == PENDING_BYTES) return false;
    if (!input_ready(timeout_ms)) return false;
    const ssize_t n = read(STDIN_FILENO, g_keyboard.pending + g_keyboard.pending_count,
                           PENDING_BYTES - g_keyboard.pending_count);
    if (n > 0) {
        g_keyboard.pending_count += static_cast<size_t>(n);
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    // VMIN = VTIME = 0 reads 0 when nothing is waiting, but poll said there
    // was something: the terminal has hung up.
    g_keyboard.ended = true;
    return false;
}

// Makes sure the pending bytes hold at least `count`, waiting briefly for
// each missing byte.
bool have_pending(size_t count)
{
    while (g_keyboard.pending_count < count) {
        if (!fill_pending(ESCAPE_WAIT_MS)) return false;
    }
    return true;
}

void drop_pending(size_t count)
{
    if (count > g_keyboard.pending_count) count = g_keyboard.pending_count;
    memmove(g_keyboard.pending, g_keyboard.pending + count, g_keyboard.pending_count - count);
    g_keyboard.pending_count -= count;
}

// The key at the front of the pending bytes, which hold at least ESC.
uint16_t take_escape()
{
    if (!have_pending(2)) {
        drop_pending(1);
        return ESC;  // a lone ESC
    }
    const uint8_t second = g_keyboard.pending[1];
    if (second == ESC) {
        drop_pending(1);  // the first is Escape; the second starts the next key
        return ESC;
    }
    if (second == '[') {
        // Parameters and intermediates (0x20..0x3F) up to the final byte.
        size_t length = 2;
        while (length < LONGEST_SEQUENCE) {
            if (!have_pending(length + 1)) break;
            const uint8_t b = g_keyboard.pending[length++];
            if (b >= 0x40 && b <= 0x7E) {
                drop_pending(length);
                return static_cast<uint16_t>(KEY_SEQUENCE + b);
            }
            if (b < 0x20 || b > 0x3F) {  // not a sequence byte: stop before it
                --length;
                break;
            }
        }
        drop_pending(length);  // cut short: still not Escape
        return static_cast<uint16_t>(KEY_SEQUENCE + '[');
    }
    if (second == 'O' && have_pending(3)) {
        const uint8_t final_byte = g_keyboard.pending[2];
        drop_pending(3);
        return static_cast<uint16_t>(KEY_SEQUENCE + final_byte);
    }
    drop_pending(2);  // ESC and one key (Alt with a key), or ESC O alone
    return static_cast<uint16_t>(KEY_SEQUENCE + second);
}

uint16_t terminal_poll()
{
    if (g_keyboard.pending_count == 0) {
        if (g_keyboard.ended) return KEY_END_OF_INPUT;
        if (!fill_pending(0)) return g_keyboard.ended ? KEY_END_OF_INPUT : 0;
    }
    const uint8_t first = g_keyboard.pending[0];
    if (first != ESC) {
        drop_pending(1);
        return first;
    }
    return take_escape();
}

void terminal_start()
{
    termios settings{};
    if (tcgetattr(STDIN_FILENO, &settings) != 0) {
        g_keyboard.kind = KeyboardKind::stream;
        return;
    }
    g_saved_termios = settings;
    settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    g_termios_changed = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) {
        g_termios_changed = 0;
        g_keyboard.kind = KeyboardKind::stream;
        return;
    }
    g_keyboard.kind = KeyboardKind::terminal;
}

}  // namespace

void keyboard_start()
{
    if (g_keyboard.kind != KeyboardKind::unchosen) return;
    g_keyboard = KeyboardState{};
    if (isatty(STDIN_FILENO)) {
        terminal_start();
    } else {
        g_keyboard.kind = KeyboardKind::stream;
    }
}

void keyboard_start_window()
{
    keyboard_stop();
    g_keyboard.kind = KeyboardKind::window;
}

void keyboard_stop()
{
    if (g_termios_changed) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
        g_termios_changed = 0;
    }
    g_keyboard = KeyboardState{};
}

KeyboardKind keyboard_kind() { return g_keyboard.kind; }

void keyboard_restore_on_signal()
{
    if (!g_termios_changed) return;
    g_termios_changed = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
}

uint16_t keyboard_poll()
{
    if (g_keyboard.kind == KeyboardKind::unchosen) keyboard_start();
    switch (g_keyboard.kind) {
    case KeyboardKind::terminal:
        return terminal_poll();
    case KeyboardKind::window:
        return window_poll_key();
    case KeyboardKind::stream:
    case KeyboardKind::unchosen:
        break;
    }
    return stream_poll();
}
