// The keys that move between pictures as a terminal sends them, and the
// status line that says which picture is shown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "display/monitor/monitor.hpp"
#include "display/monitor/monitor_internal.hpp"
#include "tests/display/pty_child.hpp"

namespace {

// In a child on a pseudo-terminal: each key as "K<code>", then "END".
int read_keys(int count) {
    keyboard_start();
    printf("READY\n");
    fflush(stdout);
    for (int i = 0; i < count; ++i) {
        uint16_t key = 0;
        while ((key = keyboard_poll()) == 0) usleep(1000);
        printf("K%u ", key);
    }
    printf("END\n");
    keyboard_stop();
    return 0;
}

// Page Up and Down, and Home and End in every form a terminal sends them,
// with or without modifiers; the other ESC [ n ~ keys stay one code.
TEST(PageKeys, TheTerminalTellsThemApart) {
    const struct {
        const char* bytes;
        uint16_t key;
    } keys[] = {
        {"\x1b[5~", KEY_PAGE_UP},
        {"\x1b[6~", KEY_PAGE_DOWN},
        {"\x1b[5;5~", KEY_PAGE_UP},
        {"\x1b[1~", KEY_HOME},
        {"\x1b[7~", KEY_HOME},
        {"\x1b[H", KEY_HOME},
        {"\x1bOH", KEY_HOME},
        {"\x1b[4~", KEY_END},
        {"\x1b[8~", KEY_END},
        {"\x1b[F", KEY_END},
        {"\x1b[1;2F", KEY_END},
        {"\x1b[C", KEY_RIGHT},
        {"\x1b[1;5D", KEY_LEFT},
        {"\x1b[3~", KEY_SEQUENCE + '~'},
        {"\x1b[15~", KEY_SEQUENCE + '~'},
        {"\x1b[55~", KEY_SEQUENCE + '~'},
    };
    const int count = static_cast<int>(std::size(keys));
    PtyChild child([count] { return read_keys(count); });
    ASSERT_TRUE(child.wait_for("READY"));
    std::string typed, expected;
    for (const auto& k : keys) {
        typed += k.bytes;
        expected += "K" + std::to_string(k.key) + " ";
    }
    child.type(typed);
    ASSERT_TRUE(child.wait_for("END", 0, 60000)) << child.output();
    EXPECT_EQ(child.finish(60000), 0);
    EXPECT_NE(child.output().find(expected + "END"), std::string::npos) << child.output();
}

TEST(StatusLine, ControlBytesAreShownAsMarksAndTheTextFitsTheRow) {
    const std::string place = "\x1b[24;1H\x1b[0m\x1b[2K";
    EXPECT_EQ(terminal_status_line("a.tif 2/7 [3/12]", 80, 24), place + "a.tif 2/7 [3/12]");
    // A name may hold any byte: none of them reaches the terminal as a control.
    EXPECT_EQ(terminal_status_line("x\x1b]0;owned\x07\x7f.tif 1/2", 80, 24), place + "x?]0;owned??.tif 1/2");
    // At most one character fewer than the columns, counted as characters.
    EXPECT_EQ(terminal_status_line("abcdefgh", 5, 24), place + "abcd");
    EXPECT_EQ(terminal_status_line("\xe7\x94\xbb\xe5\x83\x8f\xe7\x94\xbb.tif", 3, 24),
              place + "\xe7\x94\xbb\xe5\x83\x8f");
    EXPECT_EQ(terminal_status_line("abc", 0, 0), "\x1b[1;1H\x1b[0m\x1b[2K");
}

}  // namespace
