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
// Under FillOrder 2 the writer has reversed the bits of every stored byte;
// they are turned back as they are read, and the decoded rows are highest
// bit first.
#include "kit/compression.hpp"

#if KESTREL_HAVE_ZSTD

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_createDStream_advanced: the kit's allocation hook
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdlib>

#include "kit/alloc.hpp"
#include "kit/codec/library_codecs.hpp"
#include "kit/codec/stream_sink.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"

namespace {

void* zstd_alloc(void*, size_t size) { return kit_alloc_detail::should_fail() ? nullptr : std::malloc(size); }
void zstd_free(void*, void* p) { std::free(p); }

}  // namespace

int16_t decode_zstd_strip(StripIo& io, uint32_t) {
    read_lsb_first_input(io);
    const ZSTD_customMem memory = {zstd_alloc, zstd_free, nullptr};
    ZSTD_DStream* stream = ZSTD_createDStream_advanced(memory);
    if (stream == nullptr || ZSTD_isError(ZSTD_initDStream(stream))) {
        ZSTD_freeDStream(stream);
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    }
    size_t error = 0;
    const uint64_t wanted = uint64_t{io.shape.row_bytes} * io.strip_rows;
    const StreamRun run =
        run_stream(io, wanted, [&](const uint8_t* in, uint64_t in_n, uint8_t* out, uint64_t out_n) {
            ZSTD_inBuffer input = {in, static_cast<size_t>(in_n), 0};
            ZSTD_outBuffer output = {out, static_cast<size_t>(out_n), 0};
            const size_t result = ZSTD_decompressStream(stream, &output, &input);
            StreamStep step;
            step.taken = input.pos;
            step.made = output.pos;
            step.damaged = ZSTD_isError(result) != 0;
            step.ended = !step.damaged && result == 0;  // the frame is complete
            if (step.damaged) error = result;
            return step;
        });
    ZSTD_freeDStream(stream);
    if (run.damaged) {
        if (ZSTD_getErrorCode(error) == ZSTD_error_memory_allocation) {
            kit_report(MSG_NO_INTERNAL_BUFFER);
        } else {
            kit_reportf(MSG_CODEC_DAMAGED, "ZSTD", unit_name(io), static_cast<unsigned>(io.strip),
                        ZSTD_getErrorName(error));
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
