#include "strip_fixture.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "kit/codec/codec.hpp"
#include "kit/kit_state.hpp"
#include "tests/support/open_files.hpp"
#include "tests/support/support.hpp"

namespace {
// The error handler is a plain function without a context argument, so the log it writes to is
// held here. One MessageLog may be alive at a time, since the destructor clears this pointer and
// does not bring back an earlier log.
MessageLog* active_log = nullptr;
void log_message(const char* message) {
    if (active_log != nullptr) active_log->messages.emplace_back(message);
}
}  // namespace

// Runs before the members are destroyed, so the private directory can still be searched after the
// handle is closed.
void StripFixture::TearDown() {
    close_tiff(file);
    file = nullptr;
    EXPECT_TRUE(strip_files_in(dir.path()).empty()) << "a temporary strip file was left behind";
}

TiffFile* StripFixture::open(const std::vector<uint8_t>& data, const HandImage& image,
                             const std::string& name) {
    close_tiff(file);
    file = open_hand_image(dir.file(name), data, image);
    // The check does not end the test, so a failed open returns null and callers assert on the
    // result.
    EXPECT_NE(file, nullptr);
    return file;
}

MessageLog::MessageLog() {
    active_log = this;
    set_error_handler(log_message);
}
MessageLog::~MessageLog() {
    active_log = nullptr;
    set_error_handler(nullptr);
}

EnvSetting::EnvSetting(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        had_ = true;
        // Copied before setenv or unsetenv, which may invalidate the pointer from getenv. had_
        // keeps a variable that was set but empty apart from one that was unset.
        old_ = old;
    }
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}
EnvSetting::~EnvSetting() {
    if (had_) {
        setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

TempDirectory::TempDirectory(const std::string& dir)
    : tiff_temp("TIFF_TEMP", dir.c_str()), tmp("TMP", nullptr), tmpdir("TMPDIR", nullptr) {}

std::vector<std::string> nameless_open_files_in(const std::string& dir) { return nameless_open_files(dir); }

std::vector<std::string> strip_files_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    // A directory that cannot be opened also gives an empty list, just like one without strip
    // files.
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Searching backwards from position 0 can only match at the start of the name, which makes
        // this a prefix test.
        if (name.rfind("STRIPIMG.", 0) == 0) names.push_back(name);
    }
    closedir(d);
    return names;
}

void put32(std::vector<uint8_t>& bytes, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& bytes, uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
}

TiffFile* open_hand_image(const std::string& path, const std::vector<uint8_t>& data, const HandImage& image) {
    // The header with no directory, then the image bytes.
    std::vector<uint8_t> bytes(8 + data.size(), 0);
    bytes[0] = bytes[1] = 'I';
    bytes[2] = 42;
    std::copy(data.begin(), data.end(), bytes.begin() + 8);
    write_file(path, bytes);
    TiffFile* file = open_tiff(path.c_str(), OPEN_READ);
    if (file == nullptr) return nullptr;
    file->image_class = CLASS_R;
    file->samples_per_pixel = 1;
    file->bits_per_sample = 8;
    file->photometric = 1;
    file->image_width = image.width;
    file->image_length = image.length;
    file->rows_per_strip = image.rows_per_strip;
    file->compression = image.compression;
    file->strips_per_image = image.strips_per_image;
    file->strips->single_strip = image.single_strip;
    file->strip_offset = image.strip_offset;
    file->strip_byte_count = image.strip_byte_count;
    auto add = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t position) {
        auto entry = std::make_unique<TagEntry>();
        entry->tag = tag;
        entry->type = type;
        entry->count = count;
        // The entry holds the file position of the array, not its values; the strip layer reads
        // those from the file.
        entry->value = position;
        file->directory.push_back(std::move(entry));
    };
    if (image.has_offsets)
        add(TAG_STRIP_OFFSETS, image.offsets_type, image.offsets_count, image.offsets_position);
    if (image.has_counts)
        add(TAG_STRIP_BYTE_COUNTS, image.counts_type, image.counts_count, image.counts_position);
    return file;
}

ImageRows read_image_rows(TiffFile& file, const std::string& temp_dir) {
    ImageRows out;
    if (setup_strips(file) != 0) return out;
    uint8_t* image = setup_strip_buffers(file);
    out.mode = file.strips->single_strip ? ReadMode::direct
               : image != nullptr        ? ReadMode::memory
                                         : ReadMode::temporary_file;
    const uint32_t row_bytes = file.strips->bytes_per_row;
    uint32_t row = 0;
    bool ok = true;
    for (uint32_t s = 0; s < file.strips_per_image && row < file.image_length && ok; ++s) {
        if (load_strip(file, static_cast<uint16_t>(s), image) != 0) {
            ok = false;
            break;
        }
        for (uint32_t j = 0; j < file.rows_per_strip && row < file.image_length; ++j, ++row) {
            const uint8_t* r = fetch_row(file, static_cast<uint16_t>(j), image);
            if (r == nullptr) {
                ok = false;
                break;
            }
            if (s == 0 && j == 0 && !temp_dir.empty()) {
                out.strip_files_seen = nameless_open_files_in(temp_dir);
                for (const std::string& name : strip_files_in(temp_dir)) out.strip_files_seen.push_back(name);
            }
            out.bytes.insert(out.bytes.end(), r, r + row_bytes);
        }
    }
    release_strip_buffers(image);
    out.ok = ok;
    return out;
}

ImageRows read_tiff_rows(const std::string& path, const std::string& temp_dir) {
    TiffFile* file = open_tiff(path.c_str(), OPEN_READ);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    ImageRows rows;
    if (classify_image(*file, 1) == -1) {
        ADD_FAILURE() << "cannot classify " << path;
    } else {
        rows = read_image_rows(*file, temp_dir);
    }
    close_tiff(file);
    return rows;
}

std::vector<uint8_t> test_pixels(size_t n, uint32_t seed) {
    std::vector<uint8_t> p(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        // The generator advances in every band, so a noise byte depends on the seed and its
        // position alone, and a shorter vector is a prefix of a longer one with the same seed.
        x = x * 1103515245u + 12345u;
        const size_t band = (i / 97) % 3;
        // Bands of 97 bytes take turns: noise from the high byte of x, a ramp holding each value
        // for up to 7 bytes, then flat 0x5A. Byte 97 is 97 / 7 = 13, and byte 194 is 0x5A.
        p[i] = band == 0 ? static_cast<uint8_t>(x >> 24) : band == 1 ? static_cast<uint8_t>(i / 7) : 0x5A;
    }
    return p;
}
