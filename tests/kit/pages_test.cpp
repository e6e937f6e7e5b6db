// Counting the pages of a file: the chain of directories, loops counted
// once round, broken links, files that are no TIFF.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/kit/captured_reports.hpp"

namespace {

// A little-endian file whose directories (no entries) sit at 8, 14, 20, ...:
// directory i links to the directory numbered links[i] (0-based), or to
// nothing for -1, or to the raw offset for values of 1000 and above.
std::vector<uint8_t> chain(const std::vector<int>& links) {
    std::vector<uint8_t> bytes = {'I', 'I', 42, 0, 8, 0, 0, 0};
    for (int link : links) {
        const uint32_t offset = link < 0 ? 0 : link >= 1000 ? static_cast<uint32_t>(link) : 8u + 6u * link;
        bytes.insert(bytes.end(), {0, 0, static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8),
                                   static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 24)});
    }
    return bytes;
}

class PagesTest : public KitFixture {};

TEST_F(PagesTest, CountsTheChainAndEachLoopOnce) {
    struct Case {
        const char* name;
        std::vector<int> links;
        uint16_t pages;
    };
    // clang-format off
    const Case cases[] = {
        {"one", {-1}, 1},
        {"three", {1, 2, -1}, 3},
        {"linked out of order", {2, -1, 1}, 3},
        {"back to itself", {0}, 1},
        {"back to the first", {1, 2, 0}, 3},
        {"back to the second", {1, 2, 3, 1}, 4},
        {"loop at the end", {1, 2, 3, 4, 4}, 5},
        {"a link past the end of the file", {1, 5000}, 2},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("chain.tif");
        write_file(path, chain(c.links));
        EXPECT_EQ(count_pages(path.c_str()), c.pages);
    }
    // A directory cut after its count has no link: it ends the chain.
    std::vector<uint8_t> cut = chain({1, -1});
    cut.resize(cut.size() - 4);
    write_file(dir.file("cut.tif"), cut);
    EXPECT_EQ(count_pages(dir.file("cut.tif").c_str()), 2);
    EXPECT_TRUE(reports().empty());
}

TEST_F(PagesTest, FilesThatAreNoTiffHaveNoPagesAndNothingIsSaid) {
    write_text(dir.file("text.tif"), "not a picture at all");
    write_file(dir.file("cut.tif"), {'I', 'I', 42, 0, 8, 0, 0, 0, 0});
    for (const std::string name : {"absent.tif", "text.tif", "cut.tif"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(count_pages(dir.file(name).c_str()), 0);
    }
    EXPECT_TRUE(reports().empty());
}

// The count works on a handle of its own: the status and the handler in
// use stay as they were.
TEST_F(PagesTest, TheStateInUseIsLeftAsItWas) {
    write_file(dir.file("three.tif"), chain({1, 2, -1}));
    TiffHandle file = open_path(dir.file("three.tif"));
    set_kit_status(-1);
    EXPECT_EQ(count_pages(dir.file("three.tif").c_str()), 3);
    EXPECT_EQ(kit_status(), -1);
    kit_report("still heard");
    EXPECT_EQ(reports(), std::vector<std::string>{"still heard"});
}

}  // namespace
