// The image file directory: a 16-bit entry count, that many 12-byte entries
// (tag, field type, count, value or offset) and the offset of the next
// directory. A BigTIFF's has a 64-bit entry count, entries of 20 bytes (tag,
// field type, 64-bit count, 8-byte value or offset) and a 64-bit next offset. The tags the kit needs at once
// are absorbed into the handle; the rest, and every tag whose values lie elsewhere in the file, are kept as
// TagEntry records in file order. Values outside the entries are not read here (get_tag_value and the strip
// and colour-map layers fetch them).
#include <cstdint>

#include "kit/alloc.hpp"
#include "kit/file_io.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"
#include "kit/tiff.hpp"

namespace {

// The two forms of a directory: sizes in bytes.
struct DirectoryForm {
    uint32_t count_size;  // the entry count
    uint32_t entry_size;
    uint32_t field_size;  // the value field of an entry
};
constexpr DirectoryForm CLASSIC_FORM = {2, 12, 4};
constexpr DirectoryForm BIGTIFF_FORM = {8, 20, 8};
// A directory of more entries than the handle counts (16 bits) is not one
// the kit can hold.
constexpr uint64_t MOST_ENTRIES = UINT16_MAX;

// An offset from the file shifted by the base offset. A sum that would wrap
// round to the start of the file (past 2^32 in a classic file) becomes the
// unreachable position instead.
uint64_t shifted(const TiffFile& file, uint64_t offset) {
    uint64_t out = 0;
    if (!checked_add(offset, static_cast<uint64_t>(file.base_offset), &out)) return UINT64_MAX;
    if (!is_bigtiff(file) && out > UINT32_MAX) return UINT32_MAX;
    return out;
}

// 64-bit for LONG8 and IFD8, 32-bit for LONG, the 16-bit value otherwise.
uint64_t value_by_type(const TagEntry& e) {
    if (e.type == TYPE_LONG8 || e.type == TYPE_IFD8) return e.value;
    return e.type == TYPE_LONG ? e.value & UINT32_MAX : value16(e);
}

// A 64-bit value for a 32-bit field of the handle: no more than it holds.
uint32_t saturated32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

// The tags whose values the kit takes or asks for. A signed value held in
// the entry of one of them is refused; every other tag is kept whatever its
// type, since nothing reads its values as numbers.
bool interpreted(uint16_t tag) {
    switch (tag) {
        case TAG_NEW_SUBFILE_TYPE:
        case TAG_SUBFILE_TYPE:
        case TAG_IMAGE_WIDTH:
        case TAG_IMAGE_LENGTH:
        case TAG_BITS_PER_SAMPLE:
        case TAG_COMPRESSION:
        case TAG_PHOTOMETRIC:
        case TAG_FILL_ORDER:
        case TAG_STRIP_OFFSETS:
        case TAG_SAMPLES_PER_PIXEL:
        case TAG_ROWS_PER_STRIP:
        case TAG_STRIP_BYTE_COUNTS:
        case TAG_MIN_SAMPLE_VALUE:
        case TAG_MAX_SAMPLE_VALUE:
        case TAG_PLANAR_CONFIGURATION:
        case TAG_T4_OPTIONS:
        case TAG_T6_OPTIONS:
        case TAG_RESOLUTION_UNIT:
        case TAG_PREDICTOR:
        case TAG_COLOR_MAP:
        case TAG_TILE_WIDTH:
        case TAG_TILE_LENGTH:
        case TAG_TILE_OFFSETS:
        case TAG_TILE_BYTE_COUNTS:
        case TAG_EXTRA_SAMPLES:
            return true;
        default:
            return false;
    }
}

void refuse_type(uint16_t tag, uint16_t type) {
    kit_report(MSG_BAD_TYPE);
    if (tag != 0) kit_reportf(DETAIL_READ_TYPE, tag, type);
}

// Takes what the handle needs from the entry; true when the entry is kept.
bool absorb(TiffFile& file, const TagEntry& e) {
    switch (e.tag) {
        case TAG_IMAGE_WIDTH:
            file.image_width = value16(e);
            return false;
        case TAG_IMAGE_LENGTH:
            file.image_length = value16(e);
            return false;
        case TAG_BITS_PER_SAMPLE:
            file.bits_per_sample = e.held ? value16(e) : 0;
            return !e.held;
        case TAG_COMPRESSION:
            file.compression = value16(e);
            return false;
        case TAG_PHOTOMETRIC:
            file.photometric = value16(e);
            return false;
        case TAG_FILL_ORDER:
            file.fill_order = value16(e);
            return false;
        case TAG_STRIP_OFFSETS:
            // Not held: the value field already is the absolute position of
            // the array.
            file.strip_offset = e.held ? file_io::within_reach(shifted(file, value_by_type(e))) : e.value;
            return !e.held;
        case TAG_SAMPLES_PER_PIXEL:
            file.samples_per_pixel = e.held ? value16(e) : 0;
            return !e.held;
        case TAG_ROWS_PER_STRIP:
            file.rows_per_strip = saturated32(value_by_type(e));
            return false;
        case TAG_STRIP_BYTE_COUNTS:
            file.strip_byte_count = e.held ? saturated32(value_by_type(e)) : 0;
            return !e.held;
        case TAG_MIN_SAMPLE_VALUE:
            file.min_sample_value = e.held ? value16(e) : 0;
            return !e.held;
        case TAG_MAX_SAMPLE_VALUE:
            file.max_sample_value = e.held ? value16(e) : 0;
            return !e.held;
        case TAG_PLANAR_CONFIGURATION:
            file.planar_configuration = value16(e);
            return false;
        case TAG_COLOR_MAP:
            file.colour_map_offset = e.value;
            return true;
        default:
            return true;
    }
}

// Decodes one entry, whose value field lies at `field_position` in the file.
// Returns false (after reporting) for a type the format does not define or
// a signed value held in the entry.
bool decode_entry(const TiffFile& file, const uint8_t* b, uint64_t field_position, TagEntry& e) {
    const uint16_t order = file.byte_order;
    const bool big = is_bigtiff(file);
    e.tag = decode_u16(b, order);
    e.type = decode_u16(b + 2, order);
    e.count = big ? decode_u64(b + 4, order) : decode_u32(b + 4, order);
    const uint8_t* field = b + (big ? 12 : 8);
    const uint32_t type_size = stored_type_size(file, e.type);
    if (type_size == 0) {
        refuse_type(e.tag, e.type);
        return false;
    }
    // The product is checked: a count that only wraps to a small size does
    // not make its values fit in the entry. What is held is what a classic
    // entry holds, the first 4 bytes, and a BigTIFF's one 64-bit integer.
    uint64_t size = 0;
    const bool fits = checked_mul(e.count, uint64_t{type_size}, &size);
    const bool one_wide = big && type_size == 8 && e.count == 1 &&
                          (e.type == TYPE_LONG8 || e.type == TYPE_SLONG8 || e.type == TYPE_IFD8);
    e.held = (fits && size <= 4) || one_wide ? 1 : 0;
    if (!e.held) {
        // The 5 to 8 bytes of a BigTIFF's value field are read from the
        // field itself, as values elsewhere in the file are.
        if (big && fits && size <= 8)
            e.value = field_position;
        else
            e.value = shifted(file, big ? decode_u64(field, order) : decode_u32(field, order));
        return true;
    }
    if (e.count == 0) {
        e.value = big ? decode_u64(field, order) : decode_u32(field, order);
        return true;
    }
    if ((e.type == TYPE_SSHORT || e.type == TYPE_SLONG || e.type == TYPE_SLONG8) && interpreted(e.tag)) {
        refuse_type(e.tag, e.type);
        return false;
    }
    switch (e.type) {
        case TYPE_SHORT:
        case TYPE_SSHORT:
            e.value = static_cast<uint32_t>(decode_u16(field, order)) |
                      (static_cast<uint32_t>(decode_u16(field + 2, order)) << 16);
            return true;
        case TYPE_LONG:
        case TYPE_SLONG:
            e.value = decode_u32(field, order);
            return true;
        case TYPE_LONG8:
        case TYPE_SLONG8:
        case TYPE_IFD8:
            e.value = decode_u64(field, order);
            return true;
        default:  // BYTE, ASCII, SBYTE, UNDEFINED, FLOAT: the bytes as stored
            e.value = static_cast<uint32_t>(field[0]) | (static_cast<uint32_t>(field[1]) << 8) |
                      (static_cast<uint32_t>(field[2]) << 16) | (static_cast<uint32_t>(field[3]) << 24);
            return true;
    }
}

bool append(TiffFile& file, std::unique_ptr<TagEntry> entry) {
    if (!kit_make_room(file.directory)) return false;
    file.directory.push_back(std::move(entry));
    return true;
}

}  // namespace

int32_t read_directory(TiffFile& file, int16_t n) {
    if (n == 1) file.next_directory_offset = 0;
    const DirectoryForm form = is_bigtiff(file) ? BIGTIFF_FORM : CLASSIC_FORM;
    // The directory always describes one image.
    clear_directory(file);
    for (;;) {
        const uint64_t position =
            file.next_directory_offset != 0 ? file.next_directory_offset : file.directory_offset;
        if (!file_io::seek_in(file, position)) {
            kit_reportf(MSG_IFD_POSITION, static_cast<unsigned long>(position));
            return -1;
        }
        // 0 to 65535 entries: the count is unsigned, so that no count can
        // read as the failure value. Entries the file does not hold are
        // found as the reading meets its end; a BigTIFF's count beyond what
        // the handle counts is no directory the kit can hold.
        uint8_t count_bytes[8];
        if (!file_io::read_exact(file.fd, count_bytes, form.count_size)) {
            set_kit_status(-1);
            kit_report(MSG_IFD_STRUCTURE);
            return -1;
        }
        const uint64_t stored_count = form.count_size == 8 ? decode_u64(count_bytes, file.byte_order)
                                                           : decode_u16(count_bytes, file.byte_order);
        if (stored_count > MOST_ENTRIES) {
            kit_report(MSG_IFD_STRUCTURE);
            return -1;
        }
        const uint16_t count = static_cast<uint16_t>(stored_count);
        const uint64_t entries_at = position + form.count_size;  // below 2^63 + 8
        for (uint32_t i = 0; i < count; ++i) {
            std::unique_ptr<TagEntry> entry = kit_new<TagEntry>();
            if (!entry) {
                kit_report(MSG_NO_MEMORY_IFD);
                return -1;
            }
            uint8_t bytes[BIGTIFF_FORM.entry_size];
            if (!file_io::read_exact(file.fd, bytes, form.entry_size)) {
                set_kit_status(-1);
                kit_report(MSG_TAG_ID_READ);
                return -1;
            }
            const uint16_t type = decode_u16(bytes + 2, file.byte_order);
            const uint64_t stored = form.count_size == 8 ? decode_u64(bytes + 4, file.byte_order)
                                                         : decode_u32(bytes + 4, file.byte_order);
            if (type == 0 && stored == 0) continue;  // an empty slot
            const uint64_t field_position =
                entries_at + uint64_t{i} * form.entry_size + (form.entry_size - form.field_size);
            if (!decode_entry(file, bytes, field_position, *entry)) return -1;
            if (absorb(file, *entry) && !append(file, std::move(entry))) {
                kit_report(MSG_NO_MEMORY_IFD);
                return -1;
            }
        }

        uint8_t next_bytes[8];
        uint64_t next = 0;
        if (!file_io::read_exact(file.fd, next_bytes, form.field_size)) {
            // A directory at the very end of the file has no next offset.
            set_kit_status(0);
        } else {
            next = form.field_size == 8 ? decode_u64(next_bytes, file.byte_order)
                                        : decode_u32(next_bytes, file.byte_order);
        }
        file.next_directory_offset = next != 0 ? shifted(file, next) : 0;

        ++file.directories_read;
        if (file.directories_read < n && file.next_directory_offset != 0) {
            clear_directory(file);
            continue;
        }
        file.entry_count = count;
        return count;
    }
}

TagEntry* find_tag(const TiffFile& file, uint16_t tag) {
    for (const std::unique_ptr<TagEntry>& entry : file.directory) {
        if (entry->tag == tag) return entry.get();
    }
    return nullptr;
}

void clear_directory(TiffFile& file) { file.directory.clear(); }

uint32_t field_type_size(uint16_t type) {
    // Bytes a value, by field type (1 BYTE .. 12 DOUBLE); 0 for an unknown type.
    constexpr uint8_t SIZES[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    static_assert(sizeof SIZES == TYPE_DOUBLE + 1);
    return type < sizeof SIZES ? SIZES[type] : 0;
}

uint32_t stored_type_size(const TiffFile& file, uint16_t type) {
    if (is_bigtiff(file) && (type == TYPE_LONG8 || type == TYPE_SLONG8 || type == TYPE_IFD8)) return 8;
    return field_type_size(type);
}
