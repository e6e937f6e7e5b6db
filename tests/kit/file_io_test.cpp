// The file-I/O helpers: value arrays read a block at a time, ending short
// of the file's end, and whole writes counted.
#include "kit/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "tests/support/support.hpp"

namespace {

struct OpenFile {
    explicit OpenFile(const std::string& path, int flags = O_RDONLY) : fd(open(path.c_str(), flags, 0600)) {}
    ~OpenFile() {
        if (fd >= 0) close(fd);
    }
    int fd;
};

struct Visited {
    std::vector<uint32_t> values;
    std::vector<bool> whole;
};

// Values from position 0 of a file of the given bytes.
Visited read_array(const std::vector<uint8_t>& bytes, uint16_t order, uint32_t size, uint64_t count,
                   bool* all) {
    TempDir dir;
    write_file(dir.file("values"), bytes);
    OpenFile file(dir.file("values"));
    Visited out;
    *all = file_io::read_value_array(file.fd, order, size, count, [&](uint64_t i, uint32_t v, bool whole) {
        EXPECT_EQ(i, out.values.size());
        out.values.push_back(v);
        out.whole.push_back(whole);
    });
    return out;
}

TEST(ValueArray, CrossesBlocksInEitherOrderAndMarksWhatTheFileLacks) {
    // 1030 LONG values need two blocks; the file ends two bytes into the
    // 1026th, so the last five are missing.
    const uint32_t per_block = static_cast<uint32_t>(file_io::VALUE_BLOCK / 4);
    std::vector<uint8_t> big_endian;
    for (uint32_t i = 0; i < 1025; ++i) {
        const uint32_t v = 0x01000000u * (i % 200) + i;
        big_endian.insert(big_endian.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                             static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    }
    big_endian.insert(big_endian.end(), {0xAB, 0xCD});
    bool all = true;
    const Visited longs = read_array(big_endian, ORDER_MM, 4, 1030, &all);
    EXPECT_FALSE(all);
    ASSERT_EQ(longs.values.size(), 1030u);
    for (uint32_t i = 0; i < 1030; ++i) {
        SCOPED_TRACE(i);
        if (i < 1025) {
            EXPECT_TRUE(longs.whole[i]);
            EXPECT_EQ(longs.values[i], 0x01000000u * (i % 200) + i);
        } else {
            EXPECT_FALSE(longs.whole[i]);
            EXPECT_EQ(longs.values[i], 0xFFFFFFFFu);
        }
    }
    EXPECT_GT(1025u, per_block);  // the boundary lies inside the whole values

    const Visited shorts = read_array({0x34, 0x12, 0xFE, 0xFF, 0x07}, ORDER_II, 2, 3, &all);
    EXPECT_FALSE(all);
    EXPECT_EQ(shorts.values, (std::vector<uint32_t>{0x1234, 0xFFFE, 0xFFFF}));
    EXPECT_EQ(shorts.whole, (std::vector<bool>{true, true, false}));

    const Visited exact = read_array({0x00, 0x01, 0x80, 0x00}, ORDER_MM, 2, 2, &all);
    EXPECT_TRUE(all);
    EXPECT_EQ(exact.values, (std::vector<uint32_t>{1, 0x8000}));
}

TEST(WholeIo, ReadsAndWritesExactlyAndCountsWhatWasWritten) {
    TempDir dir;
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7};
    {
        OpenFile out(dir.file("out"), O_CREAT | O_WRONLY | O_TRUNC);
        uint64_t written = 10;
        EXPECT_TRUE(file_io::write_exact(out.fd, bytes.data(), bytes.size(), &written));
        EXPECT_EQ(written, 17u);
    }
    EXPECT_EQ(read_file(dir.file("out")), bytes);

    OpenFile in(dir.file("out"));
    uint8_t got[8] = {};
    EXPECT_TRUE(file_io::read_exact(in.fd, got, 3));
    EXPECT_EQ(got[2], 3);
    EXPECT_FALSE(file_io::read_exact(in.fd, got, 5));  // four bytes are left
    EXPECT_EQ(file_io::read_fully_at(in.fd, got, 8, 5), 2);
    EXPECT_EQ(got[0], 6);
    EXPECT_EQ(got[1], 7);
    EXPECT_FALSE(file_io::seek_to(in.fd, 0x80000000u));
    EXPECT_TRUE(file_io::seek_to(in.fd, 6));
    EXPECT_EQ(file_io::read_fully(in.fd, got, 8), 1);

    // A descriptor open only for reading takes no write.
    uint64_t written = 0;
    EXPECT_FALSE(file_io::write_exact(in.fd, bytes.data(), 1, &written));
    EXPECT_EQ(written, 0u);
}

}  // namespace
