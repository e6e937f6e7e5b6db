// Test helpers for the strip layer and strip loading: handles described by
// hand over a file of raw strip bytes, the fixture the strip layer's and
// strip loading's tests share, reading every row of an image the way the
// display pipeline does, the kit's messages, environment switches and the
// temporary strip files left in a directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kit/tiff.hpp"
#include "tests/support/support.hpp"

// Collects the kit's messages while alive.
struct MessageLog {
    MessageLog();
    ~MessageLog();
    std::vector<std::string> messages;
};

// Sets (or, with null, unsets) an environment variable for the lifetime.
class EnvSetting {
   public:
    EnvSetting(const char* name, const char* value);
    ~EnvSetting();
    EnvSetting(const EnvSetting&) = delete;
    EnvSetting& operator=(const EnvSetting&) = delete;

   private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// The temporary directory variables cleared, TIFF_TEMP set to dir.
struct TempDirectory {
    explicit TempDirectory(const std::string& dir);
    EnvSetting tiff_temp, tmp, tmpdir;
};

// Names in dir that begin with "STRIPIMG.".
std::vector<std::string> strip_files_in(const std::string& dir);
// Files of dir that this process holds open and that no longer have a name
// there, each as the system names it ("DIR/#12345 (deleted)" for a file
// made without a name, "DIR/STRIPIMG.abc123 (deleted)" for one unlinked).
std::vector<std::string> nameless_open_files_in(const std::string& dir);

// A file of an 8-byte little-endian header followed by data; the handle
// opened on it describes an 8-bit single-sample class R image, given by hand.
struct HandImage {
    uint16_t width = 0, length = 0;
    uint32_t rows_per_strip = 0;
    uint16_t compression = 1;
    uint16_t strips_per_image = 1;
    uint16_t single_strip = 0;
    uint32_t strip_offset = 8;  // absolute
    uint32_t strip_byte_count = 0;
    // Optional arrays of the directory: positions of the values in the file.
    bool has_offsets = false, has_counts = false;
    uint16_t offsets_type = TYPE_LONG, counts_type = TYPE_LONG;
    uint32_t offsets_count = 0, counts_count = 0;
    uint32_t offsets_position = 0, counts_position = 0;
};
TiffFile* open_hand_image(const std::string& path, const std::vector<uint8_t>& data, const HandImage& image);

// Tests of the strip layer over hand-described images: a private directory,
// which is also the temporary directory, the kit's messages collected, and
// one handle at a time. At the end the handle is closed, and no temporary
// strip file may be left in the directory.
class StripFixture : public ::testing::Test {
   protected:
    TempDir dir;
    TempDirectory temp{dir.path()};
    MessageLog log;
    TiffFile* file = nullptr;
    void TearDown() override;
    // Closes the handle held, if any, and opens file `name` of the
    // directory, written with data as open_hand_image writes it.
    TiffFile* open(const std::vector<uint8_t>& data, const HandImage& image,
                   const std::string& name = "image.tif");
};

// Appends v little-endian.
void put32(std::vector<uint8_t>& bytes, uint32_t v);
void put16(std::vector<uint8_t>& bytes, uint16_t v);

enum class ReadMode { direct, memory, temporary_file };
struct ImageRows {
    bool ok = false;
    ReadMode mode = ReadMode::memory;
    std::vector<uint8_t> bytes;  // ImageLength rows of bytes per row
    // After loading strip 0: the nameless files open in temp_dir, then the
    // STRIPIMG.* names in it (one entry in all for a strip file that has
    // no name, two for one that still has its name).
    std::vector<std::string> strip_files_seen;
};
// Runs setup_strips to release_strip_buffers over every row of the image
// as the display pipeline does. temp_dir, when given, is looked into while
// the first strip's rows are fetched.
ImageRows read_image_rows(TiffFile& file, const std::string& temp_dir = {});

// Opens a file, classifies it (strict) and reads all its rows.
ImageRows read_tiff_rows(const std::string& path, const std::string& temp_dir = {});

// Deterministic test pixels: flat runs, ramps and noise, so that PackBits
// meets literal and replicate runs.
std::vector<uint8_t> test_pixels(size_t n, uint32_t seed);
