// The image file directory: a 16-bit entry count, that many 12-byte entries
// (tag, field type, count, value or offset) and the offset of the next
// directory. The tags the kit needs at once are absorbed into the handle;
// the rest, and every tag whose values lie elsewhere in the file, are kept
// as TagEntry records in file order. Values outside the entries are not
// read here (get_tag_value and the strip and colour-map layers fetch them).
#include <cstdint>

#include "kit/alloc.hpp"
#include "kit/file_io.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"
#include "kit/tiff.hpp"

namespace {

constexpr uint32_t ENTRY_SIZE = 12;

// An offset from the file shifted by the base offset. A sum that would wrap
// round to the start of the file becomes the unreachable position instead.
uint32_t shifted(uint32_t offset, int16_t base) {
    uint32_t out = 0;
    if (!checked_add(offset, static_cast<uint32_t>(base), &out)) return 0xFFFFFFFFu;
    return out;
}

// 32-bit for LONG, the 16-bit value otherwise.
uint32_t value_by_type(const TagEntry& e) { return e.type == TYPE_LONG ? e.value : value16(e); }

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
            file.strip_offset = e.held ? shifted(value_by_type(e), file.base_offset) : e.value;
            return !e.held;
        case TAG_SAMPLES_PER_PIXEL:
            file.samples_per_pixel = e.held ? value16(e) : 0;
            return !e.held;
        case TAG_ROWS_PER_STRIP:
            file.rows_per_strip = value_by_type(e);
            return false;
        case TAG_STRIP_BYTE_COUNTS:
            file.strip_byte_count = e.held ? value_by_type(e) : 0;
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

// Decodes the 12 bytes of one entry. Returns false (after reporting) for a
// type the format does not define or a signed value held in the entry.
bool decode_entry(const TiffFile& file, const uint8_t* b, TagEntry& e) {
    const uint16_t order = file.byte_order;
    e.tag = decode_u16(b, order);
    e.type = decode_u16(b + 2, order);
    e.count = decode_u32(b + 4, order);
    const uint8_t* field = b + 8;
    if (e.type < TYPE_BYTE || e.type > TYPE_DOUBLE) {
        refuse_type(e.tag, e.type);
        return false;
    }
    // The product is checked: a count that only wraps to a small size does
    // not make its values fit in the entry.
    uint32_t size = 0;
    e.held = (checked_mul(e.count, field_type_size(e.type), &size) && size <= 4) ? 1 : 0;
    if (!e.held) {
        e.value = shifted(decode_u32(field, order), file.base_offset);
        return true;
    }
    if (e.count == 0) {
        e.value = decode_u32(field, order);
        return true;
    }
    if ((e.type == TYPE_SSHORT || e.type == TYPE_SLONG) && interpreted(e.tag)) {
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
    // The directory always describes one image.
    clear_directory(file);
    for (;;) {
        uint32_t position =
            file.next_directory_offset != 0 ? file.next_directory_offset : file.directory_offset;
        if (!file_io::seek_to(file.fd, position)) {
            kit_reportf(MSG_IFD_POSITION, static_cast<unsigned long>(position));
            return -1;
        }
        int16_t status_before = kit_status();
        set_kit_status(0);
        // 0 to 65535 entries: the count is unsigned, so that no count can
        // read as the failure value. Entries the file does not hold are
        // found as the reading meets its end.
        const uint16_t count = read_u16(file.fd, file.byte_order);
        if (kit_status() == -1) {
            kit_report(MSG_IFD_STRUCTURE);
            return -1;
        }
        set_kit_status(status_before);
        for (uint32_t i = 0; i < count; ++i) {
            std::unique_ptr<TagEntry> entry = kit_new<TagEntry>();
            if (!entry) {
                kit_report(MSG_NO_MEMORY_IFD);
                return -1;
            }
            uint8_t bytes[ENTRY_SIZE];
            if (!file_io::read_exact(file.fd, bytes, ENTRY_SIZE)) {
                set_kit_status(-1);
                kit_report(MSG_TAG_ID_READ);
                return -1;
            }
            if (decode_u16(bytes + 2, file.byte_order) == 0 && decode_u32(bytes + 4, file.byte_order) == 0) {
                continue;  // an empty slot
            }
            if (!decode_entry(file, bytes, *entry)) return -1;
            if (absorb(file, *entry) && !append(file, std::move(entry))) {
                kit_report(MSG_NO_MEMORY_IFD);
                return -1;
            }
        }

        status_before = kit_status();
        set_kit_status(0);
        uint32_t next = read_u32(file.fd, file.byte_order);
        if (kit_status() == -1) {
            // A directory at the very end of the file has no next offset.
            next = 0;
            set_kit_status(0);
        } else {
            set_kit_status(status_before);
        }
        file.next_directory_offset = next != 0 ? shifted(next, file.base_offset) : 0;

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
