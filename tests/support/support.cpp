#include "tests/support/support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

const std::vector<std::string> JAPANESE_LOCALE = {"LANG=ja_JP.UTF-8", "LC_ALL=ja_JP.UTF-8"};

std::string system_reason(int errnum, const std::vector<std::string>& locale_entries) {
    // The program's setlocale(LC_ALL, "") takes LC_ALL first, then LANG.
    std::string name;
    for (const char* variable : {"LC_ALL=", "LANG="}) {
        for (const std::string& entry : locale_entries) {
            if (name.empty() && entry.rfind(variable, 0) == 0) name = entry.substr(std::strlen(variable));
        }
    }
    // Asked of a child, as the program asks it (setlocale, then strerror),
    // so that this process's locale stays as it is and what the C library
    // keeps of a locale that is not installed ends with the child.
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (name.empty() || std::setlocale(LC_ALL, name.c_str()) == nullptr) std::setlocale(LC_ALL, "C");
        const char* text = std::strerror(errnum);
        const size_t length = std::strlen(text);
        _exit(write(fds[1], text, length) == static_cast<ssize_t>(length) ? 0 : 1);
    }
    close(fds[1]);
    std::string reason;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) reason.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "could not ask a child for the reason of " << errnum;
    }
    return reason;
}

CommandResult run_program(const std::vector<std::string>& argv, const std::string& input,
                          const std::vector<std::string>& env, const std::string& cwd) {
    CommandResult result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    // Input that fits in the pipe is all there before the program starts,
    // so that a key meant for the load is never read after it (a fast load
    // could otherwise finish before the key arrived).
    size_t written = 0;
    if (!input.empty() && input.size() <= 4096) {
        written = static_cast<size_t>(write(in_pipe[1], input.data(), input.size()));
        if (written != input.size()) {
            ADD_FAILURE() << "could not write the input into the pipe";
            return result;
        }
    }
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return result;
    }
    if (pid == 0) {
        if (input.empty()) {
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
        } else {
            dup2(in_pipe[0], 0);
        }
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(in_pipe[0]);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Feed stdin and drain both outputs without deadlock.
    if (written == input.size()) close(in_pipe[1]);
    bool in_open = written != input.size();
    bool out_open = true, err_open = true;
    signal(SIGPIPE, SIG_IGN);
    while (out_open || err_open || in_open) {
        struct pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out_open) {
            fds[n] = {out_pipe[0], POLLIN, 0};
            out_i = n++;
        }
        if (err_open) {
            fds[n] = {err_pipe[0], POLLIN, 0};
            err_i = n++;
        }
        if (in_open) {
            fds[n] = {in_pipe[1], POLLOUT, 0};
            in_i = n++;
        }
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) break;
        char buf[65536];
        if (out_i >= 0 && fds[out_i].revents) {
            ssize_t r = read(out_pipe[0], buf, sizeof buf);
            if (r <= 0) {
                out_open = false;
                close(out_pipe[0]);
            } else
                result.out.append(buf, static_cast<size_t>(r));
        }
        if (err_i >= 0 && fds[err_i].revents) {
            ssize_t r = read(err_pipe[0], buf, sizeof buf);
            if (r <= 0) {
                err_open = false;
                close(err_pipe[0]);
            } else
                result.err.append(buf, static_cast<size_t>(r));
        }
        if (in_i >= 0 && fds[in_i].revents) {
            ssize_t w = write(in_pipe[1], input.data() + written, input.size() - written);
            if (w <= 0) {
                in_open = false;
                close(in_pipe[1]);
            } else {
                written += static_cast<size_t>(w);
                if (written == input.size()) {
                    in_open = false;
                    close(in_pipe[1]);
                }
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = 128 + WTERMSIG(status);
    return result;
}

CommandResult run_shell(const std::string& command) { return run_program({"/bin/sh", "-c", command}); }

CommandResult run_kestrel(const std::vector<std::string>& args, const std::string& input,
                          const std::vector<std::string>& env, const std::string& cwd) {
    std::vector<std::string> argv{KESTREL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    // The program's own texts unless a test asks for another language; a
    // name without "=" removes the variable.
    std::vector<std::string> full_env{"KESTREL_SCREEN=none", "LC_MESSAGES", "LANGUAGE"};
    full_env.insert(full_env.end(), JAPANESE_LOCALE.begin(), JAPANESE_LOCALE.end());
    full_env.insert(full_env.end(), env.begin(), env.end());
    return run_program(argv, input, full_env, cwd);
}

void require_tool(const std::string& name) {
    CommandResult r = run_shell("command -v " + name + " >/dev/null 2>&1");
    // A fatal assertion leaves only this function; the calling test goes on unless it checks for
    // the failure.
    ASSERT_EQ(r.status, 0) << "the oracle tool '" << name
                           << "' is missing: run the test command of the README";
}

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/kestrel-test-XXXXXX";
    char* p = mkdtemp(tmpl);
    if (p == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = p;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives an empty vector.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

namespace {

// Reads a binary PPM (P6, maxval 255).
RgbImage read_ppm(const std::string& path) {
    RgbImage image;
    std::vector<uint8_t> data = read_file(path);
    std::string header;
    size_t pos = 0;
    int fields[3] = {0, 0, 0};
    auto skip = [&]() {
        while (pos < data.size()) {
            if (data[pos] == '#') {
                while (pos < data.size() && data[pos] != '\n') ++pos;
            } else if (isspace(data[pos])) {
                ++pos;
            } else {
                break;
            }
        }
    };
    if (data.size() < 2 || data[0] != 'P' || data[1] != '6') return image;
    pos = 2;
    // Width, height and maxval in turn: "P6 13 5 255" gives 13, 5 and 255.
    for (int& f : fields) {
        skip();
        while (pos < data.size() && isdigit(data[pos])) f = f * 10 + (data[pos++] - '0');
    }
    // Exactly one whitespace byte ends the header. Calling skip() here could swallow pixels whose
    // values look like whitespace or '#'.
    ++pos;
    image.width = fields[0];
    image.height = fields[1];
    size_t n = static_cast<size_t>(image.width) * image.height * 3;
    // A short file gives an empty image, while extra bytes after the pixels are ignored.
    if (fields[2] != 255 || pos + n > data.size()) return RgbImage{};
    image.rgb.assign(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + n));
    return image;
}

}  // namespace

RgbImage decode_with_libtiff(const std::string& tiff_path) {
    // tiff2rgba writes RGBA rows top first; ImageMagick only repacks them.
    TempDir dir;
    std::string rgba = dir.file("rgba.tif");
    CommandResult r = run_program({"tiff2rgba", "-c", "none", tiff_path, rgba});
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0) return {};
    std::string ppm = dir.file("out.ppm");
    r = run_program({"convert", rgba, "-alpha", "off", "-depth", "8", ppm});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_ppm(ppm);
}

RgbImage decode_with_imagemagick(const std::string& path) {
    TempDir dir;
    std::string ppm = dir.file("out.ppm");
    // Depth 8 gives the maxval of 255 that read_ppm insists on.
    CommandResult r = run_program({"convert", path, "-alpha", "off", "-depth", "8", ppm});
    EXPECT_EQ(r.status, 0) << r.err;
    return read_ppm(ppm);
}

void write_ppm(const std::string& path, const RgbImage& image) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.rgb.data()),
              static_cast<std::streamsize>(image.rgb.size()));
}

namespace {

bool shift_jis_locale_works() {
    return run_shell("LC_ALL=ja_JP.SJIS locale charmap 2>/dev/null").out == "SHIFT_JIS\n";
}

}  // namespace

bool ensure_shift_jis_locale() {
    if (shift_jis_locale_works()) return true;
    // Tests run side by side: each makes the locale in a directory of its
    // own and moves it into place; the first move wins and the others find
    // the place taken.
    const std::string dir = KESTREL_TEST_LOCALE_DIR;
    setenv("LOCPATH", dir.c_str(), 1);
    if (shift_jis_locale_works()) return true;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string work = dir + "/making-XXXXXX";
    if (mkdtemp(work.data()) == nullptr) return false;
    // localedef warns that Shift_JIS is not ASCII-compatible and ends 1;
    // whether the locale works is asked afterwards.
    run_program({"localedef", "-f", "SHIFT_JIS", "-i", "ja_JP", work + "/ja_JP.SJIS"});
    rename((work + "/ja_JP.SJIS").c_str(), (dir + "/ja_JP.SJIS").c_str());
    std::filesystem::remove_all(work, ec);
    return shift_jis_locale_works();
}

void expect_same_screens(const TempDir& dir, const std::string& a, const std::string& b,
                         const std::string& label, const std::vector<std::string>& env_b) {
    for (const char* mode : {"-m0", "-m1", "-m2"}) {
        std::vector<std::vector<uint8_t>> shots;
        std::vector<std::string> outs;
        for (int k = 0; k < 2; ++k) {
            const std::string& name = k == 0 ? a : b;
            const std::string shot = dir.file(std::string(mode) + std::to_string(k) + name + ".png");
            std::vector<std::string> env = {"KESTREL_SNAPSHOT=" + shot, "TMPDIR=" + dir.path()};
            if (k == 1) env.insert(env.end(), env_b.begin(), env_b.end());
            CommandResult r = run_kestrel({mode, dir.file(name)}, {}, env);
            ASSERT_EQ(r.status, 0) << label << " " << mode << " " << name << "\n" << r.out << r.err;
            shots.push_back(read_file(shot));
            outs.push_back(r.out);
        }
        ASSERT_FALSE(shots[0].empty()) << label << " " << mode << ": no picture\n" << outs[0];
        EXPECT_TRUE(shots[0] == shots[1]) << label << " " << mode;
        EXPECT_EQ(outs[0], outs[1]) << label << " " << mode;
    }
}
