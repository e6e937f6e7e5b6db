// LERC (Compression 34887). A strip or tile is one LERC blob (perhaps
// wrapped in a zlib stream or a Zstandard frame, as LercParameters says):
// a header (version, checksum, width, height, the values of a pixel, the
// data type, the range of the values and the error allowed), a mask of
// valid pixels, and the values, coded per block of pixels as a constant,
// bit-stuffed offsets from the block's minimum, or raw.
//
// liblerc decodes the whole blob into the unit's samples, which go to the
// output sink row by row. The library is loaded when the first LERC unit
// is decoded, not when the program starts: it brings the C++ runtime with
// it, which a run that reads no LERC file would pay for in start-up time
// and memory. The values of a pixel are stored as the file
// holds them (RGB interleaved, or one plane of separate planes), except
// that an 8-bit unassociated alpha may be left out of the values and kept
// as the mask: it is 255 where the mask says valid, 0 elsewhere. Floating-
// point values the mask calls invalid are NaN.
//
// Under FillOrder 2 the writer has reversed the bits of every stored byte;
// they are turned back as they are read, and the decoded rows are highest
// bit first.
#include "kit/compression.hpp"

#if KESTREL_HAVE_LERC

#include <Lerc_c_api.h>
#include <dlfcn.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "kit/alloc.hpp"
#include "kit/codec/library_codecs.hpp"
#include "kit/codec/zstd_library.hpp"
#include "kit/codec_state.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"

namespace {

// LercParameters.
constexpr uint16_t TAG_LERC_PARAMETERS = 50674;
constexpr uint32_t LERC_WRAP_NONE = 0;
constexpr uint32_t LERC_WRAP_DEFLATE = 1;
constexpr uint32_t LERC_WRAP_ZSTD = 2;

// liblerc's data types.
enum LercType : uint32_t {
    LERC_CHAR,
    LERC_UCHAR,
    LERC_SHORT,
    LERC_USHORT,
    LERC_INT,
    LERC_UINT,
    LERC_FLOAT,
    LERC_DOUBLE
};

// The liblerc data type of the file's samples, or -1 for none.
int lerc_type(uint16_t bits, uint16_t format) {
    const bool is_signed = format == SAMPLE_SIGNED;
    if (format == SAMPLE_FLOAT) return bits == 32 ? int{LERC_FLOAT} : bits == 64 ? int{LERC_DOUBLE} : -1;
    switch (bits) {
        case 8:
            return is_signed ? LERC_CHAR : LERC_UCHAR;
        case 16:
            return is_signed ? LERC_SHORT : LERC_USHORT;
        case 32:
            return is_signed ? LERC_INT : LERC_UINT;
        default:
            return -1;
    }
}

enum class Unwrapped { whole, damaged, no_room };

// The blob inside a zlib stream or a Zstandard frame, into `blob`; `why` says
// what is damaged.
Unwrapped unwrap(const std::vector<uint8_t>& stored, uint32_t wrapping, std::vector<uint8_t>& blob,
                 const char** why) {
    const size_t step = 1u << 16;
    bool no_room = false;
    auto make_room = [&]() {
        no_room = blob.size() + step > LIBRARY_UNIT_LIMIT || !kit_make_room(blob, step);
        return !no_room;
    };
    if (wrapping == LERC_WRAP_DEFLATE) {
        z_stream z{};
        if (inflateInit(&z) != Z_OK) return Unwrapped::no_room;
        z.next_in = const_cast<Bytef*>(stored.data());
        z.avail_in = static_cast<uInt>(stored.size());
        int status = Z_OK;
        while (status == Z_OK) {
            if (!make_room()) break;
            const size_t had = blob.size();
            blob.resize(had + step);
            z.next_out = blob.data() + had;
            z.avail_out = static_cast<uInt>(step);
            status = inflate(&z, Z_NO_FLUSH);
            blob.resize(had + step - z.avail_out);
        }
        if (status != Z_STREAM_END) *why = z.msg != nullptr ? z.msg : "the zlib stream is cut";
        inflateEnd(&z);
        return status == Z_STREAM_END ? Unwrapped::whole : no_room ? Unwrapped::no_room : Unwrapped::damaged;
    }
#if KESTREL_HAVE_ZSTD
    const ZstdLibrary& zstd = zstd_library();
    // (Without libzstd the frame is refused as a build without it refuses it.)
    if (wrapping == LERC_WRAP_ZSTD && zstd.complete) {
        ZSTD_DStream* stream = zstd.create();
        if (stream == nullptr) return Unwrapped::no_room;
        ZSTD_inBuffer in = {stored.data(), stored.size(), 0};
        size_t result = 1;
        while (result != 0 && !zstd.is_error(result)) {
            if (!make_room()) break;
            const size_t had = blob.size();
            blob.resize(had + step);
            ZSTD_outBuffer out = {blob.data() + had, step, 0};
            result = zstd.decompress(stream, &out, &in);
            blob.resize(had + out.pos);
            if (!zstd.is_error(result) && result != 0 && out.pos == 0 && in.pos == in.size) break;
        }
        zstd.release(stream);
        if (result != 0) *why = zstd.is_error(result) ? zstd.error_name(result) : "the ZSTD frame is cut";
        return result == 0 ? Unwrapped::whole : no_room ? Unwrapped::no_room : Unwrapped::damaged;
    }
#endif
    *why = "unknown additional compression";
    return Unwrapped::damaged;
}

}  // namespace

int16_t prepare_lerc(const TiffFile& file) {
    copy_unit_samples(file);
    CodecState& codec = codec_state();
    double values[2] = {};
    // (The query reads the file through its descriptor, and changes nothing
    // else of the handle.)
    const FilePlaceKept kept(file.fd);
    const int32_t n = get_tag_reals(const_cast<TiffFile&>(file), TAG_LERC_PARAMETERS, values, 2);
    codec.lerc_version = n >= 1 ? static_cast<uint32_t>(values[0]) : 0;
    codec.lerc_wrapping = n >= 2 ? static_cast<uint32_t>(values[1]) : LERC_WRAP_NONE;
    return 0;
}

// liblerc's two entries, looked up in the library (KESTREL_LERC_SONAME) at
// the first use; the library stays loaded for the rest of the run.
struct LercLibrary {
    bool tried = false;
    decltype(&lerc_getBlobInfo) blob_info = nullptr;
    decltype(&lerc_decode) decode = nullptr;
};

const LercLibrary& lerc_library() {
    static LercLibrary library;
    if (!library.tried) {
        library.tried = true;
        if (void* handle = dlopen(KESTREL_LERC_SONAME, RTLD_NOW | RTLD_LOCAL)) {
            library.blob_info =
                reinterpret_cast<decltype(&lerc_getBlobInfo)>(dlsym(handle, "lerc_getBlobInfo"));
            library.decode = reinterpret_cast<decltype(&lerc_decode)>(dlsym(handle, "lerc_decode"));
        }
    }
    return library;
}

int16_t decode_lerc_strip(StripIo& io, uint32_t byte_count) {
    read_lsb_first_input(io);
    const CodecState& codec = codec_state();
    const unsigned unit = io.strip;
    const LercLibrary& lerc = lerc_library();
    if (lerc.blob_info == nullptr || lerc.decode == nullptr) {
        // Installed without its library: as a build without it says.
        kit_reportf(MSG_COMPRESSION_UNSUPPORTED, "LERC");
        return -1;
    }
    auto damaged = [&](const char* why) -> int16_t {
        kit_reportf(MSG_CODEC_DAMAGED, "LERC", unit_name(io), unit, why);
        return -1;
    };
    auto no_memory = []() -> int16_t {
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    };

    std::vector<uint8_t> stored;
    if (byte_count > LIBRARY_UNIT_LIMIT || !read_unit_bytes(io, byte_count, stored)) return no_memory();
    if (stored.size() < byte_count) {
        kit_reportf(MSG_CODEC_SHORT, "LERC", unit_name(io), unit);
        return -1;
    }
    std::vector<uint8_t> unwrapped;
    if (codec.lerc_wrapping != LERC_WRAP_NONE) {
        const char* why = "";
        const Unwrapped result = unwrap(stored, codec.lerc_wrapping, unwrapped, &why);
        if (result == Unwrapped::no_room) return no_memory();
        if (result == Unwrapped::damaged) return damaged(why);
        stored.clear();
        stored.shrink_to_fit();
    }
    const std::vector<uint8_t>& blob = codec.lerc_wrapping != LERC_WRAP_NONE ? unwrapped : stored;
    if (blob.size() > std::numeric_limits<unsigned>::max()) return no_memory();
    const unsigned blob_size = static_cast<unsigned>(blob.size());

    // { version, data type, values per pixel, columns, rows, bands, valid
    // pixels, blob size, masks }
    unsigned info[9] = {};
    double range[3] = {};
    if (blob.empty() || lerc.blob_info(blob.data(), blob_size, info, range, 9, 3) != 0)
        return damaged("no LERC blob");
    const uint32_t type = info[1], depth = info[2], cols = info[3], rows = info[4], bands = info[5];
    const uint32_t masks = info[8];
    const int wanted_type = lerc_type(io.shape.bits, codec.unit_format);
    const uint32_t sample_bytes = io.shape.bits / 8;
    // The alpha kept as the mask: one value fewer than the pixel has.
    const bool alpha_mask = codec.unit_alpha_last && type == LERC_UCHAR && io.shape.samples >= 2 &&
                            depth == io.shape.samples - 1u;
    const uint32_t samples = alpha_mask ? depth + 1 : depth;
    if (wanted_type < 0 || type != static_cast<uint32_t>(wanted_type) || bands != 1 ||
        (samples != io.shape.samples) || uint64_t{cols} * samples * sample_bytes != io.shape.row_bytes ||
        rows < io.strip_rows || masks > 1)
        return damaged("the blob does not match the image");

    uint64_t size = 0;
    if (!checked_mul<uint64_t>(uint64_t{cols} * depth * sample_bytes, rows, &size) ||
        size > LIBRARY_UNIT_LIMIT)
        return no_memory();
    std::vector<uint8_t> values;
    std::vector<uint8_t> valid;
    if (!kit_make_room(values, static_cast<size_t>(size)) ||
        (masks != 0 && !kit_make_room(valid, size_t{cols} * rows)))
        return no_memory();
    values.resize(static_cast<size_t>(size));
    valid.resize(masks != 0 ? size_t{cols} * rows : 0);
    const unsigned status = lerc.decode(
        blob.data(), blob_size, static_cast<int>(masks), masks != 0 ? valid.data() : nullptr,
        static_cast<int>(depth), static_cast<int>(cols), static_cast<int>(rows), 1, type, values.data());
    if (status != 0) return damaged("the blob cannot be decoded");

    const size_t in_row = size_t{cols} * depth * sample_bytes;
    if (!alpha_mask && masks != 0 && (type == LERC_FLOAT || type == LERC_DOUBLE)) {
        // Invalid pixels are not a number.
        for (size_t p = 0; p < size_t{cols} * rows; ++p) {
            if (valid[p] != 0) continue;
            uint8_t* at = values.data() + p * depth * sample_bytes;
            for (uint32_t d = 0; d < depth; ++d) {
                if (type == LERC_FLOAT) {
                    const float nan = std::numeric_limits<float>::quiet_NaN();
                    std::memcpy(at + d * 4, &nan, 4);
                } else {
                    const double nan = std::numeric_limits<double>::quiet_NaN();
                    std::memcpy(at + d * 8, &nan, 8);
                }
            }
        }
    }
    if (!alpha_mask) {
        put_output_bytes(io, values.data(), uint64_t{in_row} * io.strip_rows);
        return 0;
    }
    // Each pixel's values with its alpha after them, a row at a time.
    std::vector<uint8_t> row;
    if (!kit_make_room(row, io.shape.row_bytes)) return no_memory();
    row.resize(io.shape.row_bytes);
    for (uint32_t y = 0; y < io.strip_rows; ++y) {
        const uint8_t* from = values.data() + size_t{y} * in_row;
        const uint8_t* mask = masks != 0 ? valid.data() + size_t{y} * cols : nullptr;
        uint8_t* to = row.data();
        for (uint32_t x = 0; x < cols; ++x) {
            std::memcpy(to, from, depth);
            to[depth] = mask == nullptr || mask[x] != 0 ? 255 : 0;
            to += depth + 1;
            from += depth;
        }
        put_output_bytes(io, row.data(), row.size());
    }
    return 0;
}

#endif
