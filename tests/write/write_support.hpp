// Helpers of the writing-side tests: captured kit messages, a small reader
// of written files (independent of the kit's own directory reader), and the
// outside tools that must read what the kit writes without a warning.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kit/alloc.hpp"
#include "kit/kit_state.hpp"
#include "kit/tiff.hpp"
#include "kit/write/write.hpp"
#include "tests/support/support.hpp"

// Collects every message the kit reports while it lives.
class MessageLog {
   public:
    MessageLog() {
        messages().clear();
        set_error_handler(&MessageLog::capture);
    }
    ~MessageLog() { set_error_handler(nullptr); }
    const std::vector<std::string>& all() const { return messages(); }
    void clear() { messages().clear(); }

   private:
    static std::vector<std::string>& messages() {
        static std::vector<std::string> list;
        return list;
    }
    static void capture(const char* message) { messages().emplace_back(message); }
};

// One directory entry as it stands in a file.
struct RawEntry {
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    uint8_t value[4] = {};
    uint32_t offset = 0;  // the value field read as a 32-bit number
};

struct RawFile {
    std::vector<uint8_t> bytes;
    bool big = false;
    uint32_t directory = 0;
    std::vector<RawEntry> entries;
    uint32_t next = 0;

    uint16_t u16(size_t at) const {
        return big ? static_cast<uint16_t>(bytes.at(at) << 8 | bytes.at(at + 1))
                   : static_cast<uint16_t>(bytes.at(at + 1) << 8 | bytes.at(at));
    }
    uint32_t u32(size_t at) const {
        return big ? static_cast<uint32_t>(u16(at)) << 16 | u16(at + 2)
                   : static_cast<uint32_t>(u16(at + 2)) << 16 | u16(at);
    }
    const RawEntry* find(uint16_t tag) const {
        for (const auto& e : entries)
            if (e.tag == tag) return &e;
        return nullptr;
    }
    std::vector<uint16_t> tags() const {
        std::vector<uint16_t> t;
        for (const auto& e : entries) t.push_back(e.tag);
        return t;
    }
    // The first value of a SHORT or LONG entry.
    uint32_t number(uint16_t tag) const {
        const RawEntry* e = find(tag);
        if (e == nullptr) return 0xDEADBEEF;
        return e->type == TYPE_SHORT ? (big ? static_cast<uint32_t>(e->value[0] << 8 | e->value[1])
                                            : static_cast<uint32_t>(e->value[1] << 8 | e->value[0]))
                                     : e->offset;
    }
    std::string text(uint16_t tag) const {
        const RawEntry* e = find(tag);
        if (e == nullptr) return "<none>";
        if (e->count <= 4) return std::string(reinterpret_cast<const char*>(e->value), e->count);
        return std::string(reinterpret_cast<const char*>(bytes.data() + e->offset), e->count);
    }
};

inline RawFile read_raw(const std::string& path) {
    RawFile f;
    f.bytes = read_file(path);
    if (f.bytes.size() < 8) return f;
    f.big = f.bytes[0] == 'M';
    f.directory = f.u32(4);
    uint16_t n = f.u16(f.directory);
    for (uint16_t i = 0; i < n; ++i) {
        size_t at = f.directory + 2 + 12u * i;
        RawEntry e;
        e.tag = f.u16(at);
        e.type = f.u16(at + 2);
        e.count = f.u32(at + 4);
        for (int k = 0; k < 4; ++k) e.value[k] = f.bytes.at(at + 8 + k);
        e.offset = f.u32(at + 8);
        f.entries.push_back(e);
    }
    f.next = f.u32(f.directory + 2 + 12u * n);
    return f;
}

// Runs a libtiff tool on the file and expects it to succeed without a
// single warning; returns its standard output.
inline std::string quiet_tool(const std::string& tool, const std::vector<std::string>& args) {
    require_tool(tool);
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult r = run_program(argv);
    EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
    EXPECT_EQ(r.err, "") << tool << " warned";
    return r.out;
}

// Pixels as tiff2rgba decodes them, with its standard error checked too.
inline RgbImage quiet_decode(const std::string& path) {
    require_tool("tiff2rgba");
    require_tool("convert");
    TempDir dir;
    std::string rgba = dir.file("rgba.tif");
    quiet_tool("tiff2rgba", {"-c", "none", path, rgba});
    return decode_with_imagemagick(rgba);
}

// Writes `data` at the current position of the handle's file.
inline bool write_image_bytes(TiffFile& file, const std::vector<uint8_t>& data) {
    return ::write(file.fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}
