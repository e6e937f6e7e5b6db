// The loop of the byte-stream decoders that a library runs (ZSTD, LZMA):
// the library is handed the bytes waiting in the input source and the room
// left in the output block, again and again, until the unit holds its rows,
// the stream ends, it is damaged, or a call moves nothing. Nothing of the
// unit is held beyond the input chunk, the library's own window and the
// output block.
#pragma once

#include <algorithm>
#include <cstdint>

#include "kit/strip_io.hpp"

// What one call of the library did.
struct StreamStep {
    uint64_t taken = 0;  // input bytes consumed
    uint64_t made = 0;   // output bytes written
    bool ended = false;  // the stream is complete
    bool damaged = false;
};

// How a stream run ended.
struct StreamRun {
    uint64_t produced = 0;
    bool damaged = false;
    bool sink_full = false;  // the sink takes no more of this unit
};

// Runs step(in, in_n, out, out_n) -> StreamStep over the unit of io until
// it holds `wanted` bytes, the stream ends or is damaged, or a call makes
// no progress (the input is used up).
template <class Step>
StreamRun run_stream(StripIo& io, uint64_t wanted, Step&& step) {
    StreamRun run;
    while (run.produced < wanted) {
        if (io.out_cursor == io.out_end && !open_next_output_block(io)) {
            run.sink_full = true;
            break;
        }
        const uint64_t held = static_cast<uint64_t>(io.in_end - io.in_cursor);
        const uint64_t room = static_cast<uint64_t>(io.out_end - io.out_cursor);
        const StreamStep s = step(io.in_cursor, held, io.out_cursor, std::min(room, wanted - run.produced));
        io.in_cursor += s.taken;
        io.out_cursor += s.made;
        run.produced += s.made;
        if (io.in_cursor == io.in_end && io.in_chunked) refill_input_chunk(io);
        if (s.damaged) {
            run.damaged = true;
            break;
        }
        if (s.ended || (s.taken == 0 && s.made == 0)) break;
    }
    return run;
}
