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

// Builds BigTIFF files (version 43): a directory of 20-byte entries and the
// bytes it points at, each piece at its position, so that a file may be
// sparse. Positions are those stored in the file; a prefix of junk moves
// them all.
struct BigTiffBuilder {
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint64_t count;
        std::vector<uint8_t> data;  // the values in the file's byte order
    };
    bool big_endian = false;
    size_t prefix = 0;
    std::vector<Entry> entries;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> pieces;  // position, bytes

    // n-byte values in the file's byte order.
    std::vector<uint8_t> bytes_of(uint64_t v, int n) const;
    std::vector<uint8_t> values(const std::vector<uint64_t>& vs, int n) const;

    BigTiffBuilder& add(uint16_t tag, uint16_t type, uint64_t count, std::vector<uint8_t> data);
    BigTiffBuilder& shorts(uint16_t tag, const std::vector<uint64_t>& vs);
    BigTiffBuilder& long8s(uint16_t tag, const std::vector<uint64_t>& vs);
    void piece(uint64_t at, std::vector<uint8_t> bytes);

    // The header (first directory at ifd_at) and the directory there, in
    // the order added, with the values of more than 8 bytes right after it.
    void lay_out(uint64_t ifd_at, uint64_t next = 0);
    // The pieces written to a file with pwrite; false when a write fails.
    bool write(const std::string& path) const;
    // The pieces in one vector, the gaps zero.
    std::vector<uint8_t> image() const;
};
