#include "tests/support/tiff_builder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace {

// An unlisted type counts as one byte per value, so tests can still place entries of unknown
// types.
size_t type_size(uint16_t type) {
    switch (type) {
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
            return 4;
        case 5:
        case 10:
        case 12:
            return 8;
        default:
            return 1;
    }
}

}  // namespace

// Only the low 16 bits of each value are written; 0x0102 becomes 01 02 in big-endian order and 02
// 01 otherwise.
std::vector<uint8_t> TiffBuilder::u16s(const std::vector<uint32_t>& values) const {
    std::vector<uint8_t> out;
    for (uint32_t v : values) {
        if (big_endian) {
            out.push_back(static_cast<uint8_t>(v >> 8));
            out.push_back(static_cast<uint8_t>(v));
        } else {
            out.push_back(static_cast<uint8_t>(v));
            out.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    return out;
}

std::vector<uint8_t> TiffBuilder::u32s(const std::vector<uint32_t>& values) const {
    std::vector<uint8_t> out;
    for (uint32_t v : values) {
        for (int i = 0; i < 4; ++i) {
            int shift = big_endian ? 8 * (3 - i) : 8 * i;
            out.push_back(static_cast<uint8_t>(v >> shift));
        }
    }
    return out;
}

// Nothing compares count with the data's length, so an entry may declare more or fewer values than
// it holds.
TiffBuilder& TiffBuilder::add(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> data) {
    entries.push_back(Entry{tag, type, count, std::move(data)});
    return *this;
}

TiffBuilder& TiffBuilder::shorts(uint16_t tag, const std::vector<uint32_t>& values) {
    return add(tag, 3, static_cast<uint32_t>(values.size()), u16s(values));
}

TiffBuilder& TiffBuilder::longs(uint16_t tag, const std::vector<uint32_t>& values) {
    return add(tag, 4, static_cast<uint32_t>(values.size()), u32s(values));
}

TiffBuilder& TiffBuilder::rational(uint16_t tag, uint32_t numerator, uint32_t denominator) {
    return add(tag, 5, 1, u32s({numerator, denominator}));
}

TiffBuilder& TiffBuilder::ascii(uint16_t tag, const std::string& text) {
    std::vector<uint8_t> data(text.begin(), text.end());
    // The count includes this byte: "abc" has count 4 and still fits inside its entry.
    data.push_back(0);
    uint32_t count = static_cast<uint32_t>(data.size());
    return add(tag, 2, count, std::move(data));
}

std::vector<uint8_t> TiffBuilder::build(bool keep_order) const {
    std::vector<Entry> sorted = entries;
    if (!keep_order) {
        // A stable sort keeps entries with the same tag in the order they were added.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    }
    std::vector<uint8_t> out(prefix, 0x00);
    if (prefix > 0) out[0] = 0x00;  // neither 'I' nor 'M'
    auto put = [&](const std::vector<uint8_t>& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
    out.push_back(big_endian ? 'M' : 'I');
    out.push_back(big_endian ? 'M' : 'I');
    put(u16s({42}));
    // Offsets count from the header, not from the prefix. Five image bytes give 13, rounded up to
    // 14; the padding byte added after the image makes the real position agree.
    uint32_t ifd = static_cast<uint32_t>(8 + image.size());
    ifd += ifd & 1;  // word boundary
    put(u32s({ifd}));
    put(image);
    if ((out.size() - prefix) & 1) out.push_back(0);

    // Values start after the entry count, the 12-byte entries and the next-directory offset: a
    // directory at 14 with 3 entries puts them at 14 + 2 + 36 + 4 = 56.
    uint32_t values_at = ifd + 2 + 12 * static_cast<uint32_t>(sorted.size()) + 4;
    std::vector<uint8_t> values;
    put(u16s({static_cast<uint32_t>(sorted.size())}));
    for (const Entry& e : sorted) {
        put(u16s({e.tag, e.type}));
        put(u32s({e.count}));
        // Both the declared size and the real data must fit in four bytes. The product is taken in
        // 64 bits so that a huge count cannot wrap round to a small size.
        if (static_cast<uint64_t>(e.count) * type_size(e.type) <= 4 && e.data.size() <= 4) {
            std::vector<uint8_t> field = e.data;
            field.resize(4, 0);
            put(field);
        } else {
            put(u32s({values_at + static_cast<uint32_t>(values.size())}));
            values.insert(values.end(), e.data.begin(), e.data.end());
            // Padding to an even length keeps the next value's offset even.
            if (values.size() & 1) values.push_back(0);
        }
    }
    put(u32s({next_ifd}));
    put(values);
    return out;
}

std::vector<uint8_t> BigTiffBuilder::bytes_of(uint64_t v, int n) const {
    std::vector<uint8_t> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * (big_endian ? n - 1 - i : i)));
    return out;
}

std::vector<uint8_t> BigTiffBuilder::values(const std::vector<uint64_t>& vs, int n) const {
    std::vector<uint8_t> out;
    for (uint64_t v : vs) {
        std::vector<uint8_t> b = bytes_of(v, n);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

BigTiffBuilder& BigTiffBuilder::add(uint16_t tag, uint16_t type, uint64_t count, std::vector<uint8_t> data) {
    entries.push_back({tag, type, count, std::move(data)});
    return *this;
}

BigTiffBuilder& BigTiffBuilder::shorts(uint16_t tag, const std::vector<uint64_t>& vs) {
    return add(tag, 3, vs.size(), values(vs, 2));
}

BigTiffBuilder& BigTiffBuilder::long8s(uint16_t tag, const std::vector<uint64_t>& vs) {
    return add(tag, 16, vs.size(), values(vs, 8));
}

void BigTiffBuilder::piece(uint64_t at, std::vector<uint8_t> bytes) {
    pieces.emplace_back(at, std::move(bytes));
}

void BigTiffBuilder::lay_out(uint64_t ifd_at, uint64_t next) {
    std::vector<uint8_t> header = {static_cast<uint8_t>(big_endian ? 'M' : 'I'),
                                   static_cast<uint8_t>(big_endian ? 'M' : 'I')};
    for (const std::vector<uint8_t>& part :
         {bytes_of(43, 2), bytes_of(8, 2), bytes_of(0, 2), bytes_of(ifd_at, 8)})
        header.insert(header.end(), part.begin(), part.end());
    piece(0, header);
    std::vector<uint8_t> ifd = bytes_of(entries.size(), 8), outside;
    const uint64_t values_at = ifd_at + 8 + 20 * entries.size() + 8;
    for (const Entry& e : entries) {
        for (const std::vector<uint8_t>& part :
             {bytes_of(e.tag, 2), bytes_of(e.type, 2), bytes_of(e.count, 8)})
            ifd.insert(ifd.end(), part.begin(), part.end());
        std::vector<uint8_t> field = e.data;
        if (field.size() > 8) {
            field = bytes_of(values_at + outside.size(), 8);
            outside.insert(outside.end(), e.data.begin(), e.data.end());
        }
        field.resize(8, 0);
        ifd.insert(ifd.end(), field.begin(), field.end());
    }
    const std::vector<uint8_t> link = bytes_of(next, 8);
    ifd.insert(ifd.end(), link.begin(), link.end());
    ifd.insert(ifd.end(), outside.begin(), outside.end());
    piece(ifd_at, ifd);
}

bool BigTiffBuilder::write(const std::string& path) const {
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    if (prefix > 0) {
        const std::vector<uint8_t> junk(prefix, 0);
        ok = pwrite(fd, junk.data(), junk.size(), 0) == static_cast<ssize_t>(junk.size());
    }
    for (const auto& [at, bytes] : pieces) {
        ok = ok && pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at + prefix)) ==
                       static_cast<ssize_t>(bytes.size());
    }
    return close(fd) == 0 && ok;
}

std::vector<uint8_t> BigTiffBuilder::image() const {
    std::vector<uint8_t> out(prefix, 0);
    for (const auto& [at, bytes] : pieces) {
        if (out.size() < prefix + at + bytes.size()) out.resize(prefix + at + bytes.size());
        std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(prefix + at));
    }
    return out;
}
