// JBIG (Compression 34661). A strip is one ISO JBIG (T.82) bi-level image
// entity: a 20-byte header (planes, width, height, rows per stripe,
// resolution layers, options), then stripes of arithmetic-coded pixels,
// each pixel coded in the context of its neighbours above and to its left,
// ended by markers (SDNORM, SDRST; NEWLEN may shorten the height). Its
// pixels are 1 for black, highest bit first, rows byte-aligned, as the
// decoded rows of the strip hold them.
//
// libtiff writes the stream with the bits of every byte reversed when the
// file says FillOrder 1 (and as it is when it says 2), and reads it back
// the same way. Which of the two a strip holds shows in its header: a
// bi-level image has one plane, the third byte 01, reversed 80. A reversed
// stream is turned back a chunk at a time as it is fed.
//
// libjbig is fed the unit's stored bytes a chunk at a time, and the decoded
// bitmap, which it holds whole, goes to the output sink. Its size is
// bounded by the strip (jbg_dec_maxsize).
//
// libjbig is loaded when the first JBIG strip is decoded, not when the
// program starts, so that a run that reads no JBIG file does not map it.
#include "kit/compression.hpp"

#if KESTREL_HAVE_JBIG

// jbig.h declares C functions without saying so.
extern "C" {
#include <jbig.h>
}

#include <algorithm>
#include <vector>

#include "kit/alloc.hpp"
#include "kit/codec/library_codecs.hpp"
#include "kit/fill_order.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"

namespace {

constexpr uint8_t ONE_PLANE_REVERSED = 0x80;  // the third byte of one plane, its bits reversed
// The header: DL, D, P, 0, then XD, YD and L0 (32 bits each, highest byte
// first), MX, MY, order and options.
constexpr int BIH_SIZE = 20;

// libjbig's entries, looked up in the library (KESTREL_JBIG_SONAME) at the
// first use (jbg_dec_getplanes is a macro).
struct JbigLibrary {
    bool tried = false, complete = false;
    decltype(&jbg_dec_init) init = nullptr;
    decltype(&jbg_dec_free) release = nullptr;
    decltype(&jbg_dec_maxsize) maxsize = nullptr;
    decltype(&jbg_dec_in) in = nullptr;
    decltype(&jbg_dec_getwidth) width = nullptr;
    decltype(&jbg_dec_getheight) height = nullptr;
    decltype(&jbg_dec_getimage) image = nullptr;
    decltype(&jbg_strerror) error_text = nullptr;
};

const JbigLibrary& jbig_library() {
    static JbigLibrary library;
    if (!library.tried) {
        library.tried = true;
        if (void* handle = load_codec_library(KESTREL_JBIG_SONAME)) {
            library.complete = look_up(handle, "jbg_dec_init", library.init) &&
                               look_up(handle, "jbg_dec_free", library.release) &&
                               look_up(handle, "jbg_dec_maxsize", library.maxsize) &&
                               look_up(handle, "jbg_dec_in", library.in) &&
                               look_up(handle, "jbg_dec_getwidth", library.width) &&
                               look_up(handle, "jbg_dec_getheight", library.height) &&
                               look_up(handle, "jbg_dec_getimage", library.image) &&
                               look_up(handle, "jbg_strerror", library.error_text);
        }
    }
    return library;
}

struct JbigDecoder {
    const JbigLibrary& jbig;
    jbg_dec_state state;
    explicit JbigDecoder(const JbigLibrary& library) : jbig(library) { jbig.init(&state); }
    ~JbigDecoder() { jbig.release(&state); }
    JbigDecoder(const JbigDecoder&) = delete;
    JbigDecoder& operator=(const JbigDecoder&) = delete;
};

}  // namespace

int16_t decode_jbig_strip(StripIo& io, uint32_t byte_count) {
    const JbigLibrary& library = jbig_library();
    if (!library.complete) {
        // Installed without its library: as a build without it says.
        kit_reportf(MSG_COMPRESSION_UNSUPPORTED, "JBIG");
        return -1;
    }
    const unsigned unit = io.strip;
    if (uint64_t{io.shape.row_bytes} * io.strip_rows > LIBRARY_UNIT_LIMIT ||
        kit_alloc_detail::should_fail()) {
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    }
    JbigDecoder jbig(library);
    // A picture wider or higher than the strip is refused before it is made.
    library.maxsize(&jbig.state, uint64_t{io.shape.row_bytes} * 8, io.strip_rows);
    const bool reversed = io.in_end - io.in_cursor > 2 && io.in_cursor[2] == ONE_PLANE_REVERSED;
    std::vector<uint8_t> turned;
    if (reversed && !kit_make_room(turned, CHUNK_SIZE)) {
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    }
    // The header says the size of the picture, which libjbig allocates (and
    // ends the process when it cannot): it must be the strip's.
    if (io.in_end - io.in_cursor < BIH_SIZE || byte_count < BIH_SIZE) {
        kit_reportf(MSG_CODEC_SHORT, "JBIG", unit_name(io), unit);
        return -1;
    }
    uint8_t header[BIH_SIZE];
    std::copy(io.in_cursor, io.in_cursor + BIH_SIZE, header);
    if (reversed) reverse_bits(header, BIH_SIZE);
    auto be32 = [&](int at) {
        return uint32_t{header[at]} << 24 | uint32_t{header[at + 1]} << 16 | uint32_t{header[at + 2]} << 8 |
               header[at + 3];
    };
    const uint32_t header_width = be32(4), header_height = be32(8);
    if (header[2] != 1 || header_width == 0 || (uint64_t{header_width} + 7) / 8 != io.shape.row_bytes ||
        header_height == 0 || header_height > io.strip_rows) {
        kit_reportf(MSG_CODEC_DAMAGED, "JBIG", unit_name(io), unit, "the image does not match the strip");
        return -1;
    }
    uint64_t left = byte_count;
    int status = JBG_EAGAIN;
    while (status == JBG_EAGAIN && left > 0 && io.in_cursor != io.in_end) {
        const uint64_t held = static_cast<uint64_t>(io.in_end - io.in_cursor);
        size_t k = static_cast<size_t>(std::min(left, held));
        size_t used = 0;
        if (reversed) {
            k = std::min<size_t>(k, CHUNK_SIZE);
            turned.assign(io.in_cursor, io.in_cursor + k);
            reverse_bits(turned.data(), k);
            status = library.in(&jbig.state, turned.data(), k, &used);
        } else {
            status = library.in(&jbig.state, const_cast<unsigned char*>(io.in_cursor), k, &used);
        }
        io.in_cursor += k;
        left -= k;
        if (io.in_cursor == io.in_end && io.in_chunked) refill_input_chunk(io);
    }
    if (status == JBG_EAGAIN) {
        kit_reportf(MSG_CODEC_SHORT, "JBIG", unit_name(io), unit);
        return -1;
    }
    if (status == JBG_ENOMEM) {
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    }
    const uint64_t width = library.width(&jbig.state);
    const uint64_t height = library.height(&jbig.state);
    const char* why = status != JBG_EOK                     ? library.error_text(status)
                      : jbg_dec_getplanes(&jbig.state) != 1 ? "not a bi-level image"
                      : (width + 7) / 8 != io.shape.row_bytes || height < io.strip_rows
                          ? "the image does not match the strip"
                          : nullptr;
    if (why != nullptr) {
        kit_reportf(MSG_CODEC_DAMAGED, "JBIG", unit_name(io), unit, why);
        return -1;
    }
    const uint8_t* bitmap = library.image(&jbig.state, 0);
    if (bitmap == nullptr) {
        kit_reportf(MSG_CODEC_DAMAGED, "JBIG", unit_name(io), unit, "no image");
        return -1;
    }
    put_output_bytes(io, bitmap, uint64_t{io.shape.row_bytes} * io.strip_rows);
    return 0;
}

#endif
