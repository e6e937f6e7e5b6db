// The tag store of a file being written: entries with their queue of value
// blocks, the standard tags prepared from the handle's fields, the text and
// resolution tags and the colour map of palette images. The public setters
// (kit/write/setters.cpp) and the directory output call it; it calls
// neither.
//
// An entry whose values fit in its 4-byte value field holds them there (in
// the representation the directory reader uses: SHORT values in machine
// order, bytes and FLOAT as they will stand in the file); any other entry's
// value field is the position of its block within the queued data, which
// the directory output turns into a file position.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kit/alloc.hpp"
#include "kit/messages.hpp"
#include "kit/write/internal.hpp"
#include "kit/write/write.hpp"

using write_detail::prepare_tags;
using write_detail::store_colour_map;
using write_detail::store_resolution;
using write_detail::store_tag;
using write_detail::store_text;
using write_detail::writable;

namespace {

constexpr uint32_t RESOLUTION_DENOMINATOR_MM = 10000;

int16_t fail_status() {
    set_kit_status(-1);
    return -1;
}

// The 4 bytes of a held value: byte i in bits 8i..8i+7.
uint32_t pack_bytes(const uint8_t* bytes, uint32_t n) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < n && i < 4; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return value;
}

// The value field of an entry whose values fit in it.
uint32_t held_value(const TiffFile& file, uint16_t type, uint32_t count, const uint8_t* data) {
    switch (type) {
        case TYPE_BYTE:
        case TYPE_ASCII:
        case TYPE_SBYTE:
        case TYPE_UNDEFINED:
            return pack_bytes(data, count);
        case TYPE_SHORT: {
            uint16_t v[2] = {0, 0};
            // count is at most 2 here because the values fit in 4 bytes; more would overrun v. The
            // first value takes the low half, so 3 and 7 give 0x00070003 and a lone 3 leaves the
            // upper half 0.
            std::memcpy(v, data, 2 * static_cast<size_t>(count));
            return v[0] | static_cast<uint32_t>(v[1]) << 16;
        }
        case TYPE_LONG: {
            uint32_t v = 0;
            std::memcpy(&v, data, 4);
            return v;
        }
        case TYPE_FLOAT: {
            // Held as it will stand in the file, like a FLOAT read from one.
            uint32_t bits = 0;
            std::memcpy(&bits, data, 4);
            uint8_t stored[4];
            // encode_entry copies a held FLOAT without converting it, so the file's order is
            // applied now: 1.0 in a big-endian file is stored as 3F 80 00 00 and held as
            // 0x0000803F. Queued FLOATs stay in machine order until write_converted.
            encode_u32(stored, bits, file.byte_order);
            return pack_bytes(stored, 4);
        }
        default:
            return 0;
    }
}

// Removes the block queued for `tag`, if any; the blocks after it move up
// and the entries that point at them follow.
void withdraw_block(TiffFile& file, uint16_t tag) {
    uint32_t position = 0;
    size_t k = 0;
    for (; k < file.tag_data.size(); ++k) {
        if (file.tag_data[k]->tag == tag) break;
        position += file.tag_data[k]->size;
    }
    if (k == file.tag_data.size()) return;
    uint32_t size = file.tag_data[k]->size;
    file.tag_data.erase(file.tag_data.begin() + static_cast<std::ptrdiff_t>(k));
    file.queued_data_size -= size;
    for (size_t j = k; j < file.tag_data.size(); ++j) {
        TagEntry* entry = find_tag(file, file.tag_data[j]->tag);
        // position + size is where this block stood before the removal. With blocks of 20, 8 and
        // 12 bytes, taking out the second moves the third from 28 to 20. An entry that does not
        // hold the old position is left alone.
        if (entry != nullptr && entry->held == 0 && entry->value == position + size) entry->value = position;
        position += file.tag_data[j]->size;
    }
}

// Inserts in ascending tag order; the directory has room (kit_make_room).
void insert_entry(TiffFile& file, std::unique_ptr<TagEntry> entry) {
    auto at = file.directory.begin();
    while (at != file.directory.end() && (*at)->tag <= entry->tag) ++at;
    file.directory.insert(at, std::move(entry));
    file.entry_count = static_cast<uint16_t>(file.directory.size());
}

// trunc(v) x d as a 32-bit numerator; negative and NaN give 0, values too
// large for 32 bits the largest multiple of d that fits.
uint32_t resolution_numerator(double v, uint32_t d) {
    // Written as a negated test because a comparison with NaN is false, so NaN ends here too.
    if (!(v > 0.0)) return 0;
    double whole = std::trunc(v);
    uint32_t limit = UINT32_MAX / d;
    // The test comes before the cast, which is undefined for a double beyond 32 bits. With d 10000
    // the limit is 429496, so the result tops out at 4294960000; 72.9 gives 720000.
    if (whole >= static_cast<double>(limit)) return limit * d;
    return static_cast<uint32_t>(whole) * d;
}

}  // namespace

int16_t write_detail::store_tag(TiffFile& file, uint16_t tag, uint16_t type, uint32_t count,
                                const void* data) {
    if (!writable(file)) return -1;

    TagEntry* entry = find_tag(file, tag);
    std::unique_ptr<TagEntry> fresh;
    if (entry == nullptr) {
        // Room for the entry is made first, so that nothing is queued for
        // an entry that could then not be put in.
        if (file.directory.size() >= static_cast<size_t>(INT16_MAX) || !(fresh = kit_new<TagEntry>()) ||
            !kit_make_room(file.directory)) {
            kit_report(MSG_NO_MEMORY_IFD);
            return fail_status();
        }
        entry = fresh.get();
    }
    entry->tag = tag;
    entry->type = type;
    entry->count = count;
    entry->value = 0;

    uint32_t type_size = field_type_size(type);
    if (type_size == 0 || type == TYPE_SSHORT || type == TYPE_SLONG) {
        kit_report(MSG_BAD_TYPE);
        kit_reportf(DETAIL_SET_TYPE, static_cast<unsigned>(tag), static_cast<unsigned>(type));
        return fail_status();
    }

    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Text always ends in a 0 byte in the file, held or not.
    uint32_t final_count = count;
    if (type == TYPE_ASCII && count != 0 && bytes != nullptr && bytes[count - 1] != 0 &&
        !checked_add(count, 1u, &final_count)) {
        kit_report(MSG_NO_MEMORY_TAG_DATA);
        return fail_status();
    }
    uint32_t size = 0;
    bool size_fits = checked_mul(final_count, type_size, &size);
    entry->held = (size_fits && size <= 4) ? 1 : 0;

    if (entry->held || tag == TAG_COLOR_MAP) {
        // The colour map's values are the colour arrays, written with the directory.
        if (bytes != nullptr && tag != TAG_COLOR_MAP) entry->value = held_value(file, type, count, bytes);
        entry->count = final_count;
        if (!fresh) withdraw_block(file, tag);
    } else {
        std::unique_ptr<TagData> node;
        std::unique_ptr<uint8_t[]> block;
        if (size_fits && size <= TAG_BLOCK_LIMIT) {
            node = kit_new<TagData>();
            if (node) block = kit_alloc_array<uint8_t>(size);
        }
        // The queued data, less a block withdrawn below, must still fit 32 bits.
        uint32_t withdrawn = 0;
        if (!fresh)
            for (const auto& queued : file.tag_data)
                if (queued->tag == tag) withdrawn = queued->size;
        uint32_t total = 0;
        if (!block || !checked_add(file.queued_data_size - withdrawn, size, &total)) {
            kit_report(MSG_NO_MEMORY_TAG_DATA);
            return fail_status();
        }
        if (!kit_make_room(file.tag_data)) {
            kit_report(MSG_NO_MEMORY_TAG_DATA);
            return fail_status();
        }
        if (bytes != nullptr) std::memcpy(block.get(), bytes, static_cast<size_t>(count) * type_size);
        if (!fresh) withdraw_block(file, tag);
        entry->value = file.queued_data_size;
        entry->count = final_count;
        file.queued_data_size += size;
        node->tag = tag;
        node->count = final_count;
        node->type = type;
        node->size = size;
        node->block = std::move(block);
        file.tag_data.push_back(std::move(node));
    }

    if (fresh) insert_entry(file, std::move(fresh));
    return 0;
}

int16_t write_detail::prepare_tags(TiffFile& file) {
    if (!writable(file)) return -1;

    if (file.compression == COMPRESSION_NONE_0) file.compression = COMPRESSION_NONE;
    if (file.bits_per_sample == 0) file.bits_per_sample = 1;
    if (file.planar_configuration == 0) file.planar_configuration = 1;
    if (file.rows_per_strip == 0) file.rows_per_strip = file.image_length;
    if (file.samples_per_pixel == 0) file.samples_per_pixel = 1;

    // An image of no rows has no strips (and no division by zero).
    uint32_t rows = file.rows_per_strip;
    uint32_t strips = rows == 0 ? 0 : file.image_length / rows + (file.image_length % rows != 0 ? 1 : 0);
    file.strips_per_image = trunc16(strips);
    file.strips->single_strip = strips == 1 ? 1 : 0;

    uint32_t width = file.image_width;
    uint32_t row_bytes = 0;
    switch (file.bits_per_sample) {
        case 1:
            row_bytes = (width + 7) / 8;
            break;
        case 2:
            row_bytes = (width + 3) / 4;
            break;
        case 4:
            row_bytes = (width + 1) / 2;
            break;
        case 8:
            row_bytes = width;
            break;
        case 16:
            row_bytes = 2 * width;
            break;
        default:
            kit_report(MSG_BAD_BIT_COUNT);
            return -1;
    }
    uint32_t byte_count = 0;
    if (!checked_mul(static_cast<uint32_t>(file.samples_per_pixel), static_cast<uint32_t>(file.image_length),
                     &byte_count) ||
        !checked_mul(byte_count, row_bytes, &byte_count)) {
        kit_report(MSG_INTERNAL);
        return -1;
    }
    file.strip_byte_count = byte_count;

    auto set_short = [&](uint16_t tag, uint16_t v) { store_tag(file, tag, TYPE_SHORT, 1, &v); };
    auto set_long = [&](uint16_t tag, uint32_t v) { store_tag(file, tag, TYPE_LONG, 1, &v); };
    set_long(TAG_NEW_SUBFILE_TYPE, file.new_subfile_type);
    set_short(TAG_IMAGE_WIDTH, file.image_width);
    set_short(TAG_IMAGE_LENGTH, file.image_length);
    if (auto bits = kit_alloc_array<uint16_t>(file.samples_per_pixel)) {
        for (uint32_t i = 0; i < file.samples_per_pixel; ++i) bits[i] = file.bits_per_sample;
        store_tag(file, TAG_BITS_PER_SAMPLE, TYPE_SHORT, file.samples_per_pixel, bits.get());
    } else {
        kit_report(MSG_NO_MEMORY_TAG_DATA);
        set_kit_status(-1);
    }
    set_short(TAG_COMPRESSION, file.compression);
    set_short(TAG_FILL_ORDER, file.fill_order);
    set_short(TAG_PHOTOMETRIC, file.photometric);
    set_long(TAG_STRIP_BYTE_COUNTS, file.strip_byte_count);
    set_short(TAG_PLANAR_CONFIGURATION, file.planar_configuration);
    set_short(TAG_SAMPLES_PER_PIXEL, file.samples_per_pixel);
    set_long(TAG_ROWS_PER_STRIP, file.rows_per_strip);

    if (file.x_resolution == 0.0 && file.y_resolution == 0.0) store_resolution(file, 1.0, 1.0, 1);
    store_colour_map(file);
    return kit_status() == -1 ? -1 : file.entry_count;
}

int16_t write_detail::store_text(TiffFile& file, uint16_t tag, const char* text) {
    if (!writable(file) || text == nullptr) return -1;
    prepare_tags(file);
    store_tag(file, tag, TYPE_ASCII, static_cast<uint32_t>(std::strlen(text)), text);
    return kit_status() == -1 ? -1 : 0;
}

int16_t write_detail::store_datetime(TiffFile& file, const char* text) {
    char now[64];
    if (text == nullptr) {
        std::time_t t = std::time(nullptr);
        std::tm local{};
        localtime_r(&t, &local);
        std::snprintf(now, sizeof now, "%4d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        text = now;
    }
    return store_text(file, TAG_DATE_TIME, text);
}

int16_t write_detail::store_resolution(TiffFile& file, double x, double y, uint16_t unit) {
    if (!writable(file)) return -1;
    file.x_resolution = x;
    file.y_resolution = y;
    prepare_tags(file);
    store_tag(file, TAG_RESOLUTION_UNIT, TYPE_SHORT, 1, &unit);
    uint32_t d = file.byte_order == ORDER_MM ? RESOLUTION_DENOMINATOR_MM : 1;
    const uint32_t xr[2] = {resolution_numerator(x, d), d};
    const uint32_t yr[2] = {resolution_numerator(y, d), d};
    store_tag(file, TAG_X_RESOLUTION, TYPE_RATIONAL, 1, xr);
    store_tag(file, TAG_Y_RESOLUTION, TYPE_RATIONAL, 1, yr);
    return kit_status() == -1 ? -1 : 0;
}

int16_t write_detail::store_colour_map(TiffFile& file) {
    if (!writable(file)) return -1;
    if (file.photometric != PHOTOMETRIC_PALETTE) {
        // An image that is no longer a palette image drops its colour map,
        // which would otherwise point past the end of the file.
        for (auto at = file.directory.begin(); at != file.directory.end(); ++at) {
            if ((*at)->tag == TAG_COLOR_MAP) {
                file.directory.erase(at);
                file.entry_count = static_cast<uint16_t>(file.directory.size());
                break;
            }
        }
        return 0;
    }
    if (file.bits_per_sample == 0 || file.bits_per_sample > 8 || file.samples_per_pixel != 1) {
        kit_report(MSG_BAD_CLUT);
        return -1;
    }
    uint32_t n = 1u << file.bits_per_sample;
    const TagEntry* map = find_tag(file, TAG_COLOR_MAP);
    if (map != nullptr && map->count / 3 == n && map->type == TYPE_SHORT && file.red && file.lut_length == n)
        return 0;

    file.red.reset();
    file.green.reset();
    file.blue.reset();
    file.lut_length = 0;
    file.red = kit_alloc_array<uint16_t>(n);
    file.green = kit_alloc_array<uint16_t>(n);
    file.blue = kit_alloc_array<uint16_t>(n);
    if (!file.red || !file.green || !file.blue) {
        file.red.reset();
        file.green.reset();
        file.blue.reset();
        kit_report(MSG_NO_MEMORY_CLUT);
        return -1;
    }
    file.lut_length = n;
    store_tag(file, TAG_COLOR_MAP, TYPE_SHORT, 3 * n, nullptr);
    return kit_status() == -1 ? -1 : 0;
}
