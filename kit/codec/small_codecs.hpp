// What the small run-length decoders of kit/codec/ share: the strip's
// stored bytes taken one at a time, never more than its byte count (each
// with its bits reversed under FillOrder 2, which these decoders read
// themselves), and the message of a damaged stream.
#pragma once

#include <cstdint>

#include "kit/codec/ccitt.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"
#include "kit/strip_io.hpp"

// The strip's coded bytes: at most `left` more from the input source.
struct CodedInput {
    StripIo& io;
    uint32_t left;  // stored bytes of the strip not yet taken

    // The next byte; false once the strip's bytes are used up.
    bool take(uint8_t& byte) {
        if (left == 0 || input_exhausted(io)) return false;
        --left;
        byte = next_input_byte(io);
        if (io.lsb_first) byte = reversed_bits[byte];
        return true;
    }
    // n bytes straight to the output; false when the strip's bytes end first.
    bool copy(uint32_t n) {
        if (io.lsb_first) {
            for (uint8_t byte = 0; n > 0; --n) {
                if (!take(byte)) return false;
                put_output_byte(io, byte);
            }
            return true;
        }
        while (n > 0) {
            if (left == 0 || input_exhausted(io)) return false;
            const uint64_t held = static_cast<uint64_t>(io.in_end - io.in_cursor);
            uint32_t k = n < left ? n : left;
            if (k > held) k = static_cast<uint32_t>(held);
            copy_input_to_output(io, k, true);
            n -= k;
            left -= k;
        }
        return true;
    }
};

// Reports the strip (or tile) as damaged coded data of the compression
// `name`; returns -1.
inline int16_t report_damaged(const StripIo& io, const char* name) {
    kit_reportf(MSG_CODED_DAMAGED, name, unit_name(io), static_cast<unsigned>(io.strip));
    return -1;
}
