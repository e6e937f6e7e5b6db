// Deflate (Compression 8, and 32946, the number older writers give it). A
// strip is one zlib stream: a two-byte header (compression method 8 in the
// low nibble of the first byte, the two bytes a multiple of 31 read as one
// big-endian number), deflate blocks (stored, fixed or dynamic Huffman codes
// of literals and back references into the last 32 KiB), and an Adler-32
// checksum of the decoded bytes.
//
// The stream is inflated by zlib straight from the input source into the
// output sink, block by block: nothing of the strip is held beyond the
// input chunk, zlib's window and the output block. The strip ends once it
// holds its rows (bytes per row x the rows of this strip); a stream that is
// damaged, or that ends (or whose input runs out) before then, ends the
// strip with a message and -1.
//
// Where the build has ISA-L, its inflate decodes the stream first, in the
// same way and into the same output blocks, and its result is taken when it
// is certainly the one zlib would give: the header checked as zlib checks
// it, every row of the strip decoded, and the stream complete with its
// checksum right. Anything else (a damaged or short stream, data beyond the
// strip that does not end soon, a stream cut before its checksum) starts
// the strip again with zlib, whose messages and rows are the ones kept.
// ISA-L is loaded when the first Deflate strip is read, its two entries
// looked up once for the run; without it every strip goes to zlib.
//
// A strip written with FillOrder 2 with the bits of every stored byte
// reversed is reversed back as it is read (kit/fill_order.cpp).
#include <zlib.h>
#if KESTREL_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <cstdlib>

#include "kit/alloc.hpp"
#include "kit/codec/codec.hpp"
#include "kit/codec/library_codecs.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"

namespace {

// zlib's allocations, through the kit's failure hook.
voidpf deflate_alloc(voidpf, uInt items, uInt size) {
    size_t n = 0;
    if (!checked_mul<size_t>(items, size, &n) || kit_alloc_detail::should_fail()) return Z_NULL;
    return std::malloc(n);
}
void deflate_free(voidpf, voidpf p) { std::free(p); }

#if KESTREL_HAVE_ISAL

// Decoded bytes beyond the strip's rows that ISA-L may go through to reach
// the end of the stream and its checksum, as zlib would look at them.
constexpr uint32_t ISAL_TAIL_LIMIT = 65536;

// ISA-L's entries, looked up in the library (KESTREL_ISAL_SONAME) at the
// first use.
struct IsalLibrary {
    bool tried = false, complete = false;
    decltype(&isal_inflate_init) init = nullptr;
    decltype(&isal_inflate) inflate = nullptr;
};

const IsalLibrary& isal_library() {
    static IsalLibrary library;
    if (!library.tried) {
        library.tried = true;
        if (void* handle = load_codec_library(KESTREL_ISAL_SONAME)) {
            library.complete = look_up(handle, "isal_inflate_init", library.init) &&
                               look_up(handle, "isal_inflate", library.inflate);
        }
    }
    return library;
}

// The zlib header of the stream as zlib accepts it: method 8, a window of
// at most 32 KiB, no preset dictionary, the check bits right.
bool plain_zlib_header(const StripIo& io) {
    if (io.in_end - io.in_cursor < 2) return false;
    const uint32_t cmf = io.in_cursor[0];
    const uint32_t flg = io.in_cursor[1];
    return (cmf & 0x0Fu) == 8 && (cmf >> 4) <= 7 && (flg & 0x20u) == 0 && (cmf * 256 + flg) % 31 == 0;
}

// The strip through ISA-L: true when it decoded every row of the strip and
// the stream ended with its checksum right; false, with the sink holding
// whatever it was given, in every other case.
bool inflate_with_isal(StripIo& io, uint64_t wanted) {
    const IsalLibrary& isal = isal_library();
    if (!isal.complete || !plain_zlib_header(io) || kit_alloc_detail::should_fail()) return false;
    auto* state = static_cast<inflate_state*>(std::malloc(sizeof(inflate_state)));
    if (state == nullptr) return false;
    isal.init(state);
    state->crc_flag = ISAL_ZLIB;

    uint64_t produced = 0;
    bool ok = false;
    uint8_t tail[4096];
    uint64_t tail_made = 0;
    for (;;) {
        const bool in_tail = produced >= wanted;
        if (!in_tail && io.out_cursor == io.out_end && !open_next_output_block(io)) break;
        if (io.in_cursor == io.in_end) break;  // the input is used up
        const uint64_t held = static_cast<uint64_t>(io.in_end - io.in_cursor);
        const uint64_t room = in_tail ? sizeof tail : static_cast<uint64_t>(io.out_end - io.out_cursor);
        const uint32_t in_n = static_cast<uint32_t>(std::min<uint64_t>(held, 0x40000000u));
        const uint32_t out_n = static_cast<uint32_t>(in_tail ? room : std::min(room, wanted - produced));
        state->next_in = const_cast<uint8_t*>(io.in_cursor);
        state->avail_in = in_n;
        state->next_out = in_tail ? tail : io.out_cursor;
        state->avail_out = out_n;
        const int status = isal.inflate(state);
        const uint32_t taken = in_n - state->avail_in;
        const uint32_t made = out_n - state->avail_out;
        io.in_cursor += taken;
        if (in_tail) {
            tail_made += made;
        } else {
            io.out_cursor += made;
            produced += made;
        }
        if (io.in_cursor == io.in_end && io.in_chunked) refill_input_chunk(io);
        if (status != ISAL_DECOMP_OK) break;
        if (state->block_state == ISAL_BLOCK_FINISH) {
            ok = produced >= wanted;
            break;
        }
        if (tail_made > ISAL_TAIL_LIMIT || (taken == 0 && made == 0)) break;
    }
    std::free(state);
    return ok;
}

#endif

// The strip through zlib.
int16_t inflate_with_zlib(StripIo& io, uint64_t wanted) {
    const unsigned strip = io.strip;

    z_stream z{};
    z.zalloc = deflate_alloc;
    z.zfree = deflate_free;
    if (inflateInit(&z) != Z_OK) {
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    }

    uint64_t produced = 0;
    int status = Z_OK;
    bool sink_full = false;
    while (produced < wanted) {
        if (io.out_cursor == io.out_end && !open_next_output_block(io)) {
            sink_full = true;  // the sink takes no more of this strip
            break;
        }
        if (io.in_cursor == io.in_end) break;  // the input is used up
        const uint64_t held = static_cast<uint64_t>(io.in_end - io.in_cursor);
        const uint64_t room = static_cast<uint64_t>(io.out_end - io.out_cursor);
        uInt in_n = static_cast<uInt>(std::min<uint64_t>(held, 0x40000000u));
        const uInt out_n = static_cast<uInt>(std::min<uint64_t>(room, wanted - produced));
        z.next_in = const_cast<Bytef*>(io.in_cursor);
        z.avail_in = in_n;
        z.next_out = io.out_cursor;
        z.avail_out = out_n;
        status = inflate(&z, Z_NO_FLUSH);
        in_n -= z.avail_in;
        const uInt out_made = out_n - z.avail_out;
        io.in_cursor += in_n;
        io.out_cursor += out_made;
        produced += out_made;
        if (io.in_cursor == io.in_end && io.in_chunked) refill_input_chunk(io);
        if (status == Z_STREAM_END) break;
        if (status != Z_OK && status != Z_BUF_ERROR) break;
        if (in_n == 0 && out_made == 0) break;  // no progress: taken as a stream cut short
    }

    const bool damaged = status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_MEM_ERROR;
    if (damaged) {
        const char* why = status == Z_MEM_ERROR   ? "out of memory"
                          : status == Z_NEED_DICT ? "preset dictionary"
                          : z.msg != nullptr      ? z.msg
                                                  : "invalid data";
        kit_reportf(MSG_DEFLATE_DAMAGED, unit_name(io), strip, why);
    }
    inflateEnd(&z);
    if (damaged) return -1;
    if (produced < wanted && !sink_full) {
        kit_reportf(MSG_DEFLATE_SHORT, unit_name(io), strip);
        return -1;
    }
    return 0;
}

}  // namespace

int16_t decode_deflate_strip(StripIo& io, uint32_t) {
    const uint64_t wanted = uint64_t{io.shape.row_bytes} * io.strip_rows;
#if KESTREL_HAVE_ISAL
    const UnitMark mark = mark_unit(io);
    if (mark.usable) {
        if (inflate_with_isal(io, wanted)) return 0;
        if (!rewind_unit(io, mark)) {
            kit_reportf(MSG_DEFLATE_DAMAGED, unit_name(io), io.strip, "read error");
            return -1;
        }
    }
#endif
    return inflate_with_zlib(io, wanted);
}
