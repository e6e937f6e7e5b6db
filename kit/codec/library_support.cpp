// What the decoders of whole coded pictures share: gathering a unit's
// stored bytes, and the layout of the file's samples.
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "kit/alloc.hpp"
#include "kit/codec/library_codecs.hpp"
#include "kit/codec_state.hpp"
#include "kit/fill_order.hpp"

void read_lsb_first_input(StripIo& io) {
    if (!io.lsb_first || io.reverse_input || io.in_buffer == nullptr) return;
    // The waiting bytes are in the input buffer, which the source reads.
    const std::less_equal<const uint8_t*> at_or_before;
    if (!at_or_before(io.in_buffer, io.in_cursor) || !at_or_before(io.in_cursor, io.in_end)) return;
    uint8_t* waiting = io.in_buffer + (io.in_cursor - io.in_buffer);
    reverse_bits(waiting, static_cast<size_t>(io.in_end - io.in_cursor));
    io.reverse_input = true;
}

bool read_unit_bytes(StripIo& io, uint32_t byte_count, std::vector<uint8_t>& bytes) {
    uint64_t left = byte_count;
    while (left > 0 && io.in_cursor != io.in_end) {
        const uint64_t held = static_cast<uint64_t>(io.in_end - io.in_cursor);
        const size_t k = static_cast<size_t>(std::min(left, held));
        if (!kit_make_room(bytes, k)) return false;
        bytes.insert(bytes.end(), io.in_cursor, io.in_cursor + k);
        io.in_cursor += k;
        left -= k;
        if (io.in_cursor == io.in_end && io.in_chunked) refill_input_chunk(io);
    }
    return true;
}

FilePlaceKept::FilePlaceKept(int fd) : fd_(fd), place_(lseek(fd, 0, SEEK_CUR)) {}
FilePlaceKept::~FilePlaceKept() {
    if (place_ >= 0) lseek(fd_, place_, SEEK_SET);
}

void copy_unit_samples(const TiffFile& file) {
    CodecState& codec = codec_state();
    const bool separate = file.planar_configuration == 2;
    codec.unit_format = file.sample_format;
    double extra[16] = {};
    // (The query reads the file through its descriptor, and changes nothing
    // else of the handle.)
    const FilePlaceKept kept(file.fd);
    const int32_t n = get_tag_reals(const_cast<TiffFile&>(file), TAG_EXTRA_SAMPLES, extra, 16);
    codec.unit_alpha_last = !separate && n > 0 && n < 16 && extra[n - 1] == 2.0;
}
