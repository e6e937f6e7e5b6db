#include "decoder_feed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/support/support.hpp"

namespace {

// A read past the end records a test failure and yields 0 rather than stopping, so a bad directory
// offset gives zero entries. Bytes 01 02 read as 0x0102 big-endian and 0x0201 little-endian.
uint32_t get(const std::vector<uint8_t>& b, size_t at, int n, bool be) {
    if (at + n > b.size()) {
        ADD_FAILURE() << "file too short at " << at;
        return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t{b[at + i]} << (8 * (be ? n - 1 - i : i));
    return v;
}

}  // namespace

StripFile read_strip_file(const std::string& path) {
    StripFile f;
    const std::vector<uint8_t> b = read_file(path);
    if (b.size() < 8) {
        ADD_FAILURE() << path << ": not a TIFF file";
        return f;
    }
    f.big_endian = b[0] == 'M';
    const bool be = f.big_endian;
    const uint32_t ifd = get(b, 4, 4, be);
    const uint32_t n = get(b, ifd, 2, be);
    std::map<uint32_t, std::vector<uint32_t>> tags;
    for (uint32_t i = 0; i < n; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        const uint32_t tag = get(b, e, 2, be), type = get(b, e + 2, 2, be), count = get(b, e + 4, 4, be);
        const int size = type == 3 ? 2 : type == 4 ? 4 : 0;
        // Only SHORT and LONG values are kept; other types, such as the RATIONAL resolutions, are
        // skipped.
        if (size == 0) continue;
        // Values that fit in four bytes sit in the entry itself: two SHORTs are read at e + 8,
        // three need six bytes and are found through the offset stored there.
        const size_t at = size * count <= 4 ? e + 8 : get(b, e + 8, 4, be);
        for (uint32_t k = 0; k < count; ++k) tags[tag].push_back(get(b, at + size * k, size, be));
    }
    // A tag with count 0 never enters the map, so it takes the fallback just as an absent one
    // does.
    auto first = [&](uint32_t tag, uint32_t fallback) { return tags.count(tag) ? tags[tag][0] : fallback; };
    f.width = first(256, 0);
    f.length = first(257, 0);
    f.bits = first(258, 1);
    f.compression = first(259, 1);
    f.photometric = first(262, 0);
    f.fill_order = first(266, 1);
    f.samples = first(277, 1);
    f.rows_per_strip = first(278, f.length);
    // RowsPerStrip may exceed the image, even by its TIFF default; clamped, it is the real height
    // of a full strip.
    if (f.rows_per_strip > f.length) f.rows_per_strip = f.length;
    f.predictor = first(317, 1);
    f.t4_options = first(292, 0);
    const std::vector<uint32_t>& offsets = tags[273];
    const std::vector<uint32_t>& counts = tags[279];
    EXPECT_EQ(offsets.size(), counts.size());
    for (size_t s = 0; s < offsets.size() && s < counts.size(); ++s) {
        EXPECT_LE(size_t{offsets[s]} + counts[s], b.size());
        f.strips.emplace_back(b.begin() + offsets[s], b.begin() + offsets[s] + counts[s]);
    }
    return f;
}

LoadingHandle::LoadingHandle(uint32_t width, uint32_t rows_per_strip, uint32_t bytes_per_row,
                             uint16_t image_class) {
    file.image_width = static_cast<uint16_t>(width);
    file.rows_per_strip = rows_per_strip;
    file.image_class = image_class;
    file.strips = std::make_unique<StripState>();
    file.strips->bytes_per_row = bytes_per_row;
}

StripIo strip_io(const TiffFile& file, const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    StripIo io;
    io.in_cursor = in.data();
    io.in_end = in.data() + in.size();
    set_memory_sink(io, out.data(), out.size());
    io.shape.width = file.image_width;
    io.shape.row_bytes = file.strips->bytes_per_row;
    io.shape.rows_per_strip = file.rows_per_strip;
    const bool palette = file.image_class == CLASS_P1;
    io.fill[0] = palette ? 0x00 : bilevel_fill().white;
    io.fill[1] = palette ? 0xFF : bilevel_fill().black;
    io.lsb_first = file.fill_order == 2;
    io.trace = kit_trace() != 0;
    // The strip's rows: RowsPerStrip, or fewer when `out` holds fewer (the
    // last strip of an image).
    const uint32_t row_bytes = io.shape.row_bytes;
    io.strip_rows =
        row_bytes == 0
            ? file.rows_per_strip
            : static_cast<uint32_t>(std::min<uint64_t>(file.rows_per_strip, out.size() / row_bytes));
    return io;
}

std::vector<uint8_t> pack_bits(const std::string& bits) {
    std::vector<uint8_t> out;
    int n = 0;
    for (char c : bits) {
        if (c == ' ') continue;
        // A byte is opened at each eighth counted bit, so "0000 0001 1" gives 01 80.
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

std::vector<uint8_t> pack_lzw_codes(const std::vector<uint16_t>& codes) {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int bits = 0;
    int next_free = 258;
    bool first_after_clear = true;
    for (uint16_t code : codes) {
        // next_free follows the decoder's table, which is one entry behind the encoder's. The
        // first code after Clear adds nothing, so 254 codes bring it to 511 and the 255th is
        // written with 10 bits.
        const int width = next_free < 511 ? 9 : next_free < 1023 ? 10 : next_free < 2047 ? 11 : 12;
        acc = (acc << width) | code;
        bits += width;
        while (bits >= 8) {
            // Bits already written stay in acc above the wanted byte; the cast drops them.
            out.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
            bits -= 8;
        }
        if (code == 256) {
            next_free = 258;
            first_after_clear = true;
        } else if (code != 257) {
            if (!first_after_clear && next_free < 4096) ++next_free;
            first_after_clear = false;
        }
    }
    // Clear and EOI alone make 18 bits: 80 40, then the two left over, 01, shifted up to 40.
    if (bits > 0) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    return out;
}

// The table maps a code and a following byte to the code of the longer string, and prefix is the
// match not yet written, or -1. Three bytes of 65 give 256, 65, 258, 257.
std::vector<uint16_t> lzw_encode(const std::vector<uint8_t>& data, bool clear_when_full) {
    std::vector<uint16_t> codes{256};
    std::map<std::pair<int, int>, int> table;
    int next_free = 258;
    int prefix = -1;
    for (uint8_t byte : data) {
        if (prefix < 0) {
            prefix = byte;
            continue;
        }
        auto it = table.find({prefix, byte});
        if (it != table.end()) {
            prefix = it->second;
            continue;
        }
        codes.push_back(static_cast<uint16_t>(prefix));
        if (next_free < 4096) table[{prefix, byte}] = next_free++;
        prefix = byte;
        if (clear_when_full && next_free == 4094) {  // full before the width would pass 12 bits
            // The pending match goes out before Clear, and prefix is emptied, because its code may
            // mean nothing once the table is gone.
            codes.push_back(static_cast<uint16_t>(prefix));
            codes.push_back(256);
            table.clear();
            next_free = 258;
            prefix = -1;
        }
    }
    // Nothing is pending for empty data, or when the last byte caused a Clear.
    if (prefix >= 0) codes.push_back(static_cast<uint16_t>(prefix));
    codes.push_back(257);
    return codes;
}
