// Old-style JPEG (Compression 6), the first form of JPEG in TIFF, in the two
// ways its files are found:
//
// - JPEGInterchangeFormat (and its length) names one whole JPEG stream of
//   the image: SOI, the tables, the frame, the scans, EOI. The stream is
//   read from the file a chunk at a time and decoded once from its top, its
//   rows handed to the strips in turn; the decoder is kept from one strip
//   to the next, and a strip above the rows already read starts it again.
//   A stream named only up to its scan data (its length ending after SOS)
//   goes on with the bytes of the one strip that holds the whole image.
// - The tables in tags (JPEGProc 1, baseline): JPEGQTables gives for each
//   component the place of its 64 quantisation values (in zigzag order, as
//   a DQT segment holds them), JPEGDCTables and JPEGACTables the places of
//   its Huffman tables (16 counts of codes of 1..16 bits, then the values),
//   and JPEGRestartInterval the restart interval. Every strip holds the
//   entropy-coded data of a scan of its own rows: a header made from the
//   tags (SOI, DQT, DHT, SOF0 of the strip's width and rows, the sampling of
//   YCbCrSubSampling on the first component, DRI, SOS) goes before its bytes.
//
// A YCbCr image is handed out as its stored samples, as libtiff reads it:
// the library's raw data (an iMCU row at a time: 8 rows of blocks, each of
// h x v luma samples of the first component and one sample of each chroma
// component, its sampling that of YCbCrSubSampling) laid out as the rows of
// subsampled YCbCr blocks the colour converter reads, unsmoothed and
// unconverted. RGB is decoded as RGB; grey stays grey. A stream the library
// refuses, one whose input runs out before the strip's rows, and one whose
// frame does not hold the strip's rows end the strip with a message and -1.
// jpeglib.h needs the FILE and size_t of <cstdio> before it.
#include <cstdio>
// (its own block, so that it stays first)
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "kit/alloc.hpp"
#include "kit/codec/codec.hpp"
#include "kit/codec/jpeg_errors.hpp"
#include "kit/codec_state.hpp"
#include "kit/file_io.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"

namespace {

// The JPEG library's working memory for one image, as for new-style JPEG.
constexpr long OJPEG_MEMORY_LIMIT = 64L << 20;
// Bytes of the whole stream read from the file at a time.
constexpr uint32_t STREAM_CHUNK = 16384;
// Components a header of tables in tags is made for: grey or YCbCr (RGB).
constexpr uint32_t TABLE_COMPONENTS = 3;
// The largest header: SOI, three DQT, six DHT of 256 values, SOF0, DRI, SOS.
constexpr uint32_t HEADER_LIMIT = 2 + 3 * 69 + 6 * (5 + 16 + 256) + 19 + 6 + 14;
constexpr uint32_t HUFFMAN_VALUES = 256;

// Rows of luma samples in an iMCU row of raw data at the largest sampling.
constexpr uint32_t RAW_ROWS_LIMIT = 4 * DCTSIZE;

const JOCTET FAKE_EOI[2] = {0xFF, JPEG_EOI};

// The library's source: the header bytes first (none for the whole
// stream), then either the file's bytes [at, end), STREAM_CHUNK at a time,
// or the strip's input source; at the end an EOI marker, which the library
// takes as the end of the data. A strip's scan data has no EOI of its own:
// its end is the stream's, and the entropy decoder says when the rows
// needed more of it.
struct Source {
    jpeg_source_mgr pub;
    StripIo* strip = nullptr;  // null: the whole stream from the file
    // The strip whose stored bytes follow a stream that ends before its
    // scan data (a stream of one strip alone); null: none.
    StripIo* then_strip = nullptr;
    bool strip_given = false;  // the strip's waiting bytes have been handed out
    int fd = -1;
    uint64_t at = 0;
    uint64_t end = 0;
    bool ended = false;
    uint8_t chunk[STREAM_CHUNK];
};

void source_init(j_decompress_ptr) {}
void source_term(j_decompress_ptr) {}

boolean source_fill(j_decompress_ptr cinfo) {
    Source* src = reinterpret_cast<Source*>(cinfo->src);
    if (!src->ended && src->strip == nullptr && src->at < src->end) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(STREAM_CHUNK, src->end - src->at));
        const int64_t got = file_io::read_fully_at(src->fd, src->chunk, want, src->at);
        if (got > 0) {
            src->at += static_cast<uint64_t>(got);
            src->pub.next_input_byte = src->chunk;
            src->pub.bytes_in_buffer = static_cast<size_t>(got);
            return TRUE;
        }
        src->at = src->end;
    }
    // A stream that ends before its scan data goes on with the strip's.
    if (!src->ended && src->strip == nullptr && src->then_strip != nullptr) {
        src->strip = src->then_strip;
        src->strip_given = false;
    }
    if (!src->ended && src->strip != nullptr) {
        StripIo& io = *src->strip;
        if (src->strip_given) {
            io.in_cursor = io.in_end;  // every byte handed out has been taken
            if (io.in_chunked) refill_input_chunk(io);
        }
        src->strip_given = true;
        if (io.in_cursor != io.in_end) {
            src->pub.next_input_byte = io.in_cursor;
            src->pub.bytes_in_buffer = static_cast<size_t>(io.in_end - io.in_cursor);
            return TRUE;
        }
    }
    src->ended = true;
    if (src->strip == nullptr) WARNMS(cinfo, JWRN_JPEG_EOF);
    src->pub.next_input_byte = FAKE_EOI;
    src->pub.bytes_in_buffer = sizeof FAKE_EOI;
    return TRUE;
}

void source_skip(j_decompress_ptr cinfo, long n) {
    Source* src = reinterpret_cast<Source*>(cinfo->src);
    if (n <= 0) return;
    while (static_cast<unsigned long>(n) > src->pub.bytes_in_buffer) {
        n -= static_cast<long>(src->pub.bytes_in_buffer);
        src->pub.bytes_in_buffer = 0;
        source_fill(cinfo);
        if (src->ended) return;  // nothing left to skip into
    }
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= static_cast<size_t>(n);
}

void set_source(jpeg_decompress_struct& cinfo, Source& src, const uint8_t* head, size_t head_size) {
    src.pub.init_source = source_init;
    src.pub.fill_input_buffer = source_fill;
    src.pub.skip_input_data = source_skip;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = source_term;
    src.pub.next_input_byte = head;
    src.pub.bytes_in_buffer = head_size;
    src.strip_given = false;
    src.ended = false;
    src.then_strip = nullptr;
    cinfo.src = &src.pub;
}

enum class OjpegEnd { done, damaged, short_input, shape };

// One iMCU row of raw YCbCr data and the next of its rows of blocks; its
// planes are given by alloc_raw.
struct RawBlocks {
    std::unique_ptr<uint8_t[]> plane[3];  // each at most ALLOC_LIMIT bytes
    JSAMPROW rows[3][RAW_ROWS_LIMIT];
    JSAMPARRAY arrays[3];
    uint32_t h = 1, v = 1;  // YCbCrSubSampling: 1, 2 or 4 each
    uint32_t held = 0;      // rows of blocks of the iMCU row read, 0..8
    uint32_t at = 0;        // the next of them
};

bool alloc_raw(RawBlocks& raw) {
    for (std::unique_ptr<uint8_t[]>& plane : raw.plane) {
        if (!plane) plane = kit_alloc_array<uint8_t>(ALLOC_LIMIT);
        if (!plane) return false;
    }
    return true;
}

// After the decompression starts: the frame's sampling must be the file's
// (h x v on the first component, 1 x 1 on the others), its rows of blocks
// the strip's, and each component's iMCU row fit a bounded buffer (the
// widest: 8191 pixels at 1 x 1, 4095 at 2 x 2). False: the shape is refused.
bool start_raw(jpeg_decompress_struct& cinfo, RawBlocks& raw, uint32_t row_bytes) {
    raw.held = raw.at = 0;
    const uint64_t blocks = (uint64_t{cinfo.image_width} + raw.h - 1) / raw.h;
    if (cinfo.num_components != 3 || blocks * (raw.h * raw.v + 2) != row_bytes) return false;
    for (int c = 0; c < 3; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        const uint32_t want_h = c == 0 ? raw.h : 1, want_v = c == 0 ? raw.v : 1;
        if (static_cast<uint32_t>(comp.h_samp_factor) != want_h ||
            static_cast<uint32_t>(comp.v_samp_factor) != want_v)
            return false;
        // Whole MCUs of blocks, as the library writes them.
        const uint64_t mcu_blocks = (uint64_t{comp.width_in_blocks} + want_h - 1) / want_h * want_h;
        const uint64_t stride = mcu_blocks * DCTSIZE;
        const uint32_t rows = want_v * DCTSIZE;
        if (stride * rows > ALLOC_LIMIT || !raw.plane[c]) return false;
        for (uint32_t r = 0; r < rows; ++r) raw.rows[c][r] = raw.plane[c].get() + r * stride;
        raw.arrays[c] = raw.rows[c];
    }
    return true;
}

// The next row of blocks into row (ceil(width / h) blocks of h x v + 2
// bytes), reading the next iMCU row when the last is used up; false when
// the library gives no more.
bool raw_row(jpeg_decompress_struct& cinfo, RawBlocks& raw, uint8_t* row, uint32_t width) {
    if (raw.at == raw.held) {
        if (jpeg_read_raw_data(&cinfo, raw.arrays, raw.v * DCTSIZE) != raw.v * DCTSIZE) return false;
        raw.held = DCTSIZE;
        raw.at = 0;
    }
    const uint32_t blocks = (width + raw.h - 1) / raw.h;
    const JSAMPROW* luma = raw.rows[0] + raw.at * raw.v;
    const JSAMPROW cb = raw.rows[1][raw.at], cr = raw.rows[2][raw.at];
    for (uint32_t b = 0; b < blocks; ++b) {
        for (uint32_t j = 0; j < raw.v; ++j)
            for (uint32_t i = 0; i < raw.h; ++i) *row++ = luma[j][b * raw.h + i];
        *row++ = cb[b];
        *row++ = cr[b];
    }
    ++raw.at;
    return true;
}

// The decoder of the whole stream, kept in the codec record between strips.
struct StreamDecoder {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    jpeg_progress_mgr progress;
    bool live = false;      // cinfo is made and its decompression started
    uint64_t next_row = 0;  // rows of the frame read so far (rows of blocks of YCbCr)
    Source src;
    RawBlocks raw;
};

void release_stream(void* kept) {
    StreamDecoder* d = static_cast<StreamDecoder*>(kept);
    if (d->live) jpeg_destroy_decompress(&d->cinfo);
    delete d;
}

void end_stream(StreamDecoder& d) {
    if (d.live) jpeg_destroy_decompress(&d.cinfo);
    d.live = false;
}

// The rows of the strip from the whole stream: the decoder started (again,
// when the strip lies above the rows read) and read down to the strip's
// first row, then the strip's rows sent to the output sink.
OjpegEnd stream_rows(StripIo& io, StreamDecoder& d, uint8_t* row, uint32_t row_bytes, char* why) {
    const CodecState& codec = codec_state();
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (setjmp(d.errors.jump)) {
        jpeg_failure_reason(cinfo, d.errors, why);
        end_stream(d);
        return OjpegEnd::damaged;
    }
    // Subsampled YCbCr: rows of blocks, each serving v rows.
    const bool raw = codec.ojpeg_v != 0;
    const uint32_t group = raw ? codec.ojpeg_v : 1;
    if (io.strip != 0 && io.shape.rows_per_strip % group != 0) return OjpegEnd::shape;
    const uint64_t first = uint64_t{io.strip} * (io.shape.rows_per_strip / group);
    if (d.live && d.next_row > first) end_stream(d);
    if (!d.live) {
        create_jpeg_decompressor(cinfo, d.errors, d.progress, OJPEG_MEMORY_LIMIT);
        d.live = true;
        d.next_row = 0;
        d.src.fd = io.in_fd;
        d.src.at = codec.ojpeg_stream_at;
        d.src.end = codec.ojpeg_stream_at +
                    std::min<uint64_t>(codec.ojpeg_stream_length, UINT64_MAX - codec.ojpeg_stream_at);
        d.src.strip = nullptr;
        set_source(cinfo, d.src, nullptr, 0);
        jpeg_read_header(&cinfo, TRUE);
        // The header alone in JPEGInterchangeFormat: the scan data is the
        // strip's, when one strip holds the whole image (the input buffer
        // is the next strip's once this one is decoded).
        if (!d.src.ended && d.src.at >= d.src.end && d.src.pub.bytes_in_buffer == 0 && first == 0 &&
            cinfo.image_height <= uint64_t{io.strip_rows} * group)
            d.src.then_strip = &io;
        const int components = cinfo.num_components;
        if ((components != 1 && components != 3) || components != io.shape.samples ||
            cinfo.data_precision != 8 || cinfo.image_width != io.shape.width ||
            (!raw && uint64_t{cinfo.image_width} * static_cast<uint32_t>(components) != row_bytes)) {
            end_stream(d);
            return OjpegEnd::shape;
        }
        // The stream's own colour space (the library's reading of its
        // markers) comes out as RGB or grey, or raw, as it is stored.
        cinfo.out_color_space = raw ? cinfo.jpeg_color_space : components == 3 ? JCS_RGB : JCS_GRAYSCALE;
        cinfo.raw_data_out = raw ? TRUE : FALSE;
        d.raw.h = codec.ojpeg_h;
        d.raw.v = group;
        jpeg_start_decompress(&cinfo);
        if (raw ? !start_raw(cinfo, d.raw, row_bytes)
                : uint64_t{cinfo.output_width} * static_cast<uint32_t>(cinfo.output_components) !=
                      row_bytes) {
            end_stream(d);
            return OjpegEnd::shape;
        }
    }
    const uint64_t frame_rows = (uint64_t{cinfo.output_height} + group - 1) / group;
    if (first + io.strip_rows > frame_rows) {
        end_stream(d);
        return OjpegEnd::shape;
    }
    while (d.next_row < first + io.strip_rows && !d.errors.input_ran_out) {
        JSAMPROW target = row;
        if (raw ? !raw_row(cinfo, d.raw, row, io.shape.width) : jpeg_read_scanlines(&cinfo, &target, 1) != 1)
            break;
        if (d.next_row >= first) put_output_bytes(io, row, row_bytes);
        ++d.next_row;
    }
    const bool strip_ran_out = d.src.strip != nullptr && d.errors.hit_marker;
    if (d.next_row < first + io.strip_rows || d.errors.input_ran_out || strip_ran_out) {
        end_stream(d);
        return OjpegEnd::short_input;
    }
    if (d.next_row == frame_rows) end_stream(d);
    return OjpegEnd::done;
}

// The decoder of one strip of the tables-in-tags form.
struct StripDecoder {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    jpeg_progress_mgr progress;
    Source src;
    uint8_t header[HEADER_LIMIT];
    RawBlocks raw;
};

// The stream's colour space and the rows' for the photometric
// interpretation, with the components both have; false for any other.
bool colour_spaces(uint16_t photometric, J_COLOR_SPACE* in, J_COLOR_SPACE* out, int* components) {
    switch (photometric) {
        case PHOTOMETRIC_YCBCR:
            *in = JCS_YCbCr, *out = JCS_RGB, *components = 3;
            return true;
        case PHOTOMETRIC_RGB:
            *in = JCS_RGB, *out = JCS_RGB, *components = 3;
            return true;
        case PHOTOMETRIC_WHITE_IS_ZERO:
        case PHOTOMETRIC_BLACK_IS_ZERO:
            *in = JCS_GRAYSCALE, *out = JCS_GRAYSCALE, *components = 1;
            return true;
        default:
            return false;
    }
}

OjpegEnd strip_rows(StripIo& io, StripDecoder& j, uint8_t* row, uint32_t row_bytes, char* why) {
    const CodecState& codec = codec_state();
    jpeg_decompress_struct& cinfo = j.cinfo;
    if (setjmp(j.errors.jump)) {
        jpeg_failure_reason(cinfo, j.errors, why);
        jpeg_destroy_decompress(&cinfo);
        return OjpegEnd::damaged;
    }
    J_COLOR_SPACE in = JCS_UNKNOWN, out = JCS_UNKNOWN;
    int components = 0;
    // Subsampled YCbCr: rows of blocks, each serving v rows.
    const bool raw = codec.ojpeg_v != 0;
    const uint32_t rows = io.strip_rows * (raw ? codec.ojpeg_v : 1);
    if (!colour_spaces(io.shape.photometric, &in, &out, &components) || components != io.shape.samples ||
        rows > 0xFFFF || io.shape.width > 0xFFFF) {
        return OjpegEnd::shape;
    }
    // The header with the strip's rows and width in its frame.
    std::memcpy(j.header, codec.ojpeg_header.get(), codec.ojpeg_header_size);
    uint8_t* size = j.header + codec.ojpeg_height_at;
    size[0] = static_cast<uint8_t>(rows >> 8);
    size[1] = static_cast<uint8_t>(rows);
    size[2] = static_cast<uint8_t>(io.shape.width >> 8);
    size[3] = static_cast<uint8_t>(io.shape.width);

    create_jpeg_decompressor(cinfo, j.errors, j.progress, OJPEG_MEMORY_LIMIT);
    j.src.strip = &io;
    set_source(cinfo, j.src, j.header, codec.ojpeg_header_size);
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.num_components != components) {
        jpeg_destroy_decompress(&cinfo);
        return OjpegEnd::shape;
    }
    cinfo.jpeg_color_space = in;
    cinfo.out_color_space = raw ? in : out;
    cinfo.raw_data_out = raw ? TRUE : FALSE;
    j.raw.h = codec.ojpeg_h;
    j.raw.v = codec.ojpeg_v;
    jpeg_start_decompress(&cinfo);
    if (raw ? !start_raw(cinfo, j.raw, row_bytes)
            : uint64_t{cinfo.output_width} * static_cast<uint32_t>(cinfo.output_components) != row_bytes) {
        jpeg_destroy_decompress(&cinfo);
        return OjpegEnd::shape;
    }
    uint32_t done = 0;
    while (done < io.strip_rows && !j.errors.input_ran_out) {
        JSAMPROW target = row;
        if (raw ? !raw_row(cinfo, j.raw, row, io.shape.width) : jpeg_read_scanlines(&cinfo, &target, 1) != 1)
            break;
        put_output_bytes(io, row, row_bytes);
        ++done;
    }
    const bool ran_out = j.errors.input_ran_out || j.errors.hit_marker;
    jpeg_destroy_decompress(&cinfo);
    return done < io.strip_rows || ran_out ? OjpegEnd::short_input : OjpegEnd::done;
}

// --- the prepare step: the tags read once per image ---

uint32_t value_of(const uint8_t* p, uint32_t size, uint16_t order) {
    if (size == 2)
        return order == ORDER_II ? uint32_t{p[0]} | uint32_t{p[1]} << 8 : uint32_t{p[0]} << 8 | p[1];
    return order == ORDER_II
               ? uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24
               : uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The first n values (SHORT or LONG) of a tag; a tag of fewer values gives
// its last for the rest. False when it is missing or cannot be read.
bool tag_values(const TiffFile& file, uint16_t tag, uint32_t* out, uint32_t n) {
    const TagEntry* entry = find_tag(file, tag);
    if (entry == nullptr || entry->count == 0 || (entry->type != TYPE_SHORT && entry->type != TYPE_LONG))
        return false;
    const uint32_t size = entry->type == TYPE_LONG ? 4 : 2;
    const uint32_t have = static_cast<uint32_t>(std::min<uint64_t>(entry->count, n));
    uint32_t values[TABLE_COMPONENTS] = {};
    if (entry->held) {
        values[0] = size == 4 ? static_cast<uint32_t>(entry->value) : value16(*entry);
        if (size == 2 && have > 1) values[1] = static_cast<uint16_t>(entry->value >> 16);
    } else {
        uint8_t bytes[4 * TABLE_COMPONENTS];
        if (file_io::read_fully_at(file.fd, bytes, size_t{have} * size, entry->value) !=
            static_cast<int64_t>(have * size))
            return false;
        for (uint32_t i = 0; i < have; ++i) values[i] = value_of(bytes + i * size, size, file.byte_order);
    }
    for (uint32_t i = 0; i < n; ++i) out[i] = values[std::min(i, have - 1)];
    return true;
}

struct HeaderWriter {
    uint8_t* bytes;
    uint32_t size = 0;
    void put(uint8_t b) { bytes[size++] = b; }
    void put16(uint32_t v) {
        put(static_cast<uint8_t>(v >> 8));
        put(static_cast<uint8_t>(v));
    }
};

// A Huffman table of the file (16 counts, then as many values as they sum
// to) as a DHT segment of class kind (0 DC, 1 AC) and the given slot.
bool put_huffman(const TiffFile& file, HeaderWriter& w, uint32_t at, uint8_t kind, uint8_t slot) {
    uint8_t counts[16];
    if (file_io::read_fully_at(file.fd, counts, sizeof counts, at) != static_cast<int64_t>(sizeof counts))
        return false;
    uint32_t n = 0;
    for (uint8_t c : counts) n += c;
    if (n == 0 || n > HUFFMAN_VALUES) return false;
    uint8_t values[HUFFMAN_VALUES];
    if (file_io::read_fully_at(file.fd, values, n, uint64_t{at} + sizeof counts) != static_cast<int64_t>(n))
        return false;
    w.put(0xFF), w.put(0xC4), w.put16(2 + 1 + 16 + n), w.put(static_cast<uint8_t>(kind << 4 | slot));
    for (uint8_t c : counts) w.put(c);
    for (uint32_t i = 0; i < n; ++i) w.put(values[i]);
    return true;
}

// The header of the tables in tags; false when a table cannot be read or
// the file is not of the baseline process (nothing is kept then, and the
// strips say so).
bool make_header(const TiffFile& file, HeaderWriter& w, uint32_t* height_at) {
    const TagEntry* proc = find_tag(file, TAG_JPEG_PROC);
    if (proc != nullptr && value16(*proc) != 1) return false;
    const uint32_t n = file.samples_per_pixel;
    if (n != 1 && n != TABLE_COMPONENTS) return false;
    uint32_t q[TABLE_COMPONENTS], dc[TABLE_COMPONENTS], ac[TABLE_COMPONENTS];
    if (!tag_values(file, TAG_JPEG_Q_TABLES, q, n) || !tag_values(file, TAG_JPEG_DC_TABLES, dc, n) ||
        !tag_values(file, TAG_JPEG_AC_TABLES, ac, n))
        return false;
    w.put(0xFF), w.put(0xD8);
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t table[64];
        if (file_io::read_fully_at(file.fd, table, sizeof table, q[i]) != static_cast<int64_t>(sizeof table))
            return false;
        w.put(0xFF), w.put(0xDB), w.put16(2 + 1 + 64), w.put(static_cast<uint8_t>(i));
        for (uint8_t v : table) w.put(v);
    }
    for (uint32_t i = 0; i < n; ++i)
        if (!put_huffman(file, w, dc[i], 0, static_cast<uint8_t>(i)) ||
            !put_huffman(file, w, ac[i], 1, static_cast<uint8_t>(i)))
            return false;
    // The first component takes the sampling of YCbCrSubSampling in a YCbCr
    // image; every other is sampled 1 x 1.
    uint16_t h = 1, v = 1;
    if (n == 3 && file.photometric == PHOTOMETRIC_YCBCR && !ycbcr_subsampling(file, &h, &v)) return false;
    w.put(0xFF), w.put(0xC0), w.put16(8 + 3 * n), w.put(8);
    *height_at = w.size;
    w.put16(0), w.put16(0);  // rows and width, set for each strip
    w.put(static_cast<uint8_t>(n));
    for (uint32_t i = 0; i < n; ++i) {
        w.put(static_cast<uint8_t>(i + 1));
        w.put(i == 0 ? static_cast<uint8_t>(h << 4 | v) : 0x11);
        w.put(static_cast<uint8_t>(i));
    }
    uint32_t restart = 0;
    if (tag_values(file, TAG_JPEG_RESTART_INTERVAL, &restart, 1) && restart != 0) {
        if (restart > 0xFFFF) return false;
        w.put(0xFF), w.put(0xDD), w.put16(4), w.put16(restart);
    }
    w.put(0xFF), w.put(0xDA), w.put16(6 + 2 * n), w.put(static_cast<uint8_t>(n));
    for (uint32_t i = 0; i < n; ++i) {
        w.put(static_cast<uint8_t>(i + 1));
        w.put(static_cast<uint8_t>(i << 4 | i));
    }
    w.put(0), w.put(63), w.put(0);
    return true;
}

}  // namespace

int16_t prepare_old_jpeg(const TiffFile& file) {
    CodecState& codec = codec_state();
    codec.ojpeg_stream_length = 0;
    codec.ojpeg_header_size = 0;
    codec.ojpeg_h = codec.ojpeg_v = 0;
    uint16_t h = 1, v = 1;
    if (file.photometric == PHOTOMETRIC_YCBCR && file.samples_per_pixel == 3 &&
        ycbcr_subsampling(file, &h, &v))
        codec.ojpeg_h = h, codec.ojpeg_v = v;
    codec.ojpeg_named = find_tag(file, TAG_JPEG_INTERCHANGE_FORMAT) != nullptr ||
                        find_tag(file, TAG_JPEG_Q_TABLES) != nullptr;
    uint32_t at = 0;
    if (tag_values(file, TAG_JPEG_INTERCHANGE_FORMAT, &at, 1) && at != 0) {
        uint32_t length = 0;
        codec.ojpeg_stream_at = at;
        // Without its length the stream runs to the end of the file.
        codec.ojpeg_stream_length =
            tag_values(file, TAG_JPEG_INTERCHANGE_FORMAT_LENGTH, &length, 1) && length != 0 ? length
                                                                                            : UINT64_MAX;
        return 0;
    }
    std::unique_ptr<uint8_t[]> header = kit_alloc_array<uint8_t>(HEADER_LIMIT);
    if (!header) {
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    }
    HeaderWriter w{header.get()};
    uint32_t height_at = 0;
    if (!make_header(file, w, &height_at)) return 0;
    codec.ojpeg_header = std::move(header);
    codec.ojpeg_header_size = w.size;
    codec.ojpeg_height_at = height_at;
    return 0;
}

int16_t decode_old_jpeg_strip(StripIo& io, uint32_t byte_count) {
    CodecState& codec = codec_state();
    const unsigned strip = io.strip;
    char why[JMSG_LENGTH_MAX] = "no JPEG stream or tables that can be read";
    if (io.tile) {
        kit_reportf(MSG_JPEG_SHAPE, unit_name(io), strip);
        return -1;
    }
    // A file of neither form is refused before it is read, unless it is
    // read leniently: then, like any compression without a decoder, its
    // strips are copied unchanged.
    if (codec.ojpeg_stream_length == 0 && codec.ojpeg_header_size == 0 && !codec.ojpeg_named) {
        copy_strip(io, byte_count);
        return 0;
    }
    const uint32_t row_bytes = io.shape.row_bytes;
    std::unique_ptr<uint8_t[]> row = kit_alloc_array<uint8_t>(row_bytes);
    if (!row) {
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    }
    OjpegEnd end = OjpegEnd::damaged;
    if (codec.ojpeg_stream_length != 0) {
        if (codec.ojpeg_kept.object == nullptr) {
            std::unique_ptr<StreamDecoder> made = kit_new<StreamDecoder>();
            if (!made) {
                kit_report(MSG_NO_INTERNAL_BUFFER);
                return -1;
            }
            if (codec.ojpeg_v != 0 && !alloc_raw(made->raw)) {
                kit_report(MSG_NO_INTERNAL_BUFFER);
                return -1;
            }
            codec.ojpeg_kept.object = made.release();
            codec.ojpeg_kept.release = release_stream;
        }
        end =
            stream_rows(io, *static_cast<StreamDecoder*>(codec.ojpeg_kept.object), row.get(), row_bytes, why);
    } else if (codec.ojpeg_header_size != 0) {
        std::unique_ptr<StripDecoder> j = kit_new<StripDecoder>();
        if (!j || (codec.ojpeg_v != 0 && !alloc_raw(j->raw))) {
            kit_report(MSG_NO_INTERNAL_BUFFER);
            return -1;
        }
        end = strip_rows(io, *j, row.get(), row_bytes, why);
    }
    switch (end) {
        case OjpegEnd::done:
            return 0;
        case OjpegEnd::damaged:
            kit_reportf(MSG_JPEG_DAMAGED, unit_name(io), strip, why);
            return -1;
        case OjpegEnd::short_input:
            kit_reportf(MSG_JPEG_SHORT, unit_name(io), strip);
            return -1;
        case OjpegEnd::shape:
            kit_reportf(MSG_JPEG_SHAPE, unit_name(io), strip);
            return -1;
    }
    return -1;
}
