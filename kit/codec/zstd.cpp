// ZSTD (Compression 50000). A strip is one Zstandard frame: a magic number
// (28 B5 2F FD), a frame header (window size, perhaps the content size and
// a dictionary id), blocks (raw, RLE, or compressed: literals coded with
// Huffman tables, sequences of literal lengths, match lengths and offsets
// coded with FSE tables), and perhaps a checksum.
//
// libzstd decodes the frame straight from the input source into the output
// sink (stream_sink.hpp): nothing of the strip is held beyond the input
// chunk, the library's window and the output block. A Predictor is undone
// by the strip layer, as for Deflate.
//
// libzstd is loaded when the first ZSTD strip is decoded, not when the
// program starts, so that a run that reads no ZSTD file does not map it.
//
// Under FillOrder 2 the writer has reversed the bits of every stored byte;
// they are turned back as they are read, and the decoded rows are highest
// bit first.
#include "kit/compression.hpp"

#if KESTREL_HAVE_ZSTD

#include <cstdlib>

#include "kit/alloc.hpp"
#include "kit/codec/library_codecs.hpp"
#include "kit/codec/stream_sink.hpp"
#include "kit/codec/zstd_library.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"

namespace {

void* zstd_alloc(void*, size_t size) { return kit_alloc_detail::should_fail() ? nullptr : std::malloc(size); }
void zstd_free(void*, void* p) { std::free(p); }

}  // namespace

const ZstdLibrary& zstd_library() {
    static ZstdLibrary library;
    if (!library.tried) {
        library.tried = true;
        if (void* handle = load_codec_library(KESTREL_ZSTD_SONAME)) {
            library.complete = look_up(handle, "ZSTD_createDStream", library.create) &&
                               look_up(handle, "ZSTD_createDStream_advanced", library.create_advanced) &&
                               look_up(handle, "ZSTD_initDStream", library.init) &&
                               look_up(handle, "ZSTD_decompressStream", library.decompress) &&
                               look_up(handle, "ZSTD_freeDStream", library.release) &&
                               look_up(handle, "ZSTD_isError", library.is_error) &&
                               look_up(handle, "ZSTD_getErrorCode", library.error_code) &&
                               look_up(handle, "ZSTD_getErrorName", library.error_name);
        }
    }
    return library;
}

int16_t decode_zstd_strip(StripIo& io, uint32_t) {
    const ZstdLibrary& zstd = zstd_library();
    if (!zstd.complete) {
        // Installed without its library: as a build without it says.
        kit_reportf(MSG_COMPRESSION_UNSUPPORTED, "ZSTD");
        return -1;
    }
    read_lsb_first_input(io);
    const ZSTD_customMem memory = {zstd_alloc, zstd_free, nullptr};
    ZSTD_DStream* stream = zstd.create_advanced(memory);
    if (stream == nullptr || zstd.is_error(zstd.init(stream))) {
        zstd.release(stream);
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    }
    size_t error = 0;
    const uint64_t wanted = uint64_t{io.shape.row_bytes} * io.strip_rows;
    const StreamRun run =
        run_stream(io, wanted, [&](const uint8_t* in, uint64_t in_n, uint8_t* out, uint64_t out_n) {
            ZSTD_inBuffer input = {in, static_cast<size_t>(in_n), 0};
            ZSTD_outBuffer output = {out, static_cast<size_t>(out_n), 0};
            const size_t result = zstd.decompress(stream, &output, &input);
            StreamStep step;
            step.taken = input.pos;
            step.made = output.pos;
            step.damaged = zstd.is_error(result) != 0;
            step.ended = !step.damaged && result == 0;  // the frame is complete
            if (step.damaged) error = result;
            return step;
        });
    zstd.release(stream);
    if (run.damaged) {
        if (zstd.error_code(error) == ZSTD_error_memory_allocation) {
            kit_report(MSG_NO_INTERNAL_BUFFER);
        } else {
            kit_reportf(MSG_CODEC_DAMAGED, "ZSTD", unit_name(io), static_cast<unsigned>(io.strip),
                        zstd.error_name(error));
        }
        return -1;
    }
    if (run.produced < wanted && !run.sink_full) {
        kit_reportf(MSG_CODEC_SHORT, "ZSTD", unit_name(io), static_cast<unsigned>(io.strip));
        return -1;
    }
    return 0;
}

#endif
