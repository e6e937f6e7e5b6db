// Runs a piece of the test in a child process whose standard input, output
// and error are a pseudo-terminal, and lets the test talk to it through the
// master side: wait for text, type bytes, collect everything it wrote.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

class PtyChild {
   public:
    // Starts `body` in the child with a terminal of the given size; the
    // child ends with body's return value.
    PtyChild(const std::function<int()>& body, unsigned short columns = 80, unsigned short rows = 24,
             unsigned short width_pixels = 0, unsigned short height_pixels = 0) {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = rows;
        size.ws_xpixel = width_pixels;
        size.ws_ypixel = height_pixels;
        fflush(nullptr);
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            // An ordinary terminal type, whatever the suite was started
            // from (CI and editors' shells often say "dumb", which the
            // program treats as a terminal to draw nothing on); a body that
            // needs another sets its own.
            setenv("TERM", "xterm-256color", 1);
            int status = body();
            fflush(nullptr);
            _exit(status);
        }
        EXPECT_GT(pid_, 0) << "forkpty failed";
    }
    ~PtyChild() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    pid_t pid() const { return pid_; }

    // Gives the terminal a new size; the child gets SIGWINCH.
    void resize(unsigned short columns, unsigned short rows, unsigned short width_pixels = 0,
                unsigned short height_pixels = 0) {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = rows;
        size.ws_xpixel = width_pixels;
        size.ws_ypixel = height_pixels;
        ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
    }

    // Reads until `text` has appeared after `from` in the output, or the
    // time is up; true when it appeared. The limits only end a broken run:
    // they are far beyond what a slow, busy machine needs.
    bool wait_for(const std::string& text, size_t from = 0, int timeout_ms = 60000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (output_.find(text, from) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
        }
        return true;
    }

    void type(const std::string& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Reads to the end of the child's output and returns its exit status
    // (128 + signal when a signal ended it).
    int finish(int timeout_ms = 60000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!read_some(100)) {
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    reaped_ = true;
                    while (read_some(50)) {
                    }
                    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                }
            }
        }
        ADD_FAILURE() << "the child did not end; output so far:\n" << output_;
        return -1;
    }

    const std::string& output() const { return output_; }

   private:
    bool read_some(int timeout_ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;  // EIO once the child has closed the terminal
        output_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool reaped_ = false;
    std::string output_;
};
