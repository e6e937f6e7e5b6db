// A test fixture for the kit: every report of the kit is captured in order,
// handles are closed at the end of the test, and TIFF bytes can be opened
// straight from a vector.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/alloc.hpp"
#include "kit/kit_state.hpp"
#include "kit/tiff.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tiff_builder.hpp"

inline std::vector<std::string>& captured_reports() {
    static std::vector<std::string> reports;
    return reports;
}

inline void capture_report(const char* message) { captured_reports().emplace_back(message); }

// An ASCII entry with its 0 byte (the count taken before the bytes move).
inline TiffBuilder& add_ascii(TiffBuilder& b, uint16_t tag, const std::string& text) {
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    const uint32_t count = static_cast<uint32_t>(data.size());
    return b.add(tag, TYPE_ASCII, count, std::move(data));
}

struct TiffCloser {
    void operator()(TiffFile* file) const { close_tiff(file); }
};
using TiffHandle = std::unique_ptr<TiffFile, TiffCloser>;

class KitFixture : public ::testing::Test {
   protected:
    void SetUp() override {
        kit_fail_allocation_after(0);
        set_error_handler(capture_report);
        captured_reports().clear();
    }
    void TearDown() override {
        kit_fail_allocation_after(0);
        set_error_handler(nullptr);
    }

    // Writes the bytes to a file of the temporary directory and opens it.
    TiffHandle open_bytes(const std::vector<uint8_t>& bytes, const std::string& name = "t.tif") {
        std::string path = dir.file(name);
        write_file(path, bytes);
        return open_path(path);
    }
    TiffHandle open_path(const std::string& path, uint16_t flags = OPEN_READ) {
        TiffHandle file(open_tiff(path.c_str(), flags));
        EXPECT_NE(file, nullptr) << path;
        captured_reports().clear();
        return file;
    }
    const std::vector<std::string>& reports() const { return captured_reports(); }

    TempDir dir;
};
