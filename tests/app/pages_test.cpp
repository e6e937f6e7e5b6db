// Several files on the command line and the pages of a file: each reported
// or shown as it would be alone, the final wait moving between the
// pictures, and no wait at all when nobody sees them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/display/pty_child.hpp"
#include "tests/support/support.hpp"

namespace {

const std::string BANNER = "KESTREL Version 1.53 : TIFF image viewer for the 640x400 16-colour screen\n";

// Three pictures that differ everywhere, in three compressions, and the
// three-page file tiffcp makes of them.
class SeveralPictures : public ::testing::Test {
   protected:
    void SetUp() override {
        require_tool("convert");
        require_tool("tiffcp");
        CommandResult made = run_shell(
            "cd " + dir.path() +
            " && convert -size 64x40 gradient:red-blue -depth 8 -type TrueColor a.tif"
            " && convert -size 30x50 xc:white -fill black -draw 'circle 15,25 15,5' -monochrome -compress "
            "Group4 "
            "b.tif"
            " && convert -size 50x20 plasma:fractal -seed 4 -depth 8 -type TrueColor -compress lzw c.tif"
            " && tiffcp a.tif b.tif c.tif three.tif");
        ASSERT_EQ(made.status, 0) << made.err;
    }

    // The snapshot of a run; empty when none was written.
    std::vector<uint8_t> shot(const std::vector<std::string>& args, const std::string& input = {},
                              std::vector<std::string> env = {}, int* status = nullptr) {
        const std::string png = dir.file("shot.png");
        std::remove(png.c_str());
        env.push_back("KESTREL_SNAPSHOT=" + png);
        CommandResult r = run_kestrel(args, input, env, dir.path());
        if (status) *status = r.status;
        last = r;
        return file_exists(png) ? read_file(png) : std::vector<uint8_t>{};
    }
    std::vector<uint8_t> alone(const std::string& name) {
        std::vector<uint8_t> bytes = shot({name});
        EXPECT_FALSE(bytes.empty()) << name;
        return bytes;
    }

    TempDir dir;
    CommandResult last;
};

// -i over several files: the banner once, then each report exactly as it
// reads alone; a missing file says so and the others are still reported.
TEST_F(SeveralPictures, EachFileIsReportedAsItReadsAlone) {
    auto report = [&](const std::string& level, const std::string& name) {
        CommandResult r = run_kestrel({level, name}, {}, {}, dir.path());
        EXPECT_EQ(r.out.compare(0, BANNER.size(), BANNER), 0);
        return r;
    };
    for (const std::string level : {"-i0", "-i", "-i2"}) {
        SCOPED_TRACE(level);
        const CommandResult a = report(level, "a.tif"), b = report(level, "b.tif"),
                            c = report(level, "c.tif");
        const CommandResult missing = report(level, "missing.tif");
        ASSERT_EQ(missing.status, 255);
        ASSERT_FALSE(missing.err.empty());
        const std::string ra = a.out.substr(BANNER.size()), rb = b.out.substr(BANNER.size()),
                          rc = c.out.substr(BANNER.size());

        CommandResult all = run_kestrel({level, "a.tif", "b.tif", "c.tif"}, {}, {}, dir.path());
        EXPECT_EQ(all.status, 0) << all.err;
        EXPECT_EQ(all.out, BANNER + ra + rb + rc);
        EXPECT_EQ(all.err, "");

        // Options apply wherever they stand.
        CommandResult spread = run_kestrel({"a.tif", level, "missing.tif", "c.tif"}, {}, {}, dir.path());
        EXPECT_EQ(spread.status, 255);
        EXPECT_EQ(spread.out, BANNER + ra + missing.out.substr(BANNER.size()) + rc);
        EXPECT_EQ(spread.err, missing.err);
    }
}

// Shown to nobody (screen none, auto with neither display nor terminal,
// sixel to a pipe), every file is shown in turn with no wait, whatever is
// on standard input; the snapshot holds the last one's screen.
TEST_F(SeveralPictures, NobodySeesThemSoEachFileIsShownWithoutAWait) {
    const std::vector<uint8_t> a = alone("a.tif"), c = alone("c.tif");
    ASSERT_NE(a, c);
    struct Screen {
        const char* name;
        std::vector<std::string> env;
    };
    const Screen screens[] = {
        {"none", {"KESTREL_SCREEN=none"}},
        {"auto", {"KESTREL_SCREEN", "DISPLAY", "WAYLAND_DISPLAY"}},
        {"sixel", {"KESTREL_SCREEN=sixel"}},
    };
    for (const Screen& screen : screens) {
        SCOPED_TRACE(screen.name);
        int status = -1;
        EXPECT_EQ(shot({"a.tif", "c.tif"}, {}, screen.env, &status), c);
        EXPECT_EQ(status, 0) << last.err;
        // Keys on standard input change nothing: no wait reads them.
        EXPECT_EQ(shot({"a.tif", "c.tif"}, "pppp", screen.env, &status), c);
        EXPECT_EQ(status, 0) << last.err;
        // A file that fails says why; the run goes on and ends with 255.
        EXPECT_EQ(shot({"a.tif", "missing.tif", "c.tif"}, {}, screen.env, &status), c);
        EXPECT_EQ(status, 255);
        EXPECT_NE(last.err.find("missing.tif: " + system_reason(ENOENT)), std::string::npos) << last.err;
        // The screen as it stands at the end: the failed file left it as it was.
        EXPECT_EQ(shot({"c.tif", "missing.tif"}, {}, screen.env, &status), c);
        EXPECT_EQ(status, 255);
    }
    // Two pictures to sixel in a pipe: both written, one after the other.
    CommandResult six = run_kestrel({"a.tif", "c.tif"}, {}, {"KESTREL_SCREEN=sixel"}, dir.path());
    EXPECT_EQ(six.status, 0);
    size_t pictures = 0;
    for (size_t at = six.out.find("\x1bP"); at != std::string::npos; at = six.out.find("\x1bP", at + 1))
        ++pictures;
    EXPECT_EQ(pictures, 2u);
    // Each file alone: a page of a file of several is the page asked for.
    EXPECT_EQ(shot({"three.tif", "a.tif"}, {}, {"KESTREL_PAGE=1"}), a);
    EXPECT_EQ(shot({"three.tif"}, {}, {"KESTREL_PAGE=3"}), c);
}

// Runs kestrel with standard input a pipe that stays open and never
// carries a byte; returns its exit status once it ends by itself.
int run_with_silent_input(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::string& cwd) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], 0);
        close(fds[0]);
        close(fds[1]);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(KESTREL_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(KESTREL_BINARY, argv.data());
        _exit(127);
    }
    close(fds[0]);
    int status = 0;
    // Only the run's own end is waited for; the pipe stays open until then.
    waitpid(pid, &status, 0);
    close(fds[1]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The same run with standard input a terminal, or a pipe that nothing is
// written to: it ends by itself with status 0, and the snapshot is the
// last file's screen.
TEST_F(SeveralPictures, NoWaitWhateverStandardInputIs) {
    const std::vector<uint8_t> c = alone("c.tif");
    const std::string png = dir.file("quiet.png");
    const std::vector<std::string> env = {"KESTREL_SCREEN=none", "KESTREL_SNAPSHOT=" + png, "LC_ALL=C.UTF-8"};

    EXPECT_EQ(run_with_silent_input({"a.tif", "c.tif"}, env, dir.path()), 0);
    EXPECT_EQ(read_file(png), c);
    std::remove(png.c_str());

    PtyChild child([&] {
        if (chdir(dir.path().c_str()) != 0) return 126;
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        execl(KESTREL_BINARY, "kestrel", "a.tif", "c.tif", static_cast<char*>(nullptr));
        return 127;
    });
    // Nothing is typed: the run must end by itself.
    EXPECT_EQ(child.finish(600000), 0) << child.output();
    EXPECT_EQ(read_file(png), c);
    // The terminal was left alone: no alternate screen, no sequences at all.
    EXPECT_EQ(child.output().find("\x1b["), std::string::npos) << child.output();
}

// kestrel with standard input and output pipes the test holds: it reads
// what the run writes and types keys when it sees the run waiting. Keys
// typed while a picture loads would be read and dropped by the load.
class PipeChild {
   public:
    PipeChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::string& cwd, const std::string& err_path) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            for (int fd : {in[0], in[1], out[0], out[1], err}) close(fd);
            if (chdir(cwd.c_str()) != 0) _exit(127);
            for (const std::string& e : env) putenv(strdup(e.c_str()));
            std::vector<char*> argv{const_cast<char*>(KESTREL_BINARY)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(KESTREL_BINARY, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        signal(SIGPIPE, SIG_IGN);
    }
    ~PipeChild() {
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    PipeChild(const PipeChild&) = delete;
    PipeChild& operator=(const PipeChild&) = delete;

    // Reads until `text` has appeared `times` times; false when the output
    // ended first.
    bool wait_for(const std::string& text, size_t times) {
        while (count(text) < times) {
            char buffer[65536];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n <= 0) return false;
            output_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (size_t at = output_.find(text); at != std::string::npos; at = output_.find(text, at + 1)) ++n;
        return n;
    }
    void type(const std::string& bytes) {
        EXPECT_EQ(write(in_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Closes standard input, reads the output to its end, returns the status.
    int finish() {
        close(in_);
        in_ = -1;
        wait_for(std::string(1, '\0'), 1);  // no 0 byte comes: reads to the end
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& output() const { return output_; }

   private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool reaped_ = false;
    std::string output_;
};

// The status line on the last row of the 80 x 24 cells the terminal view
// takes when its output is no terminal.
const std::string STATUS_ROW = "\x1b[24;1H\x1b[0m\x1b[2K";

std::vector<std::string> status_lines(const std::string& out) {
    std::vector<std::string> lines;
    for (size_t at = out.find(STATUS_ROW); at != std::string::npos; at = out.find(STATUS_ROW, at + 1)) {
        const size_t from = at + STATUS_ROW.size();
        lines.push_back(out.substr(from, out.find('\x1b', from) - from));
    }
    return lines;
}

// Seen by a person (here the terminal view forced onto a pipe, keys from a
// pipe, one a byte), the final wait moves between the pages and the files.
TEST_F(SeveralPictures, TheFinalWaitMovesBetweenThePictures) {
    const std::vector<uint8_t> a = alone("a.tif"), b = alone("b.tif"), c = alone("c.tif");
    ASSERT_NE(a, b);
    ASSERT_NE(b, c);
    struct Case {
        std::vector<std::string> files;
        // Typed in turn, each once one more picture is shown and waits; the
        // end of input is Enter at every later poll.
        std::vector<std::string> keys;
        const std::vector<uint8_t>* screen;
        std::vector<std::string> shown;  // the status lines, in order
    };
    const std::vector<std::string> three = {"three.tif"};
    const std::vector<std::string> files = {"a.tif", "three.tif", "c.tif"};
    const std::vector<std::string> failing = {"a.tif", "missing.tif", "c.tif"};
    const std::string t1 = "three.tif 1/3", t2 = "three.tif 2/3", t3 = "three.tif 3/3";
    // clang-format off
    const Case cases[] = {
        {three, {"q"}, &a, {t1}},
        {three, {"\x1b"}, &a, {t1}},
        {three, {"n", "q"}, &b, {t1, t2}},
        {three, {" ", "\r", "q"}, &c, {t1, t2, t3}},
        {three, {"n", "n", "p", "q"}, &b, {t1, t2, t3, t2}},
        {three, {"N", "\n", "\x7f", "\b", "Q"}, &a, {t1, t2, t3, t2, t1}},
        // Back from the first picture moves nowhere: the wait goes on.
        {three, {"pPq"}, &a, {t1}},
        // Any other key is next; next after the last ends the run, and so
        // does the end of input.
        {three, {"x", "z", "n"}, &c, {t1, t2, t3}},
        {three, {}, &c, {t1, t2, t3}},
        {files, {"n", "n", "q"}, &b, {"a.tif [1/3]", "three.tif 1/3 [2/3]", "three.tif 2/3 [2/3]"}},
        {files, {"n", "n", "n", "n", "p", "q"}, &c,
         {"a.tif [1/3]", "three.tif 1/3 [2/3]", "three.tif 2/3 [2/3]", "three.tif 3/3 [2/3]", "c.tif [3/3]",
          "three.tif 3/3 [2/3]"}},
        // A file that fails is passed over the way the run was going; the
        // run ends with 255.
        {failing, {"n", "q"}, &c, {"a.tif [1/3]", "c.tif [3/3]"}},
        {failing, {"n", "p", "q"}, &a, {"a.tif [1/3]", "c.tif [3/3]", "a.tif [1/3]"}},
    };
    // clang-format on
    const std::string png = dir.file("shot.png");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.files.front() + " keys " + ::testing::PrintToString(k.keys));
        std::remove(png.c_str());
        PipeChild child(k.files, {"KESTREL_SCREEN=terminal", "KESTREL_SNAPSHOT=" + png, "LC_ALL=C.UTF-8"},
                        dir.path(), dir.file("err.txt"));
        for (size_t i = 0; i < k.keys.size(); ++i) {
            ASSERT_TRUE(child.wait_for(STATUS_ROW, i + 1)) << child.output();
            child.type(k.keys[i]);
        }
        const int status = child.finish();
        EXPECT_EQ(status, k.files == failing ? 255 : 0);
        EXPECT_EQ(status_lines(child.output()), k.shown);
        EXPECT_EQ(read_file(png), *k.screen);
    }
}

// On a terminal, the keys as the terminal sends them (arrows, Page Up and
// Down, Home and End as escape sequences) move between the pages, each
// drawn afresh in half blocks under its status line.
TEST_F(SeveralPictures, OnATerminalTheKeysRedrawEachPage) {
    const std::string three = dir.file("three.tif");
    PtyChild child([&] {
        setenv("KESTREL_SCREEN", "terminal", 1);
        setenv("COLORTERM", "truecolor", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        unsetenv("TMUX");
        unsetenv("KESTREL_SNAPSHOT");
        unsetenv("KESTREL_PAGE");
        if (chdir(dir.path().c_str()) != 0) return 126;
        execl(KESTREL_BINARY, "kestrel", "three.tif", static_cast<char*>(nullptr));
        return 127;
    });
    // The graphics probe, answered by a terminal that has none.
    ASSERT_TRUE(child.wait_for("\x1b[c")) << child.output();
    child.type("\x1b[?62;22c");
    const std::string row = "\x1b[24;1H\x1b[0m\x1b[2K";
    // Each picture: the alternate screen entered, the half blocks, then
    // the status line on the last row.
    std::vector<std::string> frames;
    auto shown = [&](const std::string& position) {
        const size_t from = frames.empty() ? 0 : child.output().rfind(row) + row.size();
        const std::string line = row + "three.tif " + position;
        if (!child.wait_for(line, from)) return false;
        const size_t end = child.output().find(line, from);
        const size_t enter = child.output().rfind("\x1b[?1049h", end);
        if (enter == std::string::npos || enter < from) return false;
        frames.push_back(child.output().substr(enter, end - enter));
        return true;
    };
    ASSERT_TRUE(shown("1/3")) << child.output();
    const struct {
        const char* key;
        const char* position;
    } steps[] = {
        {"\x1b[C", "2/3"},   // right
        {" ", "3/3"},        // Space
        {"\x1b[5~", "2/3"},  // Page Up
        {"\x1b[6~", "3/3"},  // Page Down
        {"\x1b[D", "2/3"},   // left
        {"\x1b[H", "1/3"},   // Home
        {"\x1b[F", "3/3"},   // End
        {"\x1b[1~", "1/3"},  // Home as ESC [ 1 ~
        {"\x1b[4~", "3/3"},  // End as ESC [ 4 ~
        {"\x1bOH", "1/3"},   // Home in application mode
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::PrintToString(std::string(step.key)));
        child.type(step.key);
        ASSERT_TRUE(shown(step.position)) << child.output();
    }
    child.type("q");
    EXPECT_EQ(child.finish(), 0);
    ASSERT_EQ(frames.size(), 11u);
    for (const std::string& frame : frames) EXPECT_NE(frame.find("\xe2\x96\x80"), std::string::npos);
    // The same page is drawn the same each time; the pages differ.
    const int page_of_frame[] = {1, 2, 3, 2, 3, 2, 1, 3, 1, 3, 1};
    EXPECT_NE(frames[0], frames[1]);
    EXPECT_NE(frames[1], frames[2]);
    EXPECT_NE(frames[0], frames[2]);
    for (size_t i = 3; i < frames.size(); ++i) EXPECT_EQ(frames[i], frames[page_of_frame[i] - 1]) << i;
}

}  // namespace
