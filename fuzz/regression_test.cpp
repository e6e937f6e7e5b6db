// Replays every kept regression input (fuzz/regressions/*: inputs that once
// crashed, hung, overran a buffer or lost something) through the same entry
// points as the fuzz targets: the read path in all three display modes, the
// report at levels 0 to 2 and the configuration reader. Each must come back
// with nothing found wrong; under the sanitizer build any overrun, leak or
// undefined behaviour ends the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/entries.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> regression_files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(FUZZ_REGRESSIONS)) {
        if (e.is_regular_file() && e.path().filename() != "README") {
            names.push_back(e.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> read_bytes(const std::string& name) {
    std::ifstream in(fs::path(FUZZ_REGRESSIONS) / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Regression : public ::testing::TestWithParam<std::string> {};

TEST_P(Regression, NothingFoundWrong) {
    const std::vector<uint8_t> bytes = read_bytes(GetParam());
    ASSERT_FALSE(bytes.empty()) << GetParam();
    ::testing::internal::CaptureStdout();
    const std::string read_path = fuzz::read_path(bytes.data(), bytes.size());
    const std::string report = fuzz::report(bytes.data(), bytes.size());
    const std::string config = fuzz::config(bytes.data(), bytes.size());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_path, "");
    EXPECT_EQ(report, "");
    EXPECT_EQ(config, "");
}

std::string test_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Regression);
INSTANTIATE_TEST_SUITE_P(Kept, Regression, ::testing::ValuesIn(regression_files()), test_name);

// The check after each run can fail: a temporary strip file left in the
// scratch directory is found (and removed).
TEST(RegressionEntries, LeftoverStripFileIsFound) {
    const uint8_t not_tiff[] = {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(fuzz::read_path(not_tiff, sizeof not_tiff), "");
    const fs::path stray = fs::path(fuzz::scratch_directory()) / "STRIPIMG.left";
    std::ofstream(stray).put('x');
    EXPECT_NE(fuzz::read_path(not_tiff, sizeof not_tiff).find("temporary strip file"), std::string::npos);
    EXPECT_FALSE(fs::exists(stray));
    EXPECT_EQ(fuzz::read_path(not_tiff, sizeof not_tiff), "");
    ::testing::internal::GetCapturedStdout();
}

}  // namespace
