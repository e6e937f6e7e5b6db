// Whatever ends the program in the middle of a load that goes through the
// temporary strip file, nothing of the file is left in the temporary
// directory, and a terminal is left as it was. kestrel is held at its first
// look for a key (after the first strip went into the file) by a test-side
// library preloaded into it (tests/shim/key_gate.cpp), so that the signal
// always meets the load, whatever the machine's speed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/display/pty_child.hpp"
#include "tests/support/open_files.hpp"
#include "tests/support/support.hpp"

namespace {

// Only a broken run waits this long for the program to reach its load.
constexpr int BROKEN_RUN_MS = 60000;

// One LZW strip of 600 x 400 RGB: its decoded strip needs the temporary file.
class HeldLoad : public ::testing::Test {
   protected:
    void SetUp() override {
        require_tool("convert");
        require_tool("tiffcp");
        const CommandResult made =
            run_shell("cd " + dir.path() +
                      " && convert -size 600x400 gradient:red-blue -depth 8 -type TrueColor t.tif"
                      " && tiffcp -c lzw -r 400 t.tif BIG.TIF && rm t.tif && mkdir temp");
        ASSERT_EQ(made.status, 0) << made.err;
        temp = dir.file("temp");
    }
    void TearDown() override { close_gate(); }

    // A new gate for the next run: the test's end and the program's.
    void open_gate() {
        close_gate();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gate), 0);
        // The program's end goes through exec.
        ASSERT_EQ(fcntl(gate[1], F_SETFD, 0), 0);
    }
    // Once the program is started the test keeps its own end alone, so that
    // a program that ends early closes the gate.
    void close_program_end() {
        if (gate[1] >= 0) close(gate[1]);
        gate[1] = -1;
    }
    void close_gate() {
        for (int& fd : gate) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }

    // In the child, just before it becomes kestrel: the environment of a
    // held run, no core file, and the test's end of the gate closed.
    void prepare_child(const char* screen) const {
        setenv("KESTREL_SCREEN", screen, 1);
        setenv("TIFF_TEMP", temp.c_str(), 1);
        unsetenv("TMP");
        unsetenv("TMPDIR");
        unsetenv("KESTREL_SNAPSHOT");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("TMUX");
        setenv("LD_PRELOAD", KESTREL_KEY_GATE, 1);
        setenv("KESTREL_TEST_KEY_FD", std::to_string(gate[1]).c_str(), 1);
        // In the sanitizer build the gate is preloaded before their runtime.
        const char* asan = getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0").c_str(),
               1);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (chdir(dir.path().c_str()) != 0) _exit(126);
    }

    // Waits until the program stands at its first look for a key.
    bool wait_at_gate() {
        pollfd p{gate[0], POLLIN, 0};
        if (poll(&p, 1, BROKEN_RUN_MS) != 1) return false;
        char line[4] = {};
        return recv(gate[0], line, sizeof line, MSG_WAITALL) == 4 && std::string(line, 4) == "key\n";
    }

    // The strip file while the program is held: open in the temporary
    // directory, with no name there.
    void expect_nameless_strip_file(pid_t pid) const {
        EXPECT_EQ(nameless_open_files(temp, pid).size(), 1u) << "no strip file open in " << temp;
        EXPECT_TRUE(names_in(temp).empty());
    }

    TempDir dir;
    std::string temp;
    int gate[2] = {-1, -1};
};

// kill -9 and the signals that end the program, from a script (standard
// input and output not a terminal).
TEST_F(HeldLoad, NoStripFileIsLeftWhateverSignalEndsTheLoad) {
    for (const int sig : {SIGKILL, SIGQUIT, SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        open_gate();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            prepare_child("none");
            execl(KESTREL_BINARY, "kestrel", "-m1", "BIG", static_cast<char*>(nullptr));
            _exit(127);
        }
        close_program_end();
        const bool held = wait_at_gate();
        if (held) expect_nameless_strip_file(pid);
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(held) << "the program never reached its load";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(names_in(temp).empty());
    }
}

// Ctrl-\ typed on the terminal during the load: the program dies of SIGQUIT
// with the terminal's settings back as they were and no strip file left.
TEST_F(HeldLoad, ControlBackslashRestoresTheTerminalAndLeavesNoStripFile) {
    const std::string picture = dir.file("BIG.TIF");
    open_gate();
    PtyChild child([&] {
        termios before{};
        tcgetattr(STDIN_FILENO, &before);
        printf("BEFORE=%x,%x,%x,%x;\n", before.c_iflag, before.c_oflag, before.c_cflag, before.c_lflag);
        fflush(stdout);
        prepare_child("terminal");
        setenv("COLORTERM", "truecolor", 1);
        execl(KESTREL_BINARY, "kestrel", "-m1", picture.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    close_program_end();
    // The terminal is asked what it draws; this one draws text.
    ASSERT_TRUE(child.wait_for("\x1b[c", 0, BROKEN_RUN_MS)) << child.output();
    child.type("\x1b[?62;22c");
    ASSERT_TRUE(wait_at_gate()) << child.output();
    expect_nameless_strip_file(child.pid());

    // The terminal as the program has set it for the load: no echo, no lines.
    const std::string slave = "/proc/" + std::to_string(child.pid()) + "/fd/0";
    const int terminal = open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0) << strerror(errno);
    termios during{};
    ASSERT_EQ(tcgetattr(terminal, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);

    child.type("\x1c");  // Ctrl-\ (VQUIT)
    EXPECT_EQ(child.finish(BROKEN_RUN_MS), 128 + SIGQUIT) << child.output();
    termios after{};
    ASSERT_EQ(tcgetattr(terminal, &after), 0);
    close(terminal);
    char expected[128];
    snprintf(expected, sizeof expected, "BEFORE=%x,%x,%x,%x;", after.c_iflag, after.c_oflag, after.c_cflag,
             after.c_lflag);
    EXPECT_NE(child.output().find(expected), std::string::npos) << expected << child.output();
    EXPECT_NE(after.c_lflag & ECHO, 0u);
    EXPECT_TRUE(names_in(temp).empty());
}

}  // namespace
