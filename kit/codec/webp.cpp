// WebP (Compression 50001). A strip or tile is one WebP file: a RIFF
// header, then a lossy VP8 bitstream (YUV 4:2:0 macroblocks, predicted and
// DCT-coded, with perhaps an ALPH chunk of the alpha) or a lossless VP8L
// one (ARGB pixels with transforms, LZ77 back references and a colour
// cache). The picture is the unit: as wide as the strip or tile and as
// high as its rows (a tile that reaches past the image's last row is whole,
// the rows past it unused), of 8-bit RGB or RGBA.
//
// libwebp's incremental decoder is fed the unit's stored bytes a chunk at a
// time, and the rows it has finished go to the output sink as they come,
// RGB or RGBA as the pixel has 3 or 4 samples. Its own output buffer holds
// the unit's decoded picture; a picture larger than LIBRARY_UNIT_LIMIT is
// refused before it is decoded.
//
// libwebp is loaded when the first WebP unit is decoded, not when the
// program starts, so that a run that reads no WebP file does not map it.
//
// Under FillOrder 2 the writer has reversed the bits of every stored byte;
// they are turned back as they are read, and the decoded rows are highest
// bit first.
#include "kit/compression.hpp"

#if KESTREL_HAVE_WEBP

#include <webp/decode.h>

#include "kit/alloc.hpp"
#include "kit/codec/library_codecs.hpp"
#include "kit/codec_state.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"

namespace {

const char* webp_reason(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_BITSTREAM_ERROR:
            return "bitstream error";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "unsupported feature";
        case VP8_STATUS_INVALID_PARAM:
            return "invalid parameter";
        default:
            return "decoder error";
    }
}

// libwebp's entries, looked up in the library (KESTREL_WEBP_SONAME) at the
// first use; the library stays loaded for the rest of the run.
struct WebpLibrary {
    bool tried = false, complete = false;
    decltype(&WebPGetInfo) get_info = nullptr;
    decltype(&WebPINewRGB) new_rgb = nullptr;
    decltype(&WebPIAppend) append = nullptr;
    decltype(&WebPIDecGetRGB) get_rgb = nullptr;
    decltype(&WebPIDelete) remove = nullptr;
};

const WebpLibrary& webp_library() {
    static WebpLibrary library;
    if (!library.tried) {
        library.tried = true;
        if (void* handle = load_codec_library(KESTREL_WEBP_SONAME)) {
            look_up(handle, "WebPGetInfo", library.get_info);
            look_up(handle, "WebPINewRGB", library.new_rgb);
            look_up(handle, "WebPIAppend", library.append);
            look_up(handle, "WebPIDecGetRGB", library.get_rgb);
            look_up(handle, "WebPIDelete", library.remove);
            library.complete =
                library.get_info && library.new_rgb && library.append && library.get_rgb && library.remove;
        }
    }
    return library;
}

struct IncrementalDecoder {
    WebPIDecoder* decoder = nullptr;
    ~IncrementalDecoder() {
        if (decoder != nullptr) webp_library().remove(decoder);
    }
};

}  // namespace

int16_t decode_webp_strip(StripIo& io, uint32_t byte_count) {
    const WebpLibrary& webp = webp_library();
    if (!webp.complete) {
        // Installed without its library: as a build without it says.
        kit_reportf(MSG_COMPRESSION_UNSUPPORTED, "WebP");
        return -1;
    }
    read_lsb_first_input(io);
    const unsigned unit = io.strip;
    auto damaged = [&](const char* why) -> int16_t {
        kit_reportf(MSG_CODEC_DAMAGED, "WebP", unit_name(io), unit, why);
        return -1;
    };
    const uint32_t samples = io.shape.samples;
    if (io.shape.bits != 8 || (samples != 3 && samples != 4))
        return damaged("the image is not of 8-bit RGB or RGBA");

    // The picture's size, from the header in the first bytes.
    const uint64_t first = std::min<uint64_t>(static_cast<uint64_t>(io.in_end - io.in_cursor), byte_count);
    int width = 0, height = 0;
    if (!webp.get_info(io.in_cursor, static_cast<size_t>(first), &width, &height))
        return damaged("not a WebP picture");
    if (uint64_t(width) * samples != io.shape.row_bytes || uint64_t(height) < io.strip_rows ||
        (!io.tile && uint64_t(height) != io.strip_rows))
        return damaged("the picture does not match the image");
    if (uint64_t(width) * uint64_t(height) * samples > LIBRARY_UNIT_LIMIT ||
        kit_alloc_detail::should_fail()) {
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    }

    IncrementalDecoder idec;
    idec.decoder = webp.new_rgb(samples == 4 ? MODE_RGBA : MODE_RGB, nullptr, 0, 0);
    if (idec.decoder == nullptr) {
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    }
    uint64_t left = byte_count;
    uint32_t rows_sent = 0;
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    while (status == VP8_STATUS_SUSPENDED && left > 0 && io.in_cursor != io.in_end) {
        const uint64_t held = static_cast<uint64_t>(io.in_end - io.in_cursor);
        const size_t k = static_cast<size_t>(std::min(left, held));
        status = webp.append(idec.decoder, io.in_cursor, k);
        io.in_cursor += k;
        left -= k;
        if (io.in_cursor == io.in_end && io.in_chunked) refill_input_chunk(io);
        if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) break;
        int last_y = 0, w = 0, h = 0, stride = 0;
        const uint8_t* rgb = webp.get_rgb(idec.decoder, &last_y, &w, &h, &stride);
        if (rgb == nullptr) continue;
        if (w != width || h != height) return damaged("the picture does not match the image");
        for (; rows_sent < static_cast<uint32_t>(last_y) && rows_sent < io.strip_rows; ++rows_sent)
            put_output_bytes(io, rgb + size_t{rows_sent} * static_cast<size_t>(stride), io.shape.row_bytes);
    }
    if (status == VP8_STATUS_OUT_OF_MEMORY) {
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    }
    if (status != VP8_STATUS_OK && status != VP8_STATUS_SUSPENDED) return damaged(webp_reason(status));
    if (status != VP8_STATUS_OK || rows_sent < io.strip_rows) {
        kit_reportf(MSG_CODEC_SHORT, "WebP", unit_name(io), unit);
        return -1;
    }
    return 0;
}

#endif
