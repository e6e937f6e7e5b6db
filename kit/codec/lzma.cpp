// LZMA (Compression 34925). A strip is one .xz stream: a stream header
// (magic FD 37 7A 58 5A 00, the check type), blocks of LZMA2 data (chunks
// of range-coded literals and matches into a dictionary, or stored
// chunks), an index and a stream footer.
//
// liblzma decodes the stream straight from the input source into the
// output sink (stream_sink.hpp): nothing of the strip is held beyond the
// input chunk, the library's dictionary and the output block. The
// dictionary the stream asks for is bounded by LZMA_MEMORY_LIMIT (the
// largest preset needs some 65 MiB). A Predictor is undone by the strip
// layer, as for Deflate.
//
// liblzma is loaded when the first LZMA strip is decoded, not when the
// program starts, so that a run that reads no LZMA file does not map it.
//
// Under FillOrder 2 the writer has reversed the bits of every stored byte;
// they are turned back as they are read, and the decoded rows are highest
// bit first.
#include "kit/compression.hpp"

#if KESTREL_HAVE_LZMA

#include <lzma.h>

#include <cstdlib>

#include "kit/alloc.hpp"
#include "kit/codec/library_codecs.hpp"
#include "kit/codec/stream_sink.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"

namespace {

constexpr uint64_t LZMA_MEMORY_LIMIT = uint64_t{128} << 20;

void* lzma_kit_alloc(void*, size_t count, size_t size) {
    size_t n = 0;
    if (!checked_mul<size_t>(count, size, &n) || kit_alloc_detail::should_fail()) return nullptr;
    return std::malloc(n);
}
void lzma_kit_free(void*, void* p) { std::free(p); }

const char* lzma_reason(lzma_ret status) {
    switch (status) {
        case LZMA_FORMAT_ERROR:
            return "not an xz stream";
        case LZMA_OPTIONS_ERROR:
            return "unsupported options";
        case LZMA_MEMLIMIT_ERROR:
            return "dictionary too large";
        case LZMA_DATA_ERROR:
            return "corrupt data";
        case LZMA_UNSUPPORTED_CHECK:
            return "unsupported check";
        default:
            return "decoder error";
    }
}

// liblzma's entries, looked up in the library (KESTREL_LZMA_SONAME) at the
// first use.
struct LzmaLibrary {
    bool tried = false, complete = false;
    decltype(&lzma_stream_decoder) stream_decoder = nullptr;
    decltype(&lzma_code) code = nullptr;
    decltype(&lzma_end) end = nullptr;
};

const LzmaLibrary& lzma_library() {
    static LzmaLibrary library;
    if (!library.tried) {
        library.tried = true;
        if (void* handle = load_codec_library(KESTREL_LZMA_SONAME)) {
            library.complete = look_up(handle, "lzma_stream_decoder", library.stream_decoder) &&
                               look_up(handle, "lzma_code", library.code) &&
                               look_up(handle, "lzma_end", library.end);
        }
    }
    return library;
}

}  // namespace

int16_t decode_lzma_strip(StripIo& io, uint32_t) {
    const LzmaLibrary& lzma = lzma_library();
    if (!lzma.complete) {
        // Installed without its library: as a build without it says.
        kit_reportf(MSG_COMPRESSION_UNSUPPORTED, "LZMA");
        return -1;
    }
    read_lsb_first_input(io);
    const lzma_allocator allocator = {lzma_kit_alloc, lzma_kit_free, nullptr};
    lzma_stream stream = LZMA_STREAM_INIT;
    stream.allocator = &allocator;
    if (lzma.stream_decoder(&stream, LZMA_MEMORY_LIMIT, 0) != LZMA_OK) {
        lzma.end(&stream);
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    }
    lzma_ret error = LZMA_OK;
    const uint64_t wanted = uint64_t{io.shape.row_bytes} * io.strip_rows;
    const StreamRun run =
        run_stream(io, wanted, [&](const uint8_t* in, uint64_t in_n, uint8_t* out, uint64_t out_n) {
            stream.next_in = in;
            stream.avail_in = static_cast<size_t>(in_n);
            stream.next_out = out;
            stream.avail_out = static_cast<size_t>(out_n);
            const lzma_ret status = lzma.code(&stream, LZMA_RUN);
            StreamStep step;
            step.taken = in_n - stream.avail_in;
            step.made = out_n - stream.avail_out;
            step.ended = status == LZMA_STREAM_END;
            // LZMA_BUF_ERROR: no progress was possible (the input is used up).
            step.damaged = status != LZMA_OK && status != LZMA_STREAM_END && status != LZMA_BUF_ERROR;
            if (step.damaged) error = status;
            return step;
        });
    lzma.end(&stream);
    if (run.damaged) {
        if (error == LZMA_MEM_ERROR) {
            kit_report(MSG_NO_INTERNAL_BUFFER);
        } else {
            kit_reportf(MSG_CODEC_DAMAGED, "LZMA", unit_name(io), static_cast<unsigned>(io.strip),
                        lzma_reason(error));
        }
        return -1;
    }
    if (run.produced < wanted && !run.sink_full) {
        kit_reportf(MSG_CODEC_SHORT, "LZMA", unit_name(io), static_cast<unsigned>(io.strip));
        return -1;
    }
    return 0;
}

#endif
