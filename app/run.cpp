// Command line and run control: the banner, the option scan, the driver
// installation and the fixed order of one run.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/options.hpp"
#include "colour/colour.hpp"
#include "display/display.hpp"
#include "display/monitor/monitor.hpp"
#include "kit/console.hpp"
#include "kit/messages.hpp"
#include "kit/tiff.hpp"

namespace {

// clang-format off
constexpr const char* USAGE_LINES[] = {
    "usage : KESTREL {-opt} filename[.tif] {-opt}",
    "  opt > -i[n]   TIFF情報表示",
    "                n: 0 TIFF Class表示",
    "                   1 TIFF Class+TAG情報表示(ﾃﾞﾌｫﾙﾄ)",
    "                   2 TIFF Class+TAG+ﾌｧｲﾙ位置情報表示",
    "        -m[n]   表示画面ﾓｰﾄﾞ指示",
    "                n: 0 16階調ｸﾞﾚｰｽｹｰﾙで表示",
    "                   1 1pass 簡易減色表示(ﾃﾞﾌｫﾙﾄ)",
    "                   2 2pass 減色表示",
    "        -g[n|-] γ補正値設定",
    "                n: CRTのγ値(ﾃﾞﾌｫﾙﾄ=2.2)",
    "                '-'付加で補正解除",
    "        -nc[-]  ｾﾝﾀﾘﾝｸﾞ抑制",
    "                '-'付加で抑制解除",
    "        -e<n>   2pass 誤差拡散の限界値設定",
    "        -v      ORTOLANのﾊﾞｰｼﾞｮﾝ表示",
};

// What --help adds to the usage text: itself and the environment.
constexpr const char* HELP_LINES[] = {
    "        -h, --help  この説明を表示",
    "        --version   ﾊﾞｰｼﾞｮﾝ表示",
    "  env > KESTREL_SCREEN=auto|window|terminal|sixel|kitty|none",
    "                画面の表示先(ﾃﾞﾌｫﾙﾄ=auto)",
    "        KESTREL_SNAPSHOT=FILE.png|FILE.tif",
    "                画面をﾌｧｲﾙに保存",
    "        KESTREL_PAGE=n",
    "                最初に表示するﾍﾟｰｼﾞ(ﾃﾞﾌｫﾙﾄ=1)",
    "        KESTREL_RANGE=file|auto",
    "                整数標本の範囲(ﾃﾞﾌｫﾙﾄ=file)",
    "        TIFF_TEMP, TMP, TMPDIR",
    "                一時ﾌｧｲﾙのﾃﾞｨﾚｸﾄﾘ",
    "        LANG, LC_ALL, LC_MESSAGES, LANGUAGE",
    "                日本語以外は英語で表示",
};
// clang-format on

void print_lines(const char* const* lines, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        console_write(stdout, lines[i]);
        console_write(stdout, "\n");
    }
}

struct ModeDrivers {
    BeginOp begin;
    RowOp row;
    EndOp end;
};

// clang-format off
constexpr ModeDrivers MODE_DRIVERS[] = {
    {grey_begin, grey_row, display_end},
    {one_pass_begin, one_pass_row, display_end},
    {two_pass_begin, two_pass_row, two_pass_end},
};
// clang-format on

// The signals that end the process: each leaves the terminal as it was
// (the temporary strip file has no name to leave behind), then ends the
// process as the signal does.
constexpr int FATAL_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

void on_fatal_signal(int sig) {
    monitor_restore_on_signal();
    signal(sig, SIG_DFL);
    raise(sig);  // delivered once the handler returns and the signal is unblocked
}

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    // One restore at a time: the other fatal signals wait for the handler.
    sigemptyset(&action.sa_mask);
    for (int sig : FATAL_SIGNALS) sigaddset(&action.sa_mask, sig);
    for (int sig : FATAL_SIGNALS) sigaction(sig, &action, nullptr);
}

int exit_status(int16_t result) { return static_cast<uint8_t>(result); }

// Ends what the run has started, on every way out of kestrel_main: standard
// output flushed, the display module released, the monitor stopped (which
// writes a snapshot that was asked for). Each step does nothing for a part
// that never started.
class RunEnd {
   public:
    RunEnd() = default;
    RunEnd(const RunEnd&) = delete;
    RunEnd& operator=(const RunEnd&) = delete;
    ~RunEnd() { now(); }

    // Ends the run at once, so that the exit status can take in the snapshot.
    void now() {
        if (ended_) return;
        ended_ = true;
        fflush(stdout);
        drivers_release();
        monitor_stop();
    }

   private:
    bool ended_ = false;
};

// KESTREL_PAGE=n selects the n-th directory of the file (1, the first).
// False, after the message, for anything but a number from 1 to 65535.
bool read_page_setting(uint16_t& page) {
    page = 1;
    const char* text = getenv("KESTREL_PAGE");
    if (text == nullptr || text[0] == '\0') return true;
    uint32_t number = 0;
    const char* p = text;
    while (*p >= '0' && *p <= '9' && number <= UINT16_MAX)
        number = number * 10 + static_cast<uint32_t>(*p++ - '0');
    if (*p != '\0' || number == 0 || number > UINT16_MAX) {
        console_print(stdout, "KESTREL_PAGE=%s: the page must be a number from 1 to 65535 (1 is the first)\n",
                      text);
        return false;
    }
    page = static_cast<uint16_t>(number);
    return true;
}

// KESTREL_RANGE=file|auto: the range integer samples wider than a byte are
// mapped from. False, after the message, for any other value.
bool read_range_setting() {
    const char* text = getenv("KESTREL_RANGE");
    IntegerRange range = IntegerRange::file;
    if (text != nullptr && text[0] != '\0' && std::strcmp(text, "file") != 0) {
        if (std::strcmp(text, "auto") != 0) {
            console_print(stdout, "KESTREL_RANGE=%s: unknown range (use file or auto)\n", text);
            return false;
        }
        range = IntegerRange::automatic;
    }
    set_integer_range(range);
    return true;
}

}  // namespace

void print_banner() {
    console_print(stdout, "KESTREL Version %s : TIFF image viewer for the 640x400 16-colour screen\n",
                  KESTREL_VERSION);
}

void print_usage() { print_lines(USAGE_LINES, std::size(USAGE_LINES)); }

void print_help() {
    print_usage();
    print_lines(HELP_LINES, std::size(HELP_LINES));
}

uint16_t poll_key() { return keyboard_poll(); }

int16_t install_mode_drivers(DisplayMode mode) {
    const ModeDrivers& drivers = MODE_DRIVERS[mode];
    int16_t init = drivers_init(drivers.begin, drivers.row, drivers.end);
    if (init != 0) kit_report(MSG_NO_INTERNAL_BUFFER);
    // The bilevel and grey classes are drawn by the grey renderer in every
    // mode; their end operation stays the mode's.
    if (mode != MODE_GREY && init == 0) {
        for (int16_t i = 1; i <= 4; ++i) driver_set(i, grey_begin, grey_row, nullptr);
    }
    return init;
}

int kestrel_main(int argc, char** argv) {
    RunEnd end;
    console_init_from_locale();
    print_banner();
    if (argc < 2) {
        print_usage();
        return 1;
    }

    RunSettings run;
    if (int status = scan_options(argc, argv, run); status >= 0) return status;
    std::vector<PictureFile> files;
    if (int status = complete_file_names(run, files); status >= 0) return status;
    uint16_t page = 1;
    if (!read_page_setting(page)) return 1;
    if (!read_range_setting()) return 1;
    fflush(stdout);

    install_signal_handlers();
    int status = 0;
    if (run.action == RunAction::display) {
        if (monitor_start(files.front().name.c_str()) != 0) return 1;
        // Nobody to press a key: the final wait ends at once.
        if (monitor_unattended()) run.display.key_wait = 0;
        status = show_pictures(files, run, argv[0], page);
    } else {
        if (int16_t init = install_mode_drivers(run.mode); init != 0) return exit_status(init);
        set_display_settings(run.display);
        set_key_check(poll_key, 0);
        set_kit_page(page);
        // Each file reported in turn, as it reads alone; a failure has said
        // why, and the next file is reported still.
        for (const PictureFile& file : files) {
            if (print_tiff_report(file.name.c_str(), run.info_level) != 0) status = 255;
            fflush(stdout);
        }
    }
    // A snapshot the picture's end did not write is written as the monitor
    // stops; a snapshot that could not be written fails the run.
    end.now();
    if (monitor_failed()) return 255;
    return status;
}
