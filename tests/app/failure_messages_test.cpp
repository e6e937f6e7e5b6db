// Every run that ends with status 255 says why, in every mode: files too
// short to hold a header, and a directory whose entry count (65535) the
// file cannot hold, each through the display in all three modes and the
// report at all three levels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/messages.hpp"
#include "tests/support/support.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// The header of a little-endian file whose directory is at 8.
const Bytes HEADER = {'I', 'I', 0x2A, 0, 8, 0, 0, 0};

Bytes header_cut(size_t n) { return Bytes(HEADER.begin(), HEADER.begin() + static_cast<long>(n)); }

// The directory count 0xFFFF followed by 16 zero bytes: one empty slot and
// the start of a second entry.
Bytes count_ffff() {
    Bytes b = HEADER;
    b.push_back(0xFF);
    b.push_back(0xFF);
    b.insert(b.end(), 16, 0);
    return b;
}

const std::string PRESCAN_OPEN_FAILED = "指定されたﾌｧｲﾙが見付からないか、TIFFﾌｧｲﾙではありません\n";

// A kit message as the default printer writes it.
std::string kit_line(const char* message) { return std::string("(ORTOLAN v1.29.1) ") + message + "\n"; }

struct ShortCase {
    const char* name;
    Bytes bytes;
    std::string display;  // standard error of -m0 and -m1
    std::string prescan;  // what -m2 says, standard output then error
    std::string report;   // standard error of -i0, -i1 and -i2
};

std::vector<ShortCase> cases() {
    std::vector<ShortCase> out;
    const std::string no_mark = kit_line(MSG_NO_BYTE_ORDER_MARK);
    const std::string not_tiff = kit_line(MSG_NOT_TIFF);
    const std::string report_failed = kit_line(MSG_REPORT_OPEN_FAILED);
    out.push_back({"bytes1", header_cut(1), no_mark, PRESCAN_OPEN_FAILED + no_mark, no_mark + report_failed});
    for (size_t n = 2; n <= 3; ++n)
        out.push_back({n == 2 ? "bytes2" : "bytes3", header_cut(n), not_tiff, PRESCAN_OPEN_FAILED + not_tiff,
                       not_tiff + report_failed});
    // A header without (all of) its directory offset: the kit leaves the
    // message to its caller.
    const char* const names[] = {"bytes4", "bytes5", "bytes6", "bytes7"};
    for (size_t n = 4; n <= 7; ++n)
        out.push_back({names[n - 4], header_cut(n), not_tiff, PRESCAN_OPEN_FAILED, report_failed});
    const std::string entries = kit_line(MSG_TAG_ID_READ);
    out.push_back({"count_ffff", count_ffff(), entries, entries, entries + kit_line(MSG_FORM_UNSUPPORTED)});
    return out;
}

class ShortFiles : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ShortFiles, EndWith255AndSayWhyInEveryMode) {
    const ShortCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("short.tif");
    write_file(path, c.bytes);
    const std::string banner_line_end = " screen\n";
    for (const char* mode : {"-m0", "-m1", "-m2", "-i0", "-i1", "-i2"}) {
        SCOPED_TRACE(mode);
        const CommandResult r = run_kestrel({mode, path});
        EXPECT_EQ(r.status, 255);
        const std::string mode_text(mode);
        // Standard output holds the banner and, for the pre-scan, its own
        // message; nothing of a report is printed.
        const size_t banner_end = r.out.find(banner_line_end);
        ASSERT_NE(banner_end, std::string::npos) << r.out;
        const std::string out = r.out.substr(banner_end + banner_line_end.size());
        if (mode_text == "-m2") {
            EXPECT_EQ(out + r.err, c.prescan);
        } else if (mode_text[1] == 'm') {
            EXPECT_EQ(out, "");
            EXPECT_EQ(r.err, c.display);
        } else {
            EXPECT_EQ(out, "");
            EXPECT_EQ(r.err, c.report);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ShortFiles, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
