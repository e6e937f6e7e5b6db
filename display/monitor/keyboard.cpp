// The keyboard behind poll_key, chosen once:
// - the window's, when the monitor is a window (standard input is then left
//   alone);
// otherwise from standard input:
// - a terminal: switched to non-canonical, unechoed input with VMIN = VTIME
//   = 0 for the run (so a read never waits), restored at the end and on the
//   fatal signals, but only while the settings are still the ones set here.
//   An escape sequence (ESC [ ... final, ESC O final, ESC and one key) is
//   read whole and gives KEY_SEQUENCE + its final byte; an ESC with nothing
//   after it within ESCAPE_WAIT_MS is the Escape key. What a terminal sends
//   as a reply is dropped however late or split it arrives: control
//   sequences with a private marker, cursor and window reports, and DCS,
//   APC, OSC, PM and SOS strings up to their terminator.
// - anything else (a pipe, a file, nothing): a byte stream, one key per byte;
//   once the input has ended every poll gives KEY_END_OF_INPUT.
// A run that shows nothing to a person leaves a terminal alone: no key
// comes from it.
// No poll ever blocks beyond the short wait for the rest of a sequence.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "display/monitor/monitor.hpp"
#include "display/monitor/monitor_internal.hpp"

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr int ESCAPE_WAIT_MS = 50;
constexpr size_t PENDING_BYTES = 64;
// A reply string longer than this is not one; its bytes are dropped up to here.
constexpr size_t LONGEST_STRING = 4096;
// A sequence begun and silent this long is given up.
constexpr int64_t SEQUENCE_GIVE_UP_MS = 1000;

// Where the scan of the input stands between polls: a reply may arrive in
// pieces, and late.
enum class Scan { ground, control, string, string_escape };

// The keyboard chosen and where the reading of its input stands; begun
// afresh at each start and stop.
struct KeyboardInput {
    KeyboardKind kind = KeyboardKind::unchosen;
    bool ended = false;  // the input is gone: every poll gives KEY_END_OF_INPUT
    uint8_t pending[PENDING_BYTES] = {};
    size_t pending_count = 0;
    Scan scan = Scan::ground;
    uint8_t marker = 0;   // the first parameter byte of a control sequence
    uint16_t number = 0;  // its first number (0..999), which tells the ESC [ n ~ keys apart
    bool number_ended = false;
    size_t string_length = 0;
    int64_t last_byte_ms = 0;
};

// This file's one record. The signal handler reads the terminal settings:
// the saved ones of standard input and the ones set in their place.
struct KeyboardState {
    KeyboardInput input;
    termios saved_termios{};
    termios set_termios{};
    volatile sig_atomic_t termios_changed = 0;  // the terminal holds set_termios
};

namespace keyboard_state_detail {
constinit KeyboardState keyboard;
}
KeyboardState& keyboard_state() { return keyboard_state_detail::keyboard; }

// True while the terminal's settings are still the ones set here; another
// program (a pager reading the same terminal) may have set its own since,
// and those are left alone. Async-signal-safe.
bool termios_still_ours() {
    termios now{};
    if (tcgetattr(STDIN_FILENO, &now) != 0) return false;
    return now.c_iflag == keyboard_state().set_termios.c_iflag &&
           now.c_oflag == keyboard_state().set_termios.c_oflag &&
           now.c_cflag == keyboard_state().set_termios.c_cflag &&
           now.c_lflag == keyboard_state().set_termios.c_lflag &&
           memcmp(now.c_cc, keyboard_state().set_termios.c_cc, sizeof now.c_cc) == 0;
}

void restore_termios() {
    keyboard_state().termios_changed = 0;
    if (termios_still_ours()) tcsetattr(STDIN_FILENO, TCSANOW, &keyboard_state().saved_termios);
}

// Waits up to timeout_ms for input on standard input; false on none.
// Marks the input ended on a hang-up or an error.
bool input_ready(int timeout_ms) {
    KeyboardInput& input = keyboard_state().input;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int r = poll(&p, 1, timeout_ms);
    if (r < 0) {
        if (errno != EINTR) input.ended = true;
        return false;
    }
    if (r == 0) return false;
    if (p.revents & POLLNVAL) {
        input.ended = true;
        return false;
    }
    return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

uint16_t stream_poll() {
    KeyboardInput& input = keyboard_state().input;
    if (input.ended) return KEY_END_OF_INPUT;
    if (!input_ready(0)) return input.ended ? KEY_END_OF_INPUT : 0;
    uint8_t byte = 0;
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    input.ended = true;  // end of input, or standard input unreadable
    return KEY_END_OF_INPUT;
}

// Reads what the terminal has into the pending bytes, waiting up to
// timeout_ms when nothing is there yet. False when nothing arrived.
bool fill_pending(int timeout_ms) {
    KeyboardInput& input = keyboard_state().input;
    if (input.pending_count == PENDING_BYTES) return false;
    if (!input_ready(timeout_ms)) return false;
    const ssize_t n =
        read(STDIN_FILENO, input.pending + input.pending_count, PENDING_BYTES - input.pending_count);
    if (n > 0) {
        input.pending_count += static_cast<size_t>(n);
        return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    // VMIN = VTIME = 0 reads 0 when nothing is waiting, but poll said there
    // was something: the terminal has hung up.
    input.ended = true;
    return false;
}

void drop_pending(size_t count) {
    KeyboardInput& input = keyboard_state().input;
    if (count > input.pending_count) count = input.pending_count;
    memmove(input.pending, input.pending + count, input.pending_count - count);
    input.pending_count -= count;
}

int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The next pending byte, reading what the terminal has when none is left;
// waits up to timeout_ms for it. -1 when nothing came.
int next_byte(int timeout_ms) {
    KeyboardInput& input = keyboard_state().input;
    if (input.pending_count == 0 && !fill_pending(timeout_ms)) return -1;
    const uint8_t b = input.pending[0];
    drop_pending(1);
    input.last_byte_ms = now_ms();
    return b;
}

// True for a control sequence that a terminal sends as a reply and no key
// ever produces: a private parameter marker (device attributes, graphics
// attributes, modes, the keyboard protocol), a cursor position report or a
// window report.
bool is_reply(uint8_t marker, uint8_t final_byte) {
    if (marker >= 0x3C && marker <= 0x3F) return true;
    return final_byte == 'R' || final_byte == 't';
}

// The key of ESC [ n ~.
uint16_t tilde_key(uint16_t number) {
    switch (number) {
        case 1:
        case 7:
            return KEY_HOME;
        case 4:
        case 8:
            return KEY_END;
        case 5:
            return KEY_PAGE_UP;
        case 6:
            return KEY_PAGE_DOWN;
        default:
            return static_cast<uint16_t>(KEY_SEQUENCE + '~');
    }
}

// Goes on with a control or string sequence already begun. Returns the key
// it makes (0 for none: a reply, or a sequence not yet complete).
uint16_t continue_sequence() {
    KeyboardInput& input = keyboard_state().input;
    for (;;) {
        const int b = next_byte(0);
        if (b < 0) {
            // A terminal writes a reply whole; one stalled this long is lost.
            if (now_ms() - input.last_byte_ms > SEQUENCE_GIVE_UP_MS) input.scan = Scan::ground;
            return 0;
        }
        const uint8_t byte = static_cast<uint8_t>(b);
        switch (input.scan) {
            case Scan::control:
                if (byte >= 0x20 && byte <= 0x3F) {
                    if (input.marker == 0) input.marker = byte;
                    if (byte >= '0' && byte <= '9' && !input.number_ended) {
                        input.number = static_cast<uint16_t>(std::min(999, input.number * 10 + (byte - '0')));
                    } else {
                        input.number_ended = true;
                    }
                    continue;
                }
                input.scan = Scan::ground;
                if (byte >= 0x40 && byte <= 0x7E) {
                    if (is_reply(input.marker, byte)) return 0;
                    if (byte == '~') return tilde_key(input.number);
                    return static_cast<uint16_t>(KEY_SEQUENCE + byte);
                }
                // Not a sequence byte: the sequence was cut short; the byte
                // is a key of its own.
                if (byte == ESC) {
                    input.pending_count = std::min(input.pending_count, PENDING_BYTES - 1);
                    memmove(input.pending + 1, input.pending, input.pending_count);
                    input.pending[0] = ESC;
                    ++input.pending_count;
                    return static_cast<uint16_t>(KEY_SEQUENCE + '[');
                }
                return byte;
            case Scan::string:
                if (byte == ESC) {
                    input.scan = Scan::string_escape;
                } else if (byte == 0x07) {  // BEL ends an OSC string
                    input.scan = Scan::ground;
                    return 0;
                } else if (++input.string_length > LONGEST_STRING) {
                    input.scan = Scan::ground;
                    return 0;
                }
                continue;
            case Scan::string_escape:
                if (byte == '\\') {
                    input.scan = Scan::ground;
                    return 0;
                }
                input.scan = byte == ESC ? Scan::string_escape : Scan::string;
                continue;
            case Scan::ground:
                return byte;  // not reached: the caller handles the ground state
        }
    }
}

uint16_t terminal_poll() {
    KeyboardInput& input = keyboard_state().input;
    if (input.scan != Scan::ground) {
        const uint16_t key = continue_sequence();
        if (key != 0 || input.scan != Scan::ground) return key;
    }
    for (;;) {
        if (input.pending_count == 0 && input.ended) return KEY_END_OF_INPUT;
        const int first = next_byte(0);
        if (first < 0) return input.ended ? KEY_END_OF_INPUT : 0;
        if (first != ESC) return static_cast<uint16_t>(first);
        // What follows ESC decides; nothing within the wait is the Escape key.
        if (input.pending_count == 0 && !fill_pending(ESCAPE_WAIT_MS)) return ESC;
        if (input.pending_count == 0) return ESC;
        const uint8_t second = input.pending[0];
        if (second == ESC) return ESC;  // the second starts the next key
        drop_pending(1);
        input.marker = 0;
        input.number = 0;
        input.number_ended = false;
        input.string_length = 0;
        switch (second) {
            case '[':
                input.scan = Scan::control;
                break;
            case 'P':  // device control string
            case '_':  // application program command (kitty graphics replies)
            case ']':  // operating system command
            case '^':  // privacy message
            case 'X':  // start of string
                input.scan = Scan::string;
                break;
            case 'O': {
                const int final_byte =
                    input.pending_count > 0 || fill_pending(ESCAPE_WAIT_MS) ? next_byte(0) : -1;
                return static_cast<uint16_t>(KEY_SEQUENCE + (final_byte < 0 ? 'O' : final_byte));
            }
            default:
                return static_cast<uint16_t>(KEY_SEQUENCE + second);  // Alt with a key
        }
        const uint16_t key = continue_sequence();
        if (key != 0 || input.scan != Scan::ground) return key;
        // A reply, dropped: look at what follows it.
    }
}

void terminal_start() {
    KeyboardInput& input = keyboard_state().input;
    termios settings{};
    if (tcgetattr(STDIN_FILENO, &settings) != 0) {
        input.kind = KeyboardKind::stream;
        return;
    }
    keyboard_state().saved_termios = settings;
    settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    keyboard_state().set_termios = settings;
    keyboard_state().termios_changed = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) {
        keyboard_state().termios_changed = 0;
        input.kind = KeyboardKind::stream;
        return;
    }
    // What the terminal holds now (it may not take every flag as asked).
    termios now{};
    if (tcgetattr(STDIN_FILENO, &now) == 0) keyboard_state().set_termios = now;
    input.kind = KeyboardKind::terminal;
}

}  // namespace

void keyboard_start() {
    KeyboardInput& input = keyboard_state().input;
    if (input.kind != KeyboardKind::unchosen) return;
    input = KeyboardInput{};
    if (isatty(STDIN_FILENO)) {
        terminal_start();
    } else {
        input.kind = KeyboardKind::stream;
    }
}

void keyboard_start_unattended() {
    KeyboardInput& input = keyboard_state().input;
    if (input.kind != KeyboardKind::unchosen) return;
    input = KeyboardInput{};
    input.kind = isatty(STDIN_FILENO) ? KeyboardKind::absent : KeyboardKind::stream;
}

void keyboard_start_window() {
    keyboard_stop();
    keyboard_state().input.kind = KeyboardKind::window;
}

void keyboard_stop() {
    if (keyboard_state().termios_changed) restore_termios();
    keyboard_state().input = KeyboardInput{};
}

KeyboardKind keyboard_kind() { return keyboard_state().input.kind; }

void keyboard_push_input(const char* bytes, size_t count) {
    KeyboardInput& input = keyboard_state().input;
    count = std::min(count, PENDING_BYTES - input.pending_count);
    memcpy(input.pending + input.pending_count, bytes, count);
    input.pending_count += count;
}

void keyboard_restore_on_signal() {
    if (keyboard_state().termios_changed) restore_termios();
}

uint16_t keyboard_poll() {
    KeyboardInput& input = keyboard_state().input;
    // A resized terminal gets its view drawn afresh between keys.
    terminal_view_follow_size();
    if (input.kind == KeyboardKind::unchosen) keyboard_start();
    switch (input.kind) {
        case KeyboardKind::terminal:
            return terminal_poll();
        case KeyboardKind::window:
            return window_poll_key();
        case KeyboardKind::absent:
            return 0;
        case KeyboardKind::stream:
        case KeyboardKind::unchosen:
            break;
    }
    return stream_poll();
}
