// The window monitor end to end: kestrel under a virtual X server (Xvfb),
// the window found and driven with xdotool, its content captured with xwd
// and compared with the run's own PNG snapshot scaled by the window's
// factor; a key in the window ends the final wait, Escape in the window
// aborts a long load. What happens during a load is seen with the program
// held at each window title (tests/shim/title_gate.cpp), so that no test
// depends on how fast the machine loads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "display/monitor/monitor_internal.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tiff_builder.hpp"

#ifndef KESTREL_TITLE_GATE
#define KESTREL_TITLE_GATE ""  // a build without the window: the tests that use it are skipped
#endif

namespace {

using Clock = std::chrono::steady_clock;

// An Xvfb server on a display number it picks itself (-displayfd), ended
// with the object.
class VirtualDisplay {
   public:
    VirtualDisplay(int width, int height) {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        const auto deadline = Clock::now() + std::chrono::seconds(120);  // only a broken run takes long
        while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[32];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, static_cast<size_t>(n));
        }
        close(fds[0]);
        if (number.find('\n') != std::string::npos) name_ = ":" + number.substr(0, number.find('\n'));
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }  // empty when the server did not start

   private:
    pid_t pid_ = -1;
    std::string name_;
};

// kestrel running in the background with standard input /dev/null and its
// output in files, and `fd3` (when given) as its descriptor 3; killed if
// still running at the end.
class Background {
   public:
    Background(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& out, const std::string& err, int fd3 = -1) {
        pid_ = fork();
        if (pid_ == 0) {
            const int null_fd = open("/dev/null", O_RDONLY);
            const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null_fd, 0);
            dup2(out_fd, 1);
            dup2(err_fd, 2);
            if (fd3 == 3) {
                fcntl(3, F_SETFD, 0);  // kept across exec
            } else if (fd3 >= 0) {
                dup2(fd3, 3);
            }
            unsetenv("WAYLAND_DISPLAY");
            for (const std::string& e : env) putenv(strdup(e.c_str()));
            std::vector<char*> argv{const_cast<char*>(KESTREL_BINARY)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(KESTREL_BINARY, argv.data());
            _exit(127);
        }
    }
    ~Background() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool running() {
        if (status_ >= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    // The exit status, or -1 when it has not ended within the time.
    int wait(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (running() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return status_;
    }

   private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// The test's end of the title gate. kestrel, started with env() added to
// its environment and child_fd() as its descriptor 3, tells each window
// title it sets and then waits at it until go(); after release() (or the
// gate's end) it runs on without stopping.
class TitleGate {
   public:
    TitleGate() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            test_ = fds[0];
            child_ = fds[1];
        }
    }
    ~TitleGate() {
        release();
        started();
    }
    TitleGate(const TitleGate&) = delete;
    TitleGate& operator=(const TitleGate&) = delete;

    static std::vector<std::string> env(std::vector<std::string> base) {
        base.push_back(std::string("LD_PRELOAD=") + KESTREL_TITLE_GATE);
        base.push_back("KESTREL_TEST_TITLE_FD=3");
        // In the sanitizer build the gate is preloaded before their runtime.
        const char* asan = getenv("ASAN_OPTIONS");
        base.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                       "verify_asan_link_order=0");
        return base;
    }
    int child_fd() const { return child_; }
    // The program has been started: only it holds the other end now.
    void started() {
        if (child_ >= 0) close(child_);
        child_ = -1;
    }
    // The title the program now waits at; empty once it has ended (or let
    // go of the gate). The limit only keeps a broken run from hanging.
    std::string next() {
        while (buffer_.find('\n') == std::string::npos) {
            if (test_ < 0) return {};
            pollfd p{test_, POLLIN, 0};
            if (poll(&p, 1, 120000) <= 0) {
                ADD_FAILURE() << "no window title for two minutes";
                return {};
            }
            char chunk[256];
            const ssize_t n = read(test_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<size_t>(n));
        }
        const std::string title = buffer_.substr(0, buffer_.find('\n'));
        buffer_.erase(0, title.size() + 1);
        return title;
    }
    void go() {
        if (test_ >= 0) (void)!send(test_, "g", 1, MSG_NOSIGNAL);
    }
    void release() {
        if (test_ >= 0) close(test_);
        test_ = -1;
    }

   private:
    int test_ = -1, child_ = -1;
    std::string buffer_;
};

// The window's refresh paints at most every 33 ms; a program held longer
// than this at a title paints what it has drawn at its next refresh.
void outwait_the_refresh() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

CommandResult on_display(const std::string& display, const std::string& command) {
    return run_program({"/bin/sh", "-c", command}, {}, {"DISPLAY=" + display});
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

class WindowRun : public testing::Test {
   protected:
    void SetUp() override {
        // A build configured without the window (KESTREL_WINDOW off, or no
        // SDL2) has nothing to show here; its refusal is tested below.
        if (!window_built()) GTEST_SKIP() << "this build has no window monitor";
        for (const char* tool : {"Xvfb", "xdotool", "xwd", "convert"}) require_tool(tool);
    }

    std::vector<std::string> env(const std::string& display, const std::string& screen) const {
        return {"DISPLAY=" + display, "KESTREL_SCREEN=" + screen, "KESTREL_SNAPSHOT=" + dir_.file("shot.png"),
                "LANG=ja_JP.UTF-8", "LC_ALL=ja_JP.UTF-8"};
    }

    TempDir dir_;
};

struct ScreenCase {
    int width, height;
    const char* screen;  // KESTREL_SCREEN
    int scale;           // the factor the window must have
};

class WindowShows : public WindowRun, public testing::WithParamInterface<ScreenCase> {};

TEST_P(WindowShows, TheSnapshotScaledAndWaitsForAKeyInTheWindow) {
    const ScreenCase& c = GetParam();
    const std::string picture = dir_.file("PIC.TIF");
    ASSERT_EQ(
        run_program({"convert", "rose:", "-filter", "point", "-resize", "500%", "-compress", "none", picture})
            .status,
        0);
    VirtualDisplay display(c.width, c.height);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    Background run({dir_.file("PIC")}, env(display.name(), c.screen), dir_.file("out"), dir_.file("err"));
    // The window is found by its class; its title is checked below. (This
    // xdotool's --name reads only plain-string titles, and SDL writes the
    // title in the locale's encoding.)
    const CommandResult search = on_display(display.name(), "xdotool search --sync --classname kestrel");
    ASSERT_EQ(search.status, 0) << search.err;
    const std::string id = first_line(search.out);
    EXPECT_EQ(first_line(on_display(display.name(), "xdotool getwindowname " + id).out)
                  .rfind("KESTREL - PIC.TIF", 0),
              0u);

    // The snapshot is written before the key wait; then the window must
    // come to show the same picture and stay.
    const auto deadline = Clock::now() + std::chrono::seconds(120);  // only a broken run takes long
    while (!file_exists(dir_.file("shot.png")) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(file_exists(dir_.file("shot.png")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the PNG is complete
    const RgbImage shot = decode_with_imagemagick(dir_.file("shot.png"));
    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(shot.height, 400);

    int wrong = -1;
    RgbImage window;
    while (wrong != 0 && Clock::now() < deadline) {
        const CommandResult capture = on_display(
            display.name(), "xwd -id " + id + " -silent | convert xwd:- png:" + dir_.file("window.png"));
        ASSERT_EQ(capture.status, 0) << capture.err;
        window = decode_with_imagemagick(dir_.file("window.png"));
        ASSERT_EQ(window.width, 640 * c.scale);
        ASSERT_EQ(window.height, 400 * c.scale);
        wrong = 0;
        for (int y = 0; y < window.height; ++y) {
            for (int x = 0; x < window.width; ++x) {
                const uint8_t* w = &window.rgb[(static_cast<size_t>(y) * window.width + x) * 3];
                const uint8_t* s = &shot.rgb[(static_cast<size_t>(y / c.scale) * 640 + x / c.scale) * 3];
                wrong += memcmp(w, s, 3) != 0;
            }
        }
        if (wrong != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(wrong, 0) << "window pixels unlike the snapshot";
    // Not a flat picture: the comparison had something to find.
    size_t distinct = 0;
    for (size_t i = 3; i < shot.rgb.size(); i += 3)
        distinct += memcmp(&shot.rgb[i], &shot.rgb[i - 3], 3) != 0;
    EXPECT_GT(distinct, 1000u);

    // Standard input is at its end; only the window's keyboard counts. The
    // press alone is sent: the run may be gone before a release would be.
    EXPECT_TRUE(run.running()) << "the run did not wait for a key in the window";
    const CommandResult key = on_display(display.name(), "xdotool keydown --window " + id + " space");
    ASSERT_EQ(key.status, 0) << key.err;
    EXPECT_EQ(run.wait(std::chrono::seconds(60)), 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowShows,
                         testing::Values(ScreenCase{1600, 1000, "window", 2},
                                         ScreenCase{1000, 700, "auto", 1},
                                         ScreenCase{2000, 1300, "window", 3}));

// A white bilevel picture as large as the viewer takes (its RGB row must
// stay within 65535 bytes, its sides below 30000), every strip the same 16
// white rows of the file: a small file that takes about a second to load.
void write_long_load_picture(const std::string& path) {
    constexpr uint32_t WIDTH = 21800, LENGTH = 29900, ROWS = 16, ROW_BYTES = (WIDTH + 7) / 8;
    TiffBuilder b;
    b.image.assign(static_cast<size_t>(ROW_BYTES) * ROWS, 0);  // WhiteIsZero
    const uint32_t strips = (LENGTH + ROWS - 1) / ROWS;
    std::vector<uint32_t> offsets(strips, b.image_offset());
    std::vector<uint32_t> counts(strips, ROW_BYTES * ROWS);
    counts.back() = ROW_BYTES * (LENGTH - (strips - 1) * ROWS);
    b.longs(256, {WIDTH}).longs(257, {LENGTH}).shorts(258, {1}).shorts(259, {1}).shorts(262, {0});
    b.longs(273, offsets).longs(278, {ROWS}).longs(279, counts);
    write_file(path, b.build());
}

TEST_F(WindowRun, EscapeInTheWindowAbortsTheLoad) {
    const std::string picture = dir_.file("BIG.TIF");
    write_long_load_picture(picture);
    VirtualDisplay display(1600, 1000);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    TitleGate gate;
    Background run({picture}, TitleGate::env(env(display.name(), "window")), dir_.file("out"),
                   dir_.file("err"), gate.child_fd());
    gate.started();
    const CommandResult search = on_display(display.name(), "xdotool search --sync --classname kestrel");
    ASSERT_EQ(search.status, 0) << search.err;
    const std::string id = first_line(search.out);
    // Escape at the load's first title; from then on each title is held
    // past a refresh, which reads the key.
    bool sent = false;
    for (std::string title; !(title = gate.next()).empty(); gate.go()) {
        ASSERT_NE(title, "KESTREL - BIG.TIF - press a key") << "the load was not aborted";
        if (!sent && title.rfind("KESTREL - BIG.TIF - loading ", 0) == 0) {
            const CommandResult key =
                on_display(display.name(), "xdotool keydown --window " + id + " Escape");
            ASSERT_EQ(key.status, 0) << key.err;
            sent = true;
        }
        if (sent) outwait_the_refresh();
    }
    EXPECT_TRUE(sent) << "no load title";
    EXPECT_EQ(run.wait(std::chrono::seconds(60)), 255);
    // The load stopped part-way: the bottom of the picture is still the
    // cleared screen, while a complete load makes it white.
    const RgbImage shot = decode_with_imagemagick(dir_.file("shot.png"));
    ASSERT_EQ(shot.width, 640);
    const uint8_t* bottom = &shot.rgb[(399 * 640 + 320) * 3];
    EXPECT_EQ(bottom[0] + bottom[1] + bottom[2], 0) << "the load was not aborted";
    const std::vector<uint8_t> err = read_file(dir_.file("err"));
    EXPECT_EQ(std::string(err.begin(), err.end()).find_first_not_of(". \b\r\a\n"), std::string::npos)
        << "an abort prints no message";
}

// While the long load runs the window already shows its top part, white,
// above the still black bottom.
TEST_F(WindowRun, ShowsThePictureGrowingWhileItLoads) {
    const std::string picture = dir_.file("BIG.TIF");
    write_long_load_picture(picture);
    VirtualDisplay display(1600, 1000);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    TitleGate gate;
    Background run({picture}, TitleGate::env(env(display.name(), "window")), dir_.file("out"),
                   dir_.file("err"), gate.child_fd());
    gate.started();
    const CommandResult search = on_display(display.name(), "xdotool search --sync --classname kestrel");
    ASSERT_EQ(search.status, 0) << search.err;
    const std::string id = first_line(search.out);
    // Held at the load's titles from 10 % on, each past a refresh, until a
    // capture shows the top loaded and the bottom not yet.
    bool partial = false;
    for (std::string title; !partial && !(title = gate.next()).empty(); gate.go()) {
        int percent = -1;
        if (sscanf(title.c_str(), "KESTREL - BIG.TIF - loading %d %%", &percent) != 1 || percent < 10)
            continue;
        ASSERT_LT(percent, 90) << "no capture showed a part of the picture";
        const CommandResult capture = on_display(
            display.name(), "xwd -id " + id + " -silent | convert xwd:- png:" + dir_.file("window.png"));
        ASSERT_EQ(capture.status, 0) << capture.err;
        const RgbImage window = decode_with_imagemagick(dir_.file("window.png"));
        ASSERT_EQ(window.width, 1280);
        const uint8_t* top = &window.rgb[(10 * 1280 + 640) * 3];
        const uint8_t* bottom = &window.rgb[(790 * 1280 + 640) * 3];
        partial = top[0] + top[1] + top[2] == 3 * 255 && bottom[0] + bottom[1] + bottom[2] == 0;
        if (!partial) outwait_the_refresh();
    }
    gate.release();
    EXPECT_TRUE(partial) << "no capture showed a part of the picture";
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!file_exists(dir_.file("shot.png")) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(on_display(display.name(), "xdotool keydown --window " + id + " space").status, 0);
    EXPECT_EQ(run.wait(std::chrono::seconds(60)), 0);
}

// A grey RGB picture of 21800 x 10000 pixels, every strip the same 16 rows
// of the file, whose pre-scan takes a while.
void write_long_prescan_picture(const std::string& path) {
    constexpr uint32_t WIDTH = 21800, LENGTH = 10000, ROWS = 16, ROW_BYTES = WIDTH * 3;
    TiffBuilder b;
    b.image.assign(static_cast<size_t>(ROW_BYTES) * ROWS, 0x80);
    const uint32_t strips = LENGTH / ROWS;
    std::vector<uint32_t> offsets(strips, b.image_offset());
    std::vector<uint32_t> counts(strips, ROW_BYTES * ROWS);
    b.longs(256, {WIDTH}).longs(257, {LENGTH}).shorts(258, {8, 8, 8}).shorts(259, {1}).shorts(262, {2});
    b.longs(273, offsets).shorts(277, {3}).longs(278, {ROWS}).longs(279, counts);
    write_file(path, b.build());
}

// The title follows the run: the pre-scan with its bar over the black
// screen, the load, the final wait.
TEST_F(WindowRun, TitleAndBarSayWhatHappens) {
    const std::string picture = dir_.file("BIG.TIF");
    write_long_prescan_picture(picture);
    VirtualDisplay display(1600, 1000);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    TitleGate gate;
    Background run({"-m2", picture}, TitleGate::env(env(display.name(), "window")), dir_.file("out"),
                   dir_.file("err"), gate.child_fd());
    gate.started();
    const CommandResult search = on_display(display.name(), "xdotool search --sync --classname kestrel");
    ASSERT_EQ(search.status, 0) << search.err;
    const std::string id = first_line(search.out);
    bool prescan = false, captured = false, loading = false, waiting = false;
    for (std::string title; !waiting && !(title = gate.next()).empty(); gate.go()) {
        const bool in_prescan = title.rfind("KESTREL - BIG.TIF - pre-scan ", 0) == 0 && title.size() > 2 &&
                                title.compare(title.size() - 2, 2, " %") == 0;
        // From the pre-scan's second title on, the bar drawn after the
        // first is on the window.
        if (in_prescan && prescan && !captured) {
            captured = true;
            EXPECT_EQ(first_line(on_display(display.name(), "xdotool getwindowname " + id).out), title);
            const CommandResult capture = on_display(
                display.name(), "xwd -id " + id + " -silent | convert xwd:- png:" + dir_.file("window.png"));
            ASSERT_EQ(capture.status, 0) << capture.err;
            const RgbImage window = decode_with_imagemagick(dir_.file("window.png"));
            ASSERT_EQ(window.width, 1280);
            // The bar's frame, left of the middle; the screen around it black.
            const uint8_t* edge = &window.rgb[(400 * 1280 + 161) * 3];
            const uint8_t* outside = &window.rgb[(400 * 1280 + 100) * 3];
            EXPECT_TRUE(edge[0] + edge[1] + edge[2] == 3 * 255 && outside[0] + outside[1] + outside[2] == 0)
                << "the capture during the pre-scan shows no bar";
        }
        prescan = prescan || in_prescan;
        if (title.rfind("KESTREL - BIG.TIF - loading ", 0) == 0) {
            EXPECT_TRUE(prescan) << "the load before the pre-scan";
            loading = true;
        }
        if (title == "KESTREL - BIG.TIF - press a key") waiting = true;
    }
    gate.release();
    EXPECT_TRUE(prescan);
    EXPECT_TRUE(captured) << "no second pre-scan title";
    EXPECT_TRUE(loading);
    EXPECT_TRUE(waiting);
    ASSERT_EQ(on_display(display.name(), "xdotool keydown --window " + id + " space").status, 0);
    EXPECT_EQ(run.wait(std::chrono::seconds(60)), 0);
}

// Resized, the window shows the screen at the largest whole factor that
// fits, centred on black.
TEST_F(WindowRun, ResizedItRescalesAndCentres) {
    const std::string picture = dir_.file("PIC.TIF");
    ASSERT_EQ(
        run_program({"convert", "rose:", "-filter", "point", "-resize", "500%", "-compress", "none", picture})
            .status,
        0);
    VirtualDisplay display(1600, 1000);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    Background run({picture}, env(display.name(), "window"), dir_.file("out"), dir_.file("err"));
    const CommandResult search = on_display(display.name(), "xdotool search --sync --classname kestrel");
    ASSERT_EQ(search.status, 0) << search.err;
    const std::string id = first_line(search.out);
    const auto deadline = Clock::now() + std::chrono::seconds(120);  // only a broken run takes long
    while (!file_exists(dir_.file("shot.png")) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const RgbImage shot = decode_with_imagemagick(dir_.file("shot.png"));
    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(on_display(display.name(), "xdotool windowsize " + id + " 1000 700").status, 0);

    // 1000 x 700 holds the screen once: at (180, 150), black around it.
    int wrong = -1;
    while (wrong != 0 && Clock::now() < deadline) {
        const CommandResult capture = on_display(
            display.name(), "xwd -id " + id + " -silent | convert xwd:- png:" + dir_.file("window.png"));
        ASSERT_EQ(capture.status, 0) << capture.err;
        const RgbImage window = decode_with_imagemagick(dir_.file("window.png"));
        if (window.width != 1000 || window.height != 700) continue;
        wrong = 0;
        for (int y = 0; y < window.height; ++y) {
            for (int x = 0; x < window.width; ++x) {
                const uint8_t* w = &window.rgb[(static_cast<size_t>(y) * window.width + x) * 3];
                const bool inside = x >= 180 && x < 820 && y >= 150 && y < 550;
                static const uint8_t black[3] = {0, 0, 0};
                const uint8_t* want =
                    inside ? &shot.rgb[(static_cast<size_t>(y - 150) * 640 + (x - 180)) * 3] : black;
                wrong += memcmp(w, want, 3) != 0;
            }
        }
        if (wrong != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(wrong, 0) << "the resized window does not show the screen 1:1 in its middle";
    ASSERT_EQ(on_display(display.name(), "xdotool keydown --window " + id + " space").status, 0);
    EXPECT_EQ(run.wait(std::chrono::seconds(60)), 0);
}

// The same picture loaded to its end shows the bottom white: the check
// above can fail.
TEST(WindowlessRun, TheLongLoadCompletesWithoutEscape) {
    require_tool("convert");
    TempDir dir;
    const std::string picture = dir.file("BIG.TIF");
    write_long_load_picture(picture);
    const CommandResult r = run_kestrel({picture}, {}, {"KESTREL_SNAPSHOT=" + dir.file("shot.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    const RgbImage shot = decode_with_imagemagick(dir.file("shot.png"));
    ASSERT_EQ(shot.width, 640);
    const uint8_t* bottom = &shot.rgb[(399 * 640 + 320) * 3];
    EXPECT_EQ(bottom[0] + bottom[1] + bottom[2], 3 * 255);
}

}  // namespace

namespace {

// What the binary says to KESTREL_SCREEN=window with no display named, in
// this build and in one without the window.
TEST(WindowlessRun, WindowWithoutADisplayIsRefused) {
    const CommandResult r = run_program({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                         "KESTREL_SCREEN=window", KESTREL_BINARY, "PIC.TIF"});
    EXPECT_EQ(r.status, 1);
    const char* expected =
        window_built()
            ? "KESTREL_SCREEN=window: no graphical display is reachable: no graphical display "
              "(DISPLAY and WAYLAND_DISPLAY are unset)\n"
            : "KESTREL_SCREEN=window: this build has no window monitor (use auto, terminal, sixel, "
              "kitty or none)\n";
    EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

}  // namespace

// ---------------------------------------------------------------------------
// Pages in the window

namespace {

// A file of three pages in the window: the title says which page is shown,
// and the keys of the final wait move between them; q ends the run.
TEST_F(WindowRun, TheKeysMoveBetweenThePagesAndTheTitleSaysWhich) {
    require_tool("tiffcp");
    const CommandResult made = run_shell(
        "cd " + dir_.path() +
        " && convert -size 64x40 gradient:red-blue -depth 8 -type TrueColor a.tif"
        " && convert -size 30x50 xc:white -fill black -draw 'circle 15,25 15,5' -monochrome b.tif"
        " && convert -size 50x20 plasma:fractal -seed 4 -depth 8 -type TrueColor -compress lzw c.tif"
        " && tiffcp a.tif b.tif c.tif three.tif");
    ASSERT_EQ(made.status, 0) << made.err;
    VirtualDisplay display(1600, 1000);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    TitleGate gate;
    Background run({dir_.file("three.tif")}, TitleGate::env(env(display.name(), "window")), dir_.file("out"),
                   dir_.file("err"), gate.child_fd());
    gate.started();
    const CommandResult search = on_display(display.name(), "xdotool search --sync --classname kestrel");
    ASSERT_EQ(search.status, 0) << search.err;
    const std::string id = first_line(search.out);

    // Each key is pressed while the program is held at the title of a
    // wait; it reads the key once let go.
    const char* keys[] = {"Right", "space", "Prior", "Home", "End", "Left", "Next", "q"};
    const std::string waiting = " - press a key";
    std::vector<std::string> waits;
    size_t pressed = 0;
    for (std::string title; !(title = gate.next()).empty(); gate.go()) {
        if (title.size() < waiting.size() ||
            title.compare(title.size() - waiting.size(), waiting.size(), waiting))
            continue;
        waits.push_back(title.substr(0, title.size() - waiting.size()));
        if (pressed < std::size(keys)) {
            const CommandResult key = on_display(
                display.name(), std::string("xdotool keydown --window ") + id + " " + keys[pressed++]);
            ASSERT_EQ(key.status, 0) << key.err;
        }
    }
    const std::string t = "KESTREL - three.tif ";
    EXPECT_EQ(waits, (std::vector<std::string>{t + "1/3", t + "2/3", t + "3/3", t + "2/3", t + "1/3",
                                               t + "3/3", t + "2/3", t + "3/3"}));
    EXPECT_EQ(run.wait(std::chrono::seconds(60)), 0);
    // The snapshot is the screen as the run left it: the third page.
    const CommandResult alone =
        run_kestrel({"c.tif"}, {}, {"KESTREL_SNAPSHOT=" + dir_.file("c.png")}, dir_.path());
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(read_file(dir_.file("shot.png")), read_file(dir_.file("c.png")));
}

}  // namespace
