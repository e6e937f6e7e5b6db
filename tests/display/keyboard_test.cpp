// The keyboards behind poll_key: standard input as a byte stream (a pipe,
// a file, nothing), and standard input as a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "display/monitor/monitor.hpp"
#include "display/monitor/monitor_internal.hpp"
#include "tests/display/pty_child.hpp"

namespace {

// Puts another file descriptor in place of standard input for one test.
class StdinSwap {
   public:
    explicit StdinSwap(int fd) {
        keyboard_stop();
        saved_ = dup(STDIN_FILENO);
        if (fd >= 0) {
            dup2(fd, STDIN_FILENO);
        } else {
            close(STDIN_FILENO);
        }
    }
    ~StdinSwap() {
        keyboard_stop();
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }

   private:
    int saved_ = -1;
};

std::vector<uint16_t> poll_times(int n) {
    std::vector<uint16_t> keys;
    for (int i = 0; i < n; ++i) keys.push_back(keyboard_poll());
    return keys;
}

TEST(StreamKeyboard, EveryByteIsAKeyThenEndOfInputIsEnterForever) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    StdinSwap swap(fds[0]);
    close(fds[0]);

    // Nothing written yet: the poll does not wait.
    EXPECT_EQ(keyboard_poll(), 0);
    EXPECT_EQ(keyboard_kind(), KeyboardKind::stream);

    const char bytes[] = "a\x1b[A\xff";
    ASSERT_EQ(write(fds[1], bytes, 5), 5);
    EXPECT_EQ(poll_times(6), (std::vector<uint16_t>{'a', 27, '[', 'A', 0xFF, 0}));

    close(fds[1]);
    EXPECT_EQ(poll_times(3), (std::vector<uint16_t>{13, 13, 13}));
}

TEST(StreamKeyboard, EmptyFileAndClosedStdinEndAtOnce) {
    {
        const int null_fd = open("/dev/null", O_RDONLY);
        ASSERT_GE(null_fd, 0);
        StdinSwap swap(null_fd);
        close(null_fd);
        EXPECT_EQ(poll_times(2), (std::vector<uint16_t>{13, 13}));
    }
    {
        StdinSwap swap(-1);
        EXPECT_EQ(poll_times(2), (std::vector<uint16_t>{13, 13}));
    }
}

TEST(StreamKeyboard, WriteOnlyStdinCountsAsEnded) {
    const int fd = open("/dev/null", O_WRONLY);
    ASSERT_GE(fd, 0);
    StdinSwap swap(fd);
    close(fd);
    EXPECT_EQ(poll_times(2), (std::vector<uint16_t>{13, 13}));
}

// In a child on a pseudo-terminal: reports each key as "KEY=<code>".
int report_keys(int count) {
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    keyboard_start();
    termios during{};
    tcgetattr(STDIN_FILENO, &during);
    printf("KIND=%d RAW=%d\n", static_cast<int>(keyboard_kind()),
           (during.c_lflag & (ICANON | ECHO)) == 0 ? 1 : 0);
    fflush(stdout);
    for (int i = 0; i < count; ++i) {
        uint16_t key = 0;
        while ((key = keyboard_poll()) == 0) usleep(1000);
        printf("KEY=%u\n", key);
        fflush(stdout);
    }
    keyboard_stop();
    termios after{};
    tcgetattr(STDIN_FILENO, &after);
    printf("SAME=%d\n", memcmp(&before, &after, sizeof before) == 0 ? 1 : 0);
    return 0;
}

TEST(TerminalKeyboard, SequencesAreReadWholeAndALoneEscIsEscape) {
    PtyChild child([] { return report_keys(5); });
    ASSERT_TRUE(child.wait_for("RAW="));
    EXPECT_NE(child.output().find("KIND=2 RAW=1"), std::string::npos) << child.output();

    // An arrow key, then an ordinary key in the same read.
    child.type("\x1b[Ax");
    ASSERT_TRUE(child.wait_for("KEY=120"));
    // A lone ESC.
    size_t from = child.output().size();
    child.type("\x1b");
    ASSERT_TRUE(child.wait_for("KEY=", from));
    // A function key in both forms (SS3 and CSI with parameters).
    from = child.output().size();
    child.type("\x1bOP\x1b[15~");
    ASSERT_TRUE(child.wait_for("SAME=", from));
    EXPECT_EQ(child.finish(), 0);

    const std::string& out = child.output();
    const std::string expected = "KEY=" + std::to_string(KEY_SEQUENCE + 'A') +
                                 "\r\nKEY=120\r\nKEY=27\r\nKEY=" + std::to_string(KEY_SEQUENCE + 'P') +
                                 "\r\nKEY=" + std::to_string(KEY_SEQUENCE + '~') + "\r\n";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_NE(out.find("SAME=1"), std::string::npos) << out;
}

TEST(TerminalKeyboard, SplitSequenceIsStillOneKey) {
    PtyChild child([] { return report_keys(2); });
    ASSERT_TRUE(child.wait_for("RAW="));
    // The sequence arrives in two pieces a few milliseconds apart.
    child.type("\x1b[");
    usleep(2000);
    child.type("B");
    ASSERT_TRUE(child.wait_for("KEY="));
    child.type("\x1b\x1b");  // Escape twice: two Escape keys
    ASSERT_TRUE(child.wait_for("SAME="));
    EXPECT_EQ(child.finish(), 0);
    const std::string& out = child.output();
    EXPECT_NE(out.find("KEY=" + std::to_string(KEY_SEQUENCE + 'B') + "\r\nKEY=27\r\n"), std::string::npos)
        << out;
}

}  // namespace

// Replies that come in pieces, however far apart, are still not keys; an
// Alt key and the keys after the replies are.
TEST(TerminalKeyboard, RepliesSplitAcrossReadsAreDropped) {
    PtyChild child([] { return report_keys(2); });
    ASSERT_TRUE(child.wait_for("RAW="));
    for (const auto& [first, rest] : {std::pair{"\x1b[?6", "2;4c"}, std::pair{"\x1b_Gi=31;", "OK\x1b\\"},
                                      std::pair{"\x1b]11;rgb:00", "00/0000/0000\x1b\\"}}) {
        child.type(first);
        // Three times the wait for what follows an Escape, and far inside
        // the second after which a silent sequence is given up.
        usleep(150000);
        child.type(rest);
    }
    child.type("\x1bxq");
    ASSERT_TRUE(child.wait_for("SAME="));
    EXPECT_EQ(child.finish(), 0);
    const std::string& out = child.output();
    EXPECT_NE(out.find("KEY=" + std::to_string(KEY_SEQUENCE + 'x') + "\r\nKEY=113\r\nSAME=1"),
              std::string::npos)
        << out;
}

// A program that set the terminal up its own way since (a pager reading the
// same terminal) keeps its settings: only ours are put back.
TEST(TerminalKeyboard, SettingsChangedByAnotherProgramAreLeftAlone) {
    PtyChild child([] {
        termios before{};
        tcgetattr(STDIN_FILENO, &before);
        keyboard_start();
        termios pager{};
        tcgetattr(STDIN_FILENO, &pager);
        pager.c_lflag &= static_cast<tcflag_t>(~ISIG);
        pager.c_cc[VMIN] = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &pager);
        keyboard_stop();
        termios after{};
        tcgetattr(STDIN_FILENO, &after);
        printf("PAGER=%d ICANON=%d\n", (after.c_lflag & ISIG) == 0 && after.c_cc[VMIN] == 1 ? 1 : 0,
               (after.c_lflag & ICANON) != 0 ? 1 : 0);
        fflush(stdout);
        return 0;
    });
    ASSERT_TRUE(child.wait_for("ICANON="));
    EXPECT_EQ(child.finish(), 0);
    EXPECT_NE(child.output().find("PAGER=1 ICANON=0"), std::string::npos) << child.output();
}
