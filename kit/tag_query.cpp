// Tag queries: a tag's values copied into a TAGIMG for the caller, and the
// single-value queries on the kept directory entries.
#include <algorithm>
#include <cstring>

#include "kit/alloc.hpp"
#include "kit/file_io.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"
#include "kit/tiff.hpp"

namespace {

// Returned when the directory has no ResolutionUnit tag; 2 is the TIFF default, the inch.
constexpr uint16_t DEFAULT_RESOLUTION_UNIT = 2;

// Releasing through release_tag_value keeps the live count right. The null result lets
// get_tag_value clean up, report and return in one statement.
TAGIMG* fail_structure(TAGIMG* record) {
    release_tag_value(record);
    kit_report(MSG_TAG_STRUCTURE);
    set_kit_status(-1);
    return nullptr;
}

TAGIMG* fail_memory(TAGIMG* record) {
    release_tag_value(record);
    kit_report(MSG_NO_MEMORY_TAG_LIST);
    set_kit_status(-1);
    return nullptr;
}

// Reads `count` values of `size` bytes (2 or 4) from the current position
// into out; false unless the file holds them all.
bool read_values(const TiffFile& file, uint32_t* out, uint64_t count, uint32_t size) {
    // `count` is in numbers, not bytes: a RATIONAL array passes twice its tag count with size 4. A
    // SHORT is widened to a 32-bit slot.
    return file_io::read_value_array(file.fd, file.byte_order, size, count,
                                     [out](uint64_t i, uint32_t value, bool) { out[i] = value; });
}

// The types whose values a TAGIMG holds.
bool copied_type(uint16_t type) {
    return type == TYPE_BYTE || type == TYPE_ASCII || type == TYPE_SHORT || type == TYPE_LONG ||
           type == TYPE_RATIONAL;
}

}  // namespace

TAGIMG* get_tag_value(TiffFile& file, uint16_t tag) {
    const TagEntry* entry = find_tag(file, tag);
    if (entry == nullptr) return nullptr;
    if (!entry->held && !file_io::seek_in(file, entry->value)) {
        kit_report(MSG_TAG_STRUCTURE);
        set_kit_status(-1);
        return nullptr;
    }

    std::unique_ptr<TAGIMG> owned = kit_new<TAGIMG>();
    if (!owned) {
        kit_report(MSG_NO_MEMORY_TAG_LIST);
        set_kit_status(-1);
        return nullptr;
    }
    TAGIMG* record = owned.release();
    ++kit_state().live_tagimg;
    record->count = trunc16(entry->count);
    record->type = entry->type;

    // Sizes follow the full count (the record's count field keeps only its
    // low 16 bits); values outside the entry must lie within the file.
    if (!copied_type(entry->type)) {
        release_tag_value(record);
        kit_report(MSG_TAG_TYPE_UNSUPPORTED);
        return nullptr;
    }
    const uint32_t value_size = field_type_size(entry->type);
    if (!entry->held) {
        uint64_t bytes = 0;
        if (!checked_mul(entry->count, uint64_t{value_size}, &bytes) ||
            bytes > file_io::bytes_after(file.fd, entry->value))
            return fail_structure(record);
    }

    // What an entry holds is at most 4 bytes, in the low 32 bits.
    const uint32_t held_bytes[4] = {static_cast<uint32_t>(entry->value & 0xFFu),
                                    static_cast<uint32_t>((entry->value >> 8) & 0xFFu),
                                    static_cast<uint32_t>((entry->value >> 16) & 0xFFu),
                                    static_cast<uint32_t>((entry->value >> 24) & 0xFFu)};
    switch (entry->type) {
        case TYPE_BYTE:
        case TYPE_ASCII: {
            const size_t n = entry->count;
            record->bytes = kit_alloc_array<uint8_t>(n + 1);
            if (!record->bytes) return fail_memory(record);
            if (entry->held) {
                for (size_t i = 0; i < n && i < 4; ++i)
                    record->bytes[i] = static_cast<uint8_t>(held_bytes[i]);
            } else if (!file_io::read_exact(file.fd, record->bytes.get(), n)) {
                return fail_structure(record);
            }
            break;
        }
        case TYPE_SHORT:
        case TYPE_LONG: {
            const size_t n = entry->count;
            record->values = kit_alloc_array<uint32_t>(n);
            if (!record->values) return fail_memory(record);
            if (entry->held) {
                // At most two SHORTs or one LONG fit in the entry.
                if (entry->type == TYPE_LONG) {
                    if (n > 0) record->values[0] = static_cast<uint32_t>(entry->value);
                } else {
                    if (n > 0) record->values[0] = value16(*entry);
                    if (n > 1) record->values[1] = static_cast<uint32_t>((entry->value >> 16) & 0xFFFFu);
                }
            } else if (!read_values(file, record->values.get(), n, value_size)) {
                return fail_structure(record);
            }
            record->value_count = static_cast<uint32_t>(n);
            break;
        }
        case TYPE_RATIONAL: {
            // Two 32-bit numbers per value; 2 x count fits in 64 bits and the
            // file bound above keeps it addressable.
            const size_t n = static_cast<size_t>(entry->count) * 2;
            record->values = kit_alloc_array<uint32_t>(n);
            if (!record->values) return fail_memory(record);
            if (!entry->held && !read_values(file, record->values.get(), n, 4)) return fail_structure(record);
            // A held RATIONAL has count 0: nothing to read.
            record->value_count = entry->held ? 0 : static_cast<uint32_t>(n);
            break;
        }
        default:
            break;
    }
    return record;
}

// Lowers the count raised in get_tag_value, so pass only records from there, each once. Null is
// ignored and not counted.
void release_tag_value(TAGIMG* value) {
    if (value == nullptr) return;
    delete value;
    --kit_state().live_tagimg;
}

uint16_t live_tag_values() { return kit_state().live_tagimg; }

// Any value but 2 comes back as 1, including 3 (floating point) and an absent tag.
uint16_t get_predictor(const TiffFile& file) {
    const TagEntry* e = find_tag(file, TAG_PREDICTOR);
    return (e != nullptr && value16(*e) == 2) ? 2 : 1;
}

bool stored_orientation(const TiffFile& file, uint32_t* value) {
    const TagEntry* e = find_tag(file, TAG_ORIENTATION);
    if (e == nullptr || !e->held || e->count == 0) return false;
    switch (e->type) {
        case TYPE_BYTE:
            *value = static_cast<uint32_t>(e->value & 0xFFu);
            return true;
        case TYPE_SHORT:
            *value = value16(*e);
            return true;
        case TYPE_LONG:
            *value = static_cast<uint32_t>(e->value);
            return true;
        default:
            return false;
    }
}

uint16_t get_orientation(const TiffFile& file) {
    uint32_t value = 0;
    if (!stored_orientation(file, &value) || value < 1 || value > 8) return 1;
    return static_cast<uint16_t>(value);
}

uint32_t get_t4_options(const TiffFile& file) {
    const TagEntry* e = find_tag(file, TAG_T4_OPTIONS);
    return e != nullptr ? static_cast<uint32_t>(e->value) : 0;
}

uint32_t get_t6_options(const TiffFile& file) {
    const TagEntry* e = find_tag(file, TAG_T6_OPTIONS);
    return e != nullptr ? static_cast<uint32_t>(e->value) : 0;
}

uint16_t get_resolution_unit(const TiffFile& file) {
    const TagEntry* e = find_tag(file, TAG_RESOLUTION_UNIT);
    return e != nullptr ? value16(*e) : DEFAULT_RESOLUTION_UNIT;
}

namespace {

// Numerator over denominator of the first value; false when the tag is
// absent or holds no rational value.
bool read_ratio(TiffFile& file, uint16_t tag, double* out) {
    TAGIMG* r = get_tag_value(file, tag);
    if (r == nullptr) return false;
    // One ratio needs two entries, numerator and denominator; a tag with count 0 fails here.
    bool ok = r->type == TYPE_RATIONAL && r->value_count >= 2;
    // A zero denominator gives 1.0 here, whereas real_of gives 0.0.
    if (ok) {
        const uint32_t num = r->values[0];
        const uint32_t den = r->values[1];
        *out = den == 0 ? 1.0 : static_cast<double>(num) / static_cast<double>(den);
    }
    release_tag_value(r);
    return ok;
}

}  // namespace

// X is stored in the handle before Y is tried, so a failure on Y leaves the new x_resolution in
// place.
int16_t get_resolution(TiffFile& file) {
    if (!read_ratio(file, TAG_X_RESOLUTION, &file.x_resolution)) return -1;
    if (!read_ratio(file, TAG_Y_RESOLUTION, &file.y_resolution)) return -1;
    return 0;
}

namespace {

// One value of a numeric field type from its bytes in the file's order.
double real_of(const uint8_t* p, uint16_t type, uint16_t order) {
    switch (type) {
        case TYPE_BYTE:
        case TYPE_UNDEFINED:
            return p[0];
        case TYPE_SBYTE:
            return static_cast<int8_t>(p[0]);
        case TYPE_SHORT:
            return decode_u16(p, order);
        case TYPE_SSHORT:
            return static_cast<int16_t>(decode_u16(p, order));
        case TYPE_LONG:
            return decode_u32(p, order);
        case TYPE_SLONG:
            return static_cast<int32_t>(decode_u32(p, order));
        case TYPE_RATIONAL: {
            const uint32_t d = decode_u32(p + 4, order);
            return d == 0 ? 0.0 : static_cast<double>(decode_u32(p, order)) / d;
        }
        case TYPE_SRATIONAL: {
            const int32_t d = static_cast<int32_t>(decode_u32(p + 4, order));
            return d == 0 ? 0.0 : static_cast<double>(static_cast<int32_t>(decode_u32(p, order))) / d;
        }
        case TYPE_FLOAT: {
            const uint32_t bits = decode_u32(p, order);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
        case TYPE_LONG8:
        case TYPE_IFD8:
            return static_cast<double>(decode_u64(p, order));
        case TYPE_SLONG8:
            return static_cast<double>(static_cast<int64_t>(decode_u64(p, order)));
        case TYPE_DOUBLE: {
            const uint64_t high = decode_u32(p + (order == ORDER_II ? 4 : 0), order);
            const uint64_t low = decode_u32(p + (order == ORDER_II ? 0 : 4), order);
            const uint64_t bits = (high << 32) | low;
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        default:
            return 0.0;
    }
}

}  // namespace

int32_t get_tag_reals(TiffFile& file, uint16_t tag, double* values, uint32_t capacity) {
    const TagEntry* entry = find_tag(file, tag);
    if (entry == nullptr || entry->type == TYPE_ASCII) return -1;
    const uint32_t size = stored_type_size(file, entry->type);
    if (size == 0) return -1;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(entry->count, capacity));
    uint8_t bytes[8];
    if (entry->held) {
        // The value field holds SHORT and LONG values decoded, the other
        // types' bytes as stored.
        uint8_t field[4];
        for (int i = 0; i < 4; ++i) field[i] = static_cast<uint8_t>(entry->value >> (8 * i));
        for (uint32_t i = 0; i < n; ++i) {
            if (entry->type == TYPE_SHORT || entry->type == TYPE_SSHORT) {
                const uint16_t v = static_cast<uint16_t>(entry->value >> (16 * i));
                values[i] = entry->type == TYPE_SHORT ? static_cast<double>(v)
                                                      : static_cast<double>(static_cast<int16_t>(v));
            } else if (entry->type == TYPE_LONG8 || entry->type == TYPE_IFD8) {
                values[i] = static_cast<double>(entry->value);
            } else if (entry->type == TYPE_SLONG8) {
                values[i] = static_cast<double>(static_cast<int64_t>(entry->value));
            } else if (entry->type == TYPE_LONG || entry->type == TYPE_SLONG) {
                values[i] = entry->type == TYPE_LONG
                                ? static_cast<double>(static_cast<uint32_t>(entry->value))
                                : static_cast<double>(static_cast<int32_t>(entry->value));
            } else {
                values[i] = real_of(field + i * size, entry->type, file.byte_order);
            }
        }
        return static_cast<int32_t>(n);
    }
    if (!file_io::seek_in(file, entry->value)) return -1;
    for (uint32_t i = 0; i < n; ++i) {
        if (!file_io::read_exact(file.fd, bytes, size)) return -1;
        values[i] = real_of(bytes, entry->type, file.byte_order);
    }
    return static_cast<int32_t>(n);
}

bool ycbcr_subsampling(const TiffFile& file, uint16_t* horizontal, uint16_t* vertical) {
    uint16_t h = 2, v = 2;  // the default
    if (const TagEntry* entry = find_tag(file, TAG_YCBCR_SUBSAMPLING)) {
        // Two SHORTs exactly fill the value field, so a proper entry is held.
        if (entry->type != TYPE_SHORT || !entry->held || entry->count != 2) return false;
        h = value16(*entry);
        v = static_cast<uint16_t>(entry->value >> 16);
    }
    auto valid = [](uint16_t n) { return n == 1 || n == 2 || n == 4; };
    // Both factors are checked before either output is written, so a false result leaves the
    // caller's variables unchanged.
    if (!valid(h) || !valid(v)) return false;
    *horizontal = h;
    *vertical = v;
    return true;
}
