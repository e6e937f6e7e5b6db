// The strip layer: row sizes, the strip table, the strip buffers and the
// rows handed out of them.
//
// Three reading modes, fixed per image by setup_strip_buffers:
//   direct          one uncompressed strip; fetch_row reads chunks of whole
//                   rows straight from the file and copies each row into a
//                   one-row strip image;
//   memory          the decoded strip (at most ALLOC_LIMIT bytes) lives in
//                   the strip image; rows are handed out in place;
//   temporary file  the decoded strip goes to a temporary file, which
//                   fetch_row reads back a chunk of rows at a time.
// No buffer of the layer exceeds ALLOC_LIMIT bytes.
//
// The temporary file is created exclusively under a unique name beginning
// "STRIPIMG." (mkostemp), kept open for the whole image, rewound for each
// strip (and read back only as far as that strip wrote, as if truncated),
// and removed by release_strip_buffers, after a failed set-up, and by
// remove_temporary_strip_file_on_signal.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "kit/alloc.hpp"
#include "kit/console.hpp"
#include "kit/file_io.hpp"
#include "kit/fill_order.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"
#include "kit/strip_internal.hpp"
#include "kit/tiff.hpp"

namespace {

constexpr char TEMP_NAME[] = "STRIPIMG.XXXXXX";  // mkostemp fills in the X's
constexpr size_t TEMP_PATH_SIZE = sizeof(StripLayer::temp_path);  // 255 bytes and the 0

// A copy of the temporary path for the signal handler: set only once the
// text is complete, cleared before the file is removed.
char signal_path[TEMP_PATH_SIZE];
volatile std::sig_atomic_t signal_path_set = 0;

uint32_t ceil_div(uint32_t a, uint32_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Sizes the file claims are multiplied with saturation: a product that does
// not fit stays at the largest 32-bit count rather than wrapping to a small one.
uint32_t saturating_mul(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    return checked_mul(a, b, &product) ? product : UINT32_MAX;
}

// Samples wider than a byte: a row is a bit stream of SamplesPerPixel x
// BitsPerSample bits a pixel, ending on a byte boundary.
bool wide_samples(const TiffFile& file) { return file.bits_per_sample > 8; }

void set_bit_stream_row(TiffFile& file) {
    StripState& st = *file.strips;
    const uint64_t pixel_bits = uint64_t{file.samples_per_pixel} * file.bits_per_sample;
    const uint64_t row_bits = pixel_bits * file.image_width;
    st.bytes_per_pixel = static_cast<uint32_t>(std::min<uint64_t>((pixel_bits + 7) / 8, UINT32_MAX));
    st.bytes_per_row = static_cast<uint32_t>(std::min<uint64_t>((row_bits + 7) / 8, UINT32_MAX));
}

// YCbCr rows: without subsampling three bytes a pixel; subsampled h x v, a
// decoded row is a row of blocks of h x v luma samples and then Cb and Cr,
// serving v image rows.
int16_t set_ycbcr_rows(TiffFile& file) {
    StripState& st = *file.strips;
    uint16_t h = 0, v = 0;
    if (!ycbcr_subsampling(file, &h, &v)) return -1;
    const uint32_t block = uint32_t{h} * v + 2;
    st.bytes_per_pixel = h * v == 1 ? 3 : 1;
    st.bytes_per_row = ((uint32_t{file.image_width} + h - 1) / h) * block;
    st.row_group = v;
    return 0;
}

// Builds the class's look-up arrays and sets the row sizes. -1 for a class
// without a strip layout or when a builder fails (it has reported why).
int16_t set_row_sizes(TiffFile& file) {
    StripState& st = *file.strips;
    const uint32_t w = file.image_width;
    const uint32_t spp = file.samples_per_pixel;
    int16_t built = 0;
    switch (file.image_class) {
        case CLASS_B:
            built = build_bilevel_arrays(file);
            st.bytes_per_pixel = 1;
            st.bytes_per_row = ceil_div(w, 8);
            break;
        case CLASS_G2:
        case CLASS_P2:
            built = build_map_arrays(file, 2, 2, 2);
            st.bytes_per_pixel = 1;
            st.bytes_per_row = ceil_div(w, 4);
            break;
        case CLASS_G4:
        case CLASS_P4:
            built = build_map_arrays(file, 4, 4, 4);
            st.bytes_per_pixel = 1;
            st.bytes_per_row = ceil_div(w, 2);
            break;
        case CLASS_G8:
            if (wide_samples(file)) {
                // Reduced to 8 bits, then looked up as 8-bit grey.
                built = build_grey_ramp(file, 8);
                set_bit_stream_row(file);
                break;
            }
            [[fallthrough]];
        case CLASS_P8:
            built = build_map_arrays(file, 8, 8, 8);
            st.bytes_per_pixel = spp;
            st.bytes_per_row = w * spp;
            break;
        case CLASS_R:
            if (wide_samples(file)) {
                set_bit_stream_row(file);
                break;
            }
            // The product of samples and bits is a 16-bit count.
            st.bytes_per_pixel = ceil_div(trunc16(spp * file.bits_per_sample), 8);
            st.bytes_per_row = w * st.bytes_per_pixel;
            // 4-bit samples are a stream of nibbles: with three a pixel, two
            // pixels share three bytes.
            if (file.bits_per_sample == 4) {
                const uint64_t nibbles = uint64_t{w} * spp;
                st.bytes_per_row = static_cast<uint32_t>(std::min<uint64_t>((nibbles + 1) / 2, UINT32_MAX));
            }
            break;
        case CLASS_P1:
            built = build_map_arrays(file, 1, 1, 1);
            st.bytes_per_pixel = 1;
            st.bytes_per_row = ceil_div(w, 8);
            break;
        case CLASS_TOWNS16:
            built = build_towns16_arrays(file);
            st.bytes_per_pixel = 1;
            st.bytes_per_row = ceil_div(w, 2);
            break;
        case CLASS_TOWNS256:
            built = build_towns256_arrays(file);
            st.bytes_per_pixel = 1;
            st.bytes_per_row = w;
            break;
        case CLASS_TOWNS32K:
            st.bytes_per_pixel = 2;
            st.bytes_per_row = 2 * w;
            break;
        case CLASS_S:
            built = build_ink_table(file);
            st.bytes_per_pixel = spp;
            st.bytes_per_row = w * spp;
            break;
        case CLASS_Y:
            return set_ycbcr_rows(file);
        case CLASS_CIELAB:
            set_bit_stream_row(file);
            break;
        default:
            return -1;
    }
    return built == -1 ? -1 : 0;
}

}  // namespace

// Replaces the strip table by a zero-filled one of n entries.
bool replace_strip_table(StripState& st, uint32_t n) {
    std::unique_ptr<StripEntry[]> table = kit_alloc_array<StripEntry>(n);
    if (!table) return false;
    st.strip_table = std::move(table);
    st.strip_table_length = n;
    return true;
}

// Seeks to an array of count values and reads them, SHORT zero-extended or
// 32-bit, into the offsets (plus the base offset) or the byte counts of the
// table. Values beyond the table are not stored. As with read_u16/read_u32,
// a value the file does not hold in full has all bits set and sets
// kit_status to -1.
bool read_strip_values(TiffFile& file, const TagEntry& entry, bool offsets) {
    StripState& st = *file.strips;
    const uint32_t position = entry.value;
    const off_t reached = lseek(file.fd, static_cast<off_t>(position), SEEK_SET);
    if (reached < static_cast<off_t>(position)) return false;
    const uint32_t count = trunc16(entry.count);
    const uint32_t base = static_cast<uint32_t>(file.base_offset);
    const uint32_t size = entry.type == TYPE_SHORT ? 2 : 4;
    file_io::read_value_array(file.fd, file.byte_order, size, count, [&](uint64_t i, uint32_t v, bool whole) {
        if (!whole) set_kit_status(-1);
        if (i >= st.strip_table_length) return;
        if (offsets) {
            uint32_t absolute = 0;
            st.strip_table[i].offset = checked_add(v, base, &absolute) ? absolute : UINT32_MAX;
        } else {
            st.strip_table[i].byte_count = v;
        }
    });
    return true;
}

namespace {

bool writable_directory(const char* dir) {
    struct stat info {};
    return dir != nullptr && dir[0] != '\0' && stat(dir, &info) == 0 && S_ISDIR(info.st_mode) &&
           access(dir, W_OK | X_OK) == 0;
}

// Chooses the temporary directory, the first writable directory among
// TIFF_TEMP, TMP, TMPDIR and /tmp, else the current directory, and forms
// the path template. False when the path does not fit in the 256-byte text.
bool form_temp_path(StripLayer& layer) {
    const char* dir = "";  // the current directory
    const char* const candidates[] = {std::getenv("TIFF_TEMP"), std::getenv("TMP"), std::getenv("TMPDIR"), "/tmp"};
    for (const char* candidate : candidates) {
        if (writable_directory(candidate)) {
            dir = candidate;
            break;
        }
    }
    const size_t dir_length = std::strlen(dir);
    const bool add_slash = dir_length > 0 && dir[dir_length - 1] != '/';
    const size_t length = dir_length + (add_slash ? 1 : 0) + sizeof(TEMP_NAME) - 1;
    snprintf(layer.temp_dir, sizeof layer.temp_dir, "%s", dir_length > 0 ? dir : ".");
    if (length >= TEMP_PATH_SIZE) {
        layer.temp_errno = ENAMETOOLONG;
        return false;
    }
    char* p = layer.temp_path;
    std::memcpy(p, dir, dir_length);
    p += dir_length;
    if (add_slash) *p++ = '/';
    std::memcpy(p, TEMP_NAME, sizeof(TEMP_NAME));
    return true;
}

// writev until every piece is written, going on after a short write from
// where it stopped; *written gets the bytes actually written.
bool writev_fully(int fd, iovec* pieces, uint32_t count, uint64_t* written) {
    while (count > 0) {
        const ssize_t w = writev(fd, pieces, static_cast<int>(count));
        if (w == 0) errno = ENOSPC;
        if (w <= 0) return false;
        *written += static_cast<uint64_t>(w);
        size_t done = static_cast<size_t>(w);
        while (count > 0 && done >= pieces->iov_len) {
            done -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + done;
            pieces->iov_len -= done;
        }
    }
    return true;
}

// Writes `rows` copies of the row of n bytes at `row`, PROBE_ROWS_PER_CALL
// to a call (each piece of the call points at the same row), going on
// after a short write from where it stopped.
constexpr uint32_t PROBE_ROWS_PER_CALL = 16;
bool write_zero_rows(int fd, const uint8_t* row, size_t n, uint32_t rows) {
    iovec pieces[PROBE_ROWS_PER_CALL];
    uint64_t left = uint64_t{rows} * n;
    size_t row_done = 0;  // bytes of the first row of the next call already written
    while (left > 0) {
        uint32_t count = 0;
        uint64_t asked = 0;
        for (; count < PROBE_ROWS_PER_CALL && asked < left; ++count) {
            const size_t skip = count == 0 ? row_done : 0;
            const size_t take = static_cast<size_t>(std::min<uint64_t>(n - skip, left - asked));
            pieces[count].iov_base = const_cast<uint8_t*>(row + skip);
            pieces[count].iov_len = take;
            asked += take;
        }
        const ssize_t w = writev(fd, pieces, static_cast<int>(count));
        if (w <= 0) return false;
        left -= static_cast<uint64_t>(w);
        row_done = static_cast<size_t>((row_done + static_cast<uint64_t>(w)) % n);
    }
    return true;
}

void remove_temp_file(StripLayer& layer) {
    signal_path_set = 0;
    if (layer.temp_fd >= 0) {
        close(layer.temp_fd);
        layer.temp_fd = -1;
        if (layer.temp_path[0] != '\0') unlink(layer.temp_path);
    }
    layer.temp_open = false;
    layer.temp_written = 0;
    layer.temp_read = 0;
    layer.temp_path[0] = '\0';
}

// Creates the temporary file and writes one decoded strip's worth of zero
// rows to it, to know that the disk holds a strip; then empties it. (The
// file is emptied as for every strip, by rewinding it and forgetting what it
// holds: the blocks the probe took are then there for the first strip.)
bool create_and_probe_temp_file(StripLayer& layer, const TiffFile& file) {
    if (!form_temp_path(layer)) return false;
    layer.temp_fd = mkostemp(layer.temp_path, O_CLOEXEC);
    if (layer.temp_fd < 0) {
        layer.temp_errno = errno;
        layer.temp_path[0] = '\0';
        return false;
    }
    std::memcpy(signal_path, layer.temp_path, TEMP_PATH_SIZE);
    signal_path_set = 1;

    const StripState& st = *file.strips;
    if (!write_zero_rows(layer.temp_fd, layer.one_row.get(), st.bytes_per_row, decoded_rows_per_strip(file))) {
        layer.temp_errno = errno;
        remove_temp_file(layer);
        return false;
    }
    if (lseek(layer.temp_fd, 0, SEEK_SET) != 0) {
        layer.temp_errno = errno;
        remove_temp_file(layer);
        return false;
    }
    layer.temp_written = 0;
    layer.temp_read = 0;
    return true;
}

}  // namespace

int16_t setup_strips(TiffFile& file) {
    StripLayer& layer = strip_layer();
    StripState& st = *file.strips;
    const bool writing = opened_for_writing(file);

    st.row_group = 1;
    if (!replace_strip_table(st, 1)) {
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    }

    if (writing && file.image_class == CLASS_UNKNOWN && classify_image(file, 1) == -1) return -1;
    if (set_row_sizes(file) == -1) return -1;

    // An image without rows or columns, or a strip without rows, has no
    // layout to read: every later division and size depends on them.
    if (file.image_width == 0 || file.image_length == 0 || file.rows_per_strip == 0 ||
        st.bytes_per_row == 0) {
        kit_report(MSG_FILE_STRUCTURE);
        return -1;
    }

    if (file.rows_per_strip / file.image_length >= 2) file.rows_per_strip = file.image_length;
    layer.loading = &file;

    if (writing && !replace_strip_table(st, uint32_t{file.strips_per_image} + 1)) {
        kit_report(MSG_TOO_MANY_STRIPS);
        return -1;
    }

    // Tiles, or separate planes of several samples: rows are put together
    // from several decoded units, never read directly.
    const bool units = !writing && tile_layout_wanted(file);
    st.layout = TileLayout{};
    if (units) st.single_strip = 0;

    uint32_t largest = 0;
    if (units && is_tiled(file)) {
        if (setup_tile_table(file, largest) == -1) return -1;
    } else if (st.single_strip) {
        layer.rows_per_chunk = static_cast<uint16_t>(CHUNK_SIZE / st.bytes_per_row);
        if (layer.rows_per_chunk == 0) layer.rows_per_chunk = 1;
        largest = st.bytes_per_row * layer.rows_per_chunk;
    } else {
        // Byte count defaults for the handle's single byte count.
        if (file.strip_byte_count == 0 && find_tag(file, TAG_STRIP_BYTE_COUNTS) == nullptr) {
            file.strip_byte_count = st.bytes_per_row;
            if (file.compression > 1)
                file.strip_byte_count = saturating_mul(file.strip_byte_count, decoded_rows_per_strip(file));
        }
        if (file.strip_byte_count != 0 && file.strip_byte_count < st.bytes_per_row) {
            file.strip_byte_count = saturating_mul(saturating_mul(file.image_width, file.image_length),
                                                   st.bytes_per_pixel);
        }

        const TagEntry* offsets = find_tag(file, TAG_STRIP_OFFSETS);
        uint32_t located = 1;  // strips whose position the file gives
        if (offsets == nullptr) {
            st.strip_table[0].offset = file.strip_offset;
            st.strip_table[0].byte_count = file.strip_byte_count;
            largest = file.strip_byte_count;
        } else {
            located = trunc16(offsets->count);
            if (!replace_strip_table(st, located + 1)) {
                kit_report(MSG_TOO_MANY_STRIPS);
                return -1;
            }
            if (!read_strip_values(file, *offsets, true)) {
                kit_report(MSG_FILE_STRUCTURE);
                return -1;
            }
        }
        // Rows of strips beyond those the file locates cannot be read.
        if (!writing && file.strips_per_image > located) {
            kit_report(MSG_FILE_STRUCTURE);
            return -1;
        }

        if (offsets != nullptr) {
            const uint32_t last = file.strips_per_image == 0 ? 0 : file.strips_per_image - 1u;
            if (file.strip_byte_count != 0) {
                const uint32_t c = file.strip_byte_count;
                const uint32_t full = saturating_mul(decoded_rows_per_strip(file), c);
                for (uint32_t i = 0; i < file.strips_per_image && i < st.strip_table_length; ++i)
                    st.strip_table[i].byte_count = full;
                const uint32_t r = file.image_length % file.rows_per_strip;
                if (r != 0 && file.strips_per_image > 0 && last < st.strip_table_length)
                    st.strip_table[last].byte_count = saturating_mul(c, ceil_div(r, st.row_group));
                largest = full;
            } else {
                const TagEntry* counts = find_tag(file, TAG_STRIP_BYTE_COUNTS);
                if (counts == nullptr || !read_strip_values(file, *counts, false)) {
                    kit_report(MSG_FILE_STRUCTURE);
                    return -1;
                }
                const uint32_t n = std::min<uint32_t>(trunc16(counts->count), st.strip_table_length);
                for (uint32_t i = 0; i < n; ++i) largest = std::max(largest, st.strip_table[i].byte_count);
            }
        }
    }

    if (!st.layout.active && (strip_listing() != 0 || kit_trace() != 0)) {
        for (uint32_t i = 0; i < file.strips_per_image; ++i) {
            const StripEntry entry = i < st.strip_table_length ? st.strip_table[i] : StripEntry{};
            console_print(stdout, " Strip %3d : offset %8lX size %8ld Byte\n", static_cast<int>(i),
                          static_cast<unsigned long>(entry.offset), static_cast<long>(entry.byte_count));
        }
        console_print(stdout, " Max Size  : %lu Byte\n", static_cast<unsigned long>(largest));
    }
    if (units && !st.layout.active && plan_plane_strips(file, largest) == -1) return -1;

    // A decoded row must fit in one buffer of the layer.
    if (st.bytes_per_row > ALLOC_LIMIT) {
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    }

    uint32_t input_size = largest;
    layer.chunked_input = false;
    if (!st.single_strip && (largest >= 0x10000 || (largest & 0xFC00u) > CHUNK_SIZE)) {
        input_size = CHUNK_SIZE;
        layer.chunked_input = true;
    }
    st.input_buffer = kit_alloc_array<uint8_t>(input_size);
    if (!st.input_buffer) {
        st.input_buffer_size = 0;
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    }
    st.input_buffer_size = input_size;

    if ((file.open_flags & OPEN_DIR_FIRST) != 0) {
        if (DirectoryWriter writer = directory_writer(); writer != nullptr && writer(file) == -1) return -1;
    }
    return 0;
}

uint8_t* setup_strip_buffers(TiffFile& file) {
    StripLayer& layer = strip_layer();
    StripState& st = *file.strips;

    layer.one_row.reset();
    layer.setup_error = false;
    layer.group_row = nullptr;
    layer.row_phase = 0;
    layer.temp_errno = 0;
    remove_temp_file(layer);
    release_tile_buffers();
    layer.strip_image = nullptr;
    layer.strip_image_size = 0;
    layer.predictor_row.reset();
    layer.predictor_row_size = 0;
    const bool units = st.layout.active;
    if (file.row_predictor == 3) {
        // The predictor is undone per tile row, which may be the longer.
        const uint32_t size = std::max(st.bytes_per_row, units ? st.layout.unit_row_bytes : 0u);
        layer.predictor_row = kit_alloc_array<uint8_t>(size);
        layer.predictor_row_size = layer.predictor_row ? size : 0;
        if (!layer.predictor_row) layer.setup_error = true;  // reported by the next load_strip
    }

    uint64_t needed = units ? st.layout.band_size
                      : st.single_strip ? st.bytes_per_row
                                        : uint64_t{st.bytes_per_row} * uint64_t{decoded_rows_per_strip(file)};
    if (strip_listing() != 0) {
        console_print(stdout, "Need strip memory %lu AllocLimit %lu\n", static_cast<unsigned long>(needed),
                      static_cast<unsigned long>(ALLOC_LIMIT));
    }

    if (needed <= ALLOC_LIMIT && units) {
        if (uint8_t* row = setup_tile_memory(file)) return row;
    } else if (needed <= ALLOC_LIMIT) {
        std::unique_ptr<uint8_t[]> image = kit_alloc_array<uint8_t>(static_cast<size_t>(needed));
        if (image) {
            layer.strip_image = image.release();
            layer.strip_image_size = static_cast<uint32_t>(needed);
            return layer.strip_image;
        }
        // Direct mode has no temporary file to fall back on: its rows are
        // copied into the strip image.
        if (st.single_strip) {
            layer.setup_error = true;
            return nullptr;
        }
    }

    // Temporary-file mode. A failure here is reported by the next load_strip.
    layer.one_row = kit_alloc_array<uint8_t>(st.bytes_per_row);
    if (!layer.one_row) layer.setup_error = true;
    if (units && setup_tile_read_back(file) == -1) layer.setup_error = true;

    st.output_buffer = kit_alloc_array<uint8_t>(CHUNK_SIZE);
    if (st.output_buffer) {
        // The blocks after it, for fewer and larger writes; without them the
        // output buffer is written on its own each time it is full.
        layer.more_blocks = kit_alloc_array<uint8_t>((OUTPUT_BLOCKS - 1) * CHUNK_SIZE);
    } else {
        layer.setup_error = true;
    }

    if (!layer.setup_error && !create_and_probe_temp_file(layer, file)) layer.setup_error = true;
    return nullptr;
}

uint8_t* alloc_rgb_row(TiffFile& file) {
    const uint32_t size = uint32_t{file.image_width} * 3;
    if (size > ALLOC_LIMIT) return nullptr;
    return kit_alloc_array<uint8_t>(size).release();
}

void free_rgb_row(uint8_t* row) { delete[] row; }

namespace {

const uint8_t* fetch_decoded_row(TiffFile& file, uint16_t j, uint8_t* strip_image);

}  // namespace

uint32_t decoded_rows_per_strip(const TiffFile& file) {
    const uint32_t group = file.strips && file.strips->row_group > 1 ? file.strips->row_group : 1;
    return ceil_div(file.rows_per_strip, group);
}

uint16_t fetched_row_phase() { return strip_layer().row_phase; }

// Rows of a strip are asked for in order; where several image rows share a
// decoded row, the first of them fetches it and the others get it again.
const uint8_t* fetch_row(TiffFile& file, uint16_t j, uint8_t* strip_image) {
    StripLayer& layer = strip_layer();
    const uint16_t group = file.strips->row_group;
    if (group <= 1 || opened_for_writing(file)) {
        layer.row_phase = 0;
        return fetch_decoded_row(file, j, strip_image);
    }
    layer.row_phase = j % group;
    if (layer.row_phase == 0 || layer.group_row == nullptr)
        layer.group_row = fetch_decoded_row(file, static_cast<uint16_t>(j / group), strip_image);
    return layer.group_row;
}

namespace {

const uint8_t* fetch_decoded_row(TiffFile& file, uint16_t j, uint8_t* strip_image) {
    StripLayer& layer = strip_layer();
    StripState& st = *file.strips;
    const uint32_t row_bytes = st.bytes_per_row;
    const bool direct = st.single_strip != 0;

    if (opened_for_writing(file)) return direct ? strip_image : nullptr;
    if (st.layout.active) return fetch_tile_row(file, j, strip_image);

    if (!direct && strip_image != nullptr) {
        // Memory mode: the row in place, if the strip image holds it.
        const uint64_t end = (uint64_t{j} + 1) * row_bytes;
        const uint64_t size = strip_image == layer.strip_image ? layer.strip_image_size
                                                               : uint64_t{row_bytes} * decoded_rows_per_strip(file);
        if (end > size) return nullptr;
        return strip_image + uint64_t{j} * row_bytes;
    }

    uint8_t* chunk = nullptr;
    uint8_t* row = nullptr;
    uint32_t chunk_size = 0;
    if (direct) {
        if (strip_image == nullptr || !st.input_buffer) return nullptr;
        chunk = st.input_buffer.get();
        chunk_size = st.input_buffer_size;
        row = strip_image;
    } else {
        if (!layer.one_row) return nullptr;
        if (j == 0) {
            uint16_t rows = static_cast<uint16_t>(CHUNK_SIZE / row_bytes);
            layer.rows_per_chunk = rows == 0 ? 1 : rows;
            layer.read_back.reset();
            layer.read_back_size = 0;
            layer.read_back = kit_alloc_array<uint8_t>(uint32_t{layer.rows_per_chunk} * row_bytes);
            if (!layer.read_back) return nullptr;
            layer.read_back_size = uint32_t{layer.rows_per_chunk} * row_bytes;
            temp_file_close();
            if (temp_file_open_read() == -1) return nullptr;
            layer.refill = true;
        }
        if (!layer.read_back) return nullptr;
        chunk = layer.read_back.get();
        chunk_size = layer.read_back_size;
        row = layer.one_row.get();
        // With one row a chunk, the row handed out is always a copy of the
        // read-back buffer: the bytes just read, and after a short read the
        // buffer's older bytes, which are the previous row of the strip (or
        // zeros at its first row, the buffer being new). So the row is read
        // straight into the one-row buffer and the read-back buffer is left
        // unused.
        if (layer.rows_per_chunk == 1 && chunk_size >= row_bytes) {
            const uint64_t left = layer.temp_written - std::min(layer.temp_read, layer.temp_written);
            const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(row_bytes, left));
            const int64_t got = want == 0 ? 0 : file_io::read_fully(layer.temp_fd, row, want);
            if (got < 0) return nullptr;
            layer.temp_read += static_cast<uint64_t>(got);
            if (j == 0 && got < row_bytes) std::memset(row + got, 0, row_bytes - static_cast<size_t>(got));
            layer.chunk_row = 0;
            layer.refill = true;
            undo_row_predictor(file, row);
            return row;
        }
    }

    if (layer.refill) {
        uint32_t want = std::min<uint32_t>(uint32_t{layer.rows_per_chunk} * row_bytes, chunk_size);
        const int fd = direct ? file.fd : layer.temp_fd;
        if (!direct) {
            // The temporary file ends where the current strip's bytes end.
            const uint64_t left = layer.temp_written - std::min(layer.temp_read, layer.temp_written);
            if (left < want) want = static_cast<uint32_t>(left);
        }
        // A short read or the end of the file leaves older bytes in the rest
        // of the chunk; only a read error fails.
        const int64_t got = want == 0 ? 0 : file_io::read_fully(fd, chunk, want);
        if (got < 0) return nullptr;
        if (direct && layer.io.reverse_input) reverse_bits(chunk, static_cast<size_t>(got));
        if (!direct) layer.temp_read += static_cast<uint64_t>(got);
        layer.chunk_row = 0;
        layer.refill = false;
    }

    const uint8_t* source = chunk + uint32_t{layer.chunk_row} * row_bytes;
    if (++layer.chunk_row >= layer.rows_per_chunk) layer.refill = true;
    std::memcpy(row, source, row_bytes);
    // A copy of the decoded row: in memory mode load_strip has undone the
    // predictor in the strip image already; direct mode is uncompressed.
    if (!direct) undo_row_predictor(file, row);
    return row;
}

}  // namespace

void release_strip_buffers(uint8_t* strip_image) {
    StripLayer& layer = strip_layer();
    layer.group_row = nullptr;
    layer.row_phase = 0;
    if (strip_image == layer.strip_image) {
        layer.strip_image = nullptr;
        layer.strip_image_size = 0;
    }
    delete[] strip_image;
    layer.one_row.reset();
    layer.read_back.reset();
    layer.read_back_size = 0;
    layer.more_blocks.reset();
    layer.io.out_blocks[1] = layer.io.out_blocks[2] = nullptr;
    layer.io.out_block = 0;
    release_tile_buffers();
    layer.predictor_row.reset();
    layer.predictor_row_size = 0;
    remove_temp_file(layer);
}

void remove_temporary_strip_file_on_signal() {
    if (signal_path_set) {
        signal_path_set = 0;
        unlink(signal_path);
    }
}

int16_t temp_file_open_write() {
    StripLayer& layer = strip_layer();
    layer.temp_open = false;
    if (layer.temp_fd < 0) return -1;
    // Rewinding and forgetting the old contents does what truncating would,
    // without giving the file's blocks back and taking them again per strip.
    if (lseek(layer.temp_fd, 0, SEEK_SET) != 0) return -1;
    layer.temp_written = 0;
    layer.temp_read = 0;
    layer.temp_open = true;
    return 0;
}

int16_t temp_file_seek_write(uint64_t position) {
    StripLayer& layer = strip_layer();
    if (!layer.temp_open || layer.temp_fd < 0) return -1;
    const off_t to = static_cast<off_t>(position);
    if (to < 0 || lseek(layer.temp_fd, to, SEEK_SET) != to) return -1;
    layer.temp_written = position;
    return 0;
}

int16_t temp_file_open_read() {
    StripLayer& layer = strip_layer();
    layer.temp_open = false;
    if (layer.temp_fd < 0) return -1;
    if (lseek(layer.temp_fd, 0, SEEK_SET) != 0) return -1;
    layer.temp_read = 0;
    layer.temp_open = true;
    return 0;
}

int16_t temp_file_write(const uint8_t* bytes, size_t n) {
    StripLayer& layer = strip_layer();
    const bool written =
        layer.temp_open && layer.temp_fd >= 0 && file_io::write_exact(layer.temp_fd, bytes, n, &layer.temp_written);
    return written ? 0 : -1;
}

int64_t temp_file_send(int fd, int64_t& at, uint64_t n) {
    StripLayer& layer = strip_layer();
    if (!layer.temp_open || layer.temp_fd < 0) return -1;
    // One call moves at most this much (a limit of the system call).
    constexpr uint64_t MOST_PER_CALL = 0x7FFFF000;
    uint64_t sent = 0;
    while (sent < n) {
        off_t from = static_cast<off_t>(at);
        const ssize_t w = sendfile(layer.temp_fd, fd, &from, static_cast<size_t>(std::min(n - sent, MOST_PER_CALL)));
        if (w < 0 && sent == 0) return -1;
        if (w <= 0) break;
        at = from;
        sent += static_cast<uint64_t>(w);
        layer.temp_written += static_cast<uint64_t>(w);
    }
    return static_cast<int64_t>(sent);
}

int16_t temp_file_flush(StripIo& io) {
    StripLayer& layer = strip_layer();
    uint8_t* buffer = output_block(io, 0);
    uint8_t* current = output_block(io, io.out_block);
    if (buffer == nullptr || current == nullptr || io.out_cursor == nullptr) return -1;
    iovec pieces[OUTPUT_BLOCKS];
    uint32_t count = 0;
    for (; count < io.out_block; ++count) pieces[count] = iovec{output_block(io, count), CHUNK_SIZE};
    pieces[count++] = iovec{current, static_cast<size_t>(io.out_cursor - current)};
    const bool written =
        layer.temp_open && layer.temp_fd >= 0 && writev_fully(layer.temp_fd, pieces, count, &layer.temp_written);
    io.out_cursor = buffer;
    io.out_block = 0;
    return written ? 0 : -1;
}

void temp_file_close() { strip_layer().temp_open = false; }

uint64_t temp_file_written() { return strip_layer().temp_written; }
