// JPEG (Compression 7). Every strip is a JPEG stream of its own: SOI, the
// frame (SOF: size, components and their sampling factors), scans of
// Huffman-coded DCT blocks, EOI. The quantisation and Huffman tables may be
// left out of the strips and held once in JPEGTables, an abbreviated stream
// of tables alone (read into the codec record by the codec's prepare step),
// which the library reads once, into the decompressor kept for the image.
//
// The JPEG library decodes the stream from the input source (a chunk at a
// time when the strip is read in chunks), upsamples subsampled chroma and
// turns YCbCr into RGB; a row at a time goes to the output sink. The colour
// space of the stream is the one PhotometricInterpretation names, not the
// library's guess: YCbCr (6) comes out as RGB, RGB (2) as RGB, grey (0, 1)
// as grey and separated (5) as CMYK, so that the row converters see rows as
// an uncompressed RGB, grey or CMYK file holds them. RGB and grey with extra
// samples (an alpha) are streams of as many components as the pixel has
// samples, which come out as they are stored.
//
// A stream the library refuses, one whose input runs out before its rows,
// and one whose frame does not match the image (width, components, 8-bit
// precision, fewer rows than the strip has) end the strip with a message and
// -1. What the library decodes with a warning (corrupt entropy data) is
// drawn as it decodes it.
// jpeglib.h needs the FILE and size_t of <cstdio> before it.
#include <cstdio>
// (its own block, so that it stays first)
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

#include "kit/alloc.hpp"
#include "kit/codec/codec.hpp"
#include "kit/codec/jpeg_errors.hpp"
#include "kit/codec_state.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"

namespace {

// The JPEG library's working memory for one strip: its row buffers for a
// frame as wide as the image allows are far below this; a progressive frame
// that needs its whole coefficient array is refused above it.
constexpr long JPEG_MEMORY_LIMIT = 64L << 20;

const JOCTET FAKE_EOI[2] = {0xFF, JPEG_EOI};

// A source over a block of bytes (the tables), or over the strip's input
// source (the strip): the bytes it holds, then the next chunk with
// chunked input; at the end an EOI marker, which the library takes as the
// end of the data.
struct Source {
    jpeg_source_mgr pub;
    StripIo* from_strip = nullptr;
    bool ended = false;
};

void source_init(j_decompress_ptr) {}
void source_term(j_decompress_ptr) {}

boolean source_fill(j_decompress_ptr cinfo) {
    Source* src = reinterpret_cast<Source*>(cinfo->src);
    if (src->from_strip != nullptr && !src->ended) {
        StripIo& io = *src->from_strip;
        io.in_cursor = io.in_end;  // every byte handed out has been taken
        if (io.in_chunked) refill_input_chunk(io);
        if (io.in_cursor != io.in_end) {
            src->pub.next_input_byte = io.in_cursor;
            src->pub.bytes_in_buffer = static_cast<size_t>(io.in_end - io.in_cursor);
            return TRUE;
        }
    }
    src->ended = true;
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->pub.next_input_byte = FAKE_EOI;
    src->pub.bytes_in_buffer = sizeof FAKE_EOI;
    return TRUE;
}

void source_skip(j_decompress_ptr cinfo, long n) {
    Source* src = reinterpret_cast<Source*>(cinfo->src);
    if (n <= 0) return;
    while (static_cast<unsigned long>(n) > src->pub.bytes_in_buffer) {
        n -= static_cast<long>(src->pub.bytes_in_buffer);
        source_fill(cinfo);
        if (src->ended) return;  // nothing left to skip into
    }
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= static_cast<size_t>(n);
}

// from_strip: the strip's record, whose chunks follow the bytes; null for a
// block of bytes alone.
void set_source(jpeg_decompress_struct& cinfo, Source& src, const uint8_t* bytes, size_t n,
                StripIo* from_strip) {
    src.pub.init_source = source_init;
    src.pub.fill_input_buffer = source_fill;
    src.pub.skip_input_data = source_skip;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = source_term;
    src.pub.next_input_byte = bytes;
    src.pub.bytes_in_buffer = n;
    src.from_strip = from_strip;
    src.ended = false;
    cinfo.src = &src.pub;
}

// The decompressor of the image, made at its first strip and kept to the
// end of the image: the JPEGTables are read into it once, and the tables
// they define put back as they were before every strip, so that every strip
// starts from them as a decompressor made for it alone would. A record of
// its own, so that nothing the jump back from the library's error exit
// skips has to be undone.
struct JpegImage {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    jpeg_progress_mgr progress;
    Source tables;
    Source strip;
    char why[JMSG_LENGTH_MAX];
    bool made = false;
    // The tables as the JPEGTables left them (null: not defined).
    bool quant_defined[NUM_QUANT_TBLS];
    bool dc_defined[NUM_HUFF_TBLS];
    bool ac_defined[NUM_HUFF_TBLS];
    JQUANT_TBL quant[NUM_QUANT_TBLS];
    JHUFF_TBL dc[NUM_HUFF_TBLS];
    JHUFF_TBL ac[NUM_HUFF_TBLS];
};

void end_image(JpegImage& j) {
    if (j.made) jpeg_destroy_decompress(&j.cinfo);
    j.made = false;
}

void release_image(void* p) {
    JpegImage* j = static_cast<JpegImage*>(p);
    end_image(*j);
    delete j;
}

void keep_tables(JpegImage& j) {
    const jpeg_decompress_struct& c = j.cinfo;
    for (int i = 0; i < NUM_QUANT_TBLS; ++i) {
        j.quant_defined[i] = c.quant_tbl_ptrs[i] != nullptr;
        if (j.quant_defined[i]) j.quant[i] = *c.quant_tbl_ptrs[i];
    }
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        j.dc_defined[i] = c.dc_huff_tbl_ptrs[i] != nullptr;
        if (j.dc_defined[i]) j.dc[i] = *c.dc_huff_tbl_ptrs[i];
        j.ac_defined[i] = c.ac_huff_tbl_ptrs[i] != nullptr;
        if (j.ac_defined[i]) j.ac[i] = *c.ac_huff_tbl_ptrs[i];
    }
}

// Puts the kept tables back; false when an earlier strip defined a table
// the JPEGTables do not (which a new decompressor would not have).
bool restore_tables(JpegImage& j) {
    jpeg_decompress_struct& c = j.cinfo;
    for (int i = 0; i < NUM_QUANT_TBLS; ++i)
        if (!j.quant_defined[i] && c.quant_tbl_ptrs[i] != nullptr) return false;
    for (int i = 0; i < NUM_HUFF_TBLS; ++i)
        if ((!j.dc_defined[i] && c.dc_huff_tbl_ptrs[i] != nullptr) ||
            (!j.ac_defined[i] && c.ac_huff_tbl_ptrs[i] != nullptr))
            return false;
    for (int i = 0; i < NUM_QUANT_TBLS; ++i)
        if (j.quant_defined[i]) *c.quant_tbl_ptrs[i] = j.quant[i];
    for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
        if (j.dc_defined[i]) *c.dc_huff_tbl_ptrs[i] = j.dc[i];
        if (j.ac_defined[i]) *c.ac_huff_tbl_ptrs[i] = j.ac[i];
    }
    return true;
}

enum class JpegEnd { done, damaged, short_input, shape };

// The stream's colour space and the rows' for the photometric
// interpretation and the samples a pixel, with the components both have;
// false for any other. Colour samples with extra samples after them have
// no colour space of the library's: their components pass unconverted.
bool colour_spaces(uint16_t photometric, uint16_t samples, J_COLOR_SPACE* in, J_COLOR_SPACE* out,
                   int* components) {
    const int extra_components = samples <= MAX_COMPONENTS ? samples : 0;
    switch (photometric) {
        case PHOTOMETRIC_YCBCR:
            *in = JCS_YCbCr, *out = JCS_RGB, *components = 3;
            return true;
        case PHOTOMETRIC_RGB:
            if (samples > 3) {
                *in = JCS_UNKNOWN, *out = JCS_UNKNOWN, *components = extra_components;
                return extra_components != 0;
            }
            *in = JCS_RGB, *out = JCS_RGB, *components = 3;
            return true;
        case PHOTOMETRIC_WHITE_IS_ZERO:
        case PHOTOMETRIC_BLACK_IS_ZERO:
            if (samples > 1) {
                *in = JCS_UNKNOWN, *out = JCS_UNKNOWN, *components = extra_components;
                return extra_components != 0;
            }
            *in = JCS_GRAYSCALE, *out = JCS_GRAYSCALE, *components = 1;
            return true;
        case PHOTOMETRIC_SEPARATED:
            *in = JCS_CMYK, *out = JCS_CMYK, *components = 4;
            return true;
        default:
            return false;
    }
}

JpegEnd decode(StripIo& io, JpegImage& j, uint8_t* row, uint32_t row_bytes) {
    const CodecState& codec = codec_state();
    jpeg_decompress_struct& cinfo = j.cinfo;
    if (setjmp(j.errors.jump)) {
        jpeg_failure_reason(cinfo, j.errors, j.why);
        end_image(j);
        return JpegEnd::damaged;
    }
    if (j.made && !restore_tables(j)) end_image(j);
    if (!j.made) {
        create_jpeg_decompressor(cinfo, j.errors, j.progress, JPEG_MEMORY_LIMIT);
        j.made = true;
        if (codec.jpeg_tables_size > 0) {
            set_source(cinfo, j.tables, codec.jpeg_tables.get(), codec.jpeg_tables_size, nullptr);
            // A tables stream that holds an image too keeps its tables when the
            // image is dropped.
            if (jpeg_read_header(&cinfo, FALSE) != JPEG_HEADER_TABLES_ONLY) jpeg_abort_decompress(&cinfo);
        }
        keep_tables(j);
    }
    clear_jpeg_errors(j.errors);  // (a tables stream without its EOI)
    set_source(cinfo, j.strip, io.in_cursor, static_cast<size_t>(io.in_end - io.in_cursor), &io);
    jpeg_read_header(&cinfo, TRUE);

    J_COLOR_SPACE in = JCS_UNKNOWN, out = JCS_UNKNOWN;
    int components = 0;
    // The frame must give the rows of the strip: as many samples a row as
    // a strip row has (its width, as components of 8 bits). Its height is
    // not checked: a tile's frame is a full tile tall even where the tile
    // reaches below the image, and only the strip's rows are taken from it.
    if (!colour_spaces(io.shape.photometric, io.shape.samples, &in, &out, &components) ||
        cinfo.num_components != components || cinfo.data_precision != 8 ||
        uint64_t{cinfo.image_width} * static_cast<uint32_t>(components) != row_bytes) {
        jpeg_abort_decompress(&cinfo);
        return JpegEnd::shape;
    }
    cinfo.jpeg_color_space = in;
    cinfo.out_color_space = out;
    jpeg_start_decompress(&cinfo);
    if (uint64_t{cinfo.output_width} * static_cast<uint32_t>(cinfo.output_components) != row_bytes) {
        jpeg_abort_decompress(&cinfo);
        return JpegEnd::shape;
    }

    const uint32_t rows = io.strip_rows;
    uint32_t done = 0;
    while (done < rows && cinfo.output_scanline < cinfo.output_height && !j.errors.input_ran_out) {
        // A row that fits in the output block is decoded into it.
        const bool direct = static_cast<uint64_t>(io.out_end - io.out_cursor) >= row_bytes;
        JSAMPROW target = direct ? io.out_cursor : row;
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) break;
        if (direct)
            io.out_cursor += row_bytes;
        else
            put_output_bytes(io, row, row_bytes);
        ++done;
    }
    const bool ran_out = j.errors.input_ran_out;
    jpeg_abort_decompress(&cinfo);
    return done < rows || ran_out ? JpegEnd::short_input : JpegEnd::done;
}

}  // namespace

int16_t decode_jpeg_strip(StripIo& io, uint32_t) {
    const unsigned strip = io.strip;

    const uint32_t row_bytes = io.shape.row_bytes;
    std::unique_ptr<uint8_t[]> row = kit_alloc_array<uint8_t>(row_bytes);
    CodecHeld& held = codec_state().jpeg_decoder;
    if (row && held.object == nullptr) {
        std::unique_ptr<JpegImage> made = kit_new<JpegImage>();
        if (made) {
            held.object = made.release();
            held.release = release_image;
        }
    }
    if (!row || held.object == nullptr) {
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    }
    JpegImage* j = static_cast<JpegImage*>(held.object);
    switch (decode(io, *j, row.get(), row_bytes)) {
        case JpegEnd::done:
            return 0;
        case JpegEnd::damaged:
            kit_reportf(MSG_JPEG_DAMAGED, unit_name(io), strip, j->why);
            return -1;
        case JpegEnd::short_input:
            kit_reportf(MSG_JPEG_SHORT, unit_name(io), strip);
            return -1;
        case JpegEnd::shape:
            kit_reportf(MSG_JPEG_SHAPE, unit_name(io), strip);
            return -1;
    }
    return -1;
}
