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
// A strip written with FillOrder 2 with the bits of every stored byte
// reversed is reversed back as it is read (kit/fill_order.cpp).
#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include "kit/alloc.hpp"
#include "kit/codec/codec.hpp"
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

}  // namespace

int16_t decode_deflate_strip(StripIo& io, uint32_t) {
    const unsigned strip = io.strip;
    const uint64_t wanted = uint64_t{io.shape.row_bytes} * io.strip_rows;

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
