// Builds small TIFF files byte by byte for the cases no tool writes
// (odd types, prefixes, truncations, Towns classes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TiffBuilder {
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        std::vector<uint8_t> data;  // the values, already in the file's byte order
    };

    bool big_endian = false;
    size_t prefix = 0;  // bytes of junk before the header (128 for the prefixed form)
    std::vector<Entry> entries;
    std::vector<uint8_t> image;  // image bytes, placed right after the header
    uint32_t next_ifd = 0;       // value written as the next-directory offset

    // Values in the file's byte order.
    std::vector<uint8_t> u16s(const std::vector<uint32_t>& values) const;
    std::vector<uint8_t> u32s(const std::vector<uint32_t>& values) const;

    TiffBuilder& add(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> data);
    TiffBuilder& shorts(uint16_t tag, const std::vector<uint32_t>& values);
    TiffBuilder& longs(uint16_t tag, const std::vector<uint32_t>& values);
    TiffBuilder& rational(uint16_t tag, uint32_t numerator, uint32_t denominator);
    TiffBuilder& ascii(uint16_t tag, const std::string& text);  // with its 0 byte

    // Offset of the image bytes in the built file (prefix excluded: as stored).
    uint32_t image_offset() const { return 8; }

    // The file: header, image bytes, then the directory (entries sorted by
    // tag unless keep_order), then the values that do not fit in entries.
    // A value placeholder of 0xFFFFFFFF in a StripOffsets entry's data is not
    // special: callers write the offsets they mean.
    std::vector<uint8_t> build(bool keep_order = false) const;
};
