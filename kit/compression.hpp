// What the kit knows of each Compression value, in one table: its name in
// the report, whether it is read, whether a Predictor applies to it, how
// FillOrder 2 reaches its stored bytes, and whether its strips may end
// early without being damaged. Classification, the names and the strip
// layer read these facts here; the decoders are in kit/codec/load.cpp's
// dispatch, one row each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/tiff.hpp"

// The compressions read through outside libraries are read when the build
// has the library (CMake finds it and says so with these, 1 or 0); without
// it their row stays and says they are not read.
#ifndef KESTREL_HAVE_ZSTD
#define KESTREL_HAVE_ZSTD 0
#endif
#ifndef KESTREL_HAVE_LZMA
#define KESTREL_HAVE_LZMA 0
#endif
#ifndef KESTREL_HAVE_WEBP
#define KESTREL_HAVE_WEBP 0
#endif
#ifndef KESTREL_HAVE_LERC
#define KESTREL_HAVE_LERC 0
#endif
#ifndef KESTREL_HAVE_JBIG
#define KESTREL_HAVE_JBIG 0
#endif

// How FillOrder 2 is read for a compression's strips.
enum class FillRule : uint8_t {
    none,         // never reversed; the decoded rows keep the file's FillOrder
    lzw_clear,    // reversed when the code stream begins with the reversed Clear code
    zlib_header,  // reversed when only the reversed first byte names zlib method 8
    whole_bytes,  // reversed for samples of 8 bits or more, except the Towns classes
    decoder,      // the decoder reads FillOrder itself; its rows are highest bit first
};

// Which option tag can make an otherwise readable compression unreadable.
enum class UnreadableOption : uint8_t {
    none,
    t4_uncompressed,  // T4Options bit 1 (uncompressed mode)
    t6_uncompressed,  // T6Options bit 1
    no_jpeg_stream,   // neither JPEGInterchangeFormat nor JPEGQTables (old-style JPEG)
};

struct CompressionFacts {
    uint16_t value;
    const char* name;  // "... Compression" in the report
    bool readable;
    UnreadableOption unless;
    bool predictor;  // a Predictor tag applies
    FillRule fill;
    bool ends_quietly;  // a strip may give fewer rows than it has at the end of its data
};

// clang-format off
inline constexpr CompressionFacts COMPRESSIONS[] = {
    // value, name, readable, unless, predictor, fill, ends_quietly
    {COMPRESSION_NONE_0, "UnKnown", true, UnreadableOption::none, false, FillRule::whole_bytes, false},
    {COMPRESSION_NONE, "Un", true, UnreadableOption::none, false, FillRule::whole_bytes, false},
    {COMPRESSION_CCITT_1D, "CCITT 1D", true, UnreadableOption::none, false, FillRule::decoder, true},
    {COMPRESSION_GROUP3, "Group 3 Fax", true, UnreadableOption::t4_uncompressed, false, FillRule::decoder, true},
    {COMPRESSION_GROUP4, "Group 4 Fax", true, UnreadableOption::t6_uncompressed, false, FillRule::decoder, true},
    {COMPRESSION_LZW, "LZW", true, UnreadableOption::none, true, FillRule::lzw_clear, false},
    {COMPRESSION_OLD_JPEG, "JPEG", true, UnreadableOption::no_jpeg_stream, false, FillRule::none, false},
    {COMPRESSION_JPEG, "JPEG", true, UnreadableOption::none, false, FillRule::none, false},
    {COMPRESSION_DEFLATE, "Deflate", true, UnreadableOption::none, true, FillRule::zlib_header, false},
    {COMPRESSION_CCITT_1D_WORD, "CCITT 1D/Word", true, UnreadableOption::none, false, FillRule::decoder, true},
    {COMPRESSION_NEXT, "NeXT", true, UnreadableOption::none, false, FillRule::decoder, false},
    {COMPRESSION_PACKBITS, "PackBits", true, UnreadableOption::none, false, FillRule::whole_bytes, false},
    {COMPRESSION_THUNDERSCAN, "ThunderScan", true, UnreadableOption::none, false, FillRule::decoder, false},
    {COMPRESSION_PIXARLOG, "PixarLog", true, UnreadableOption::none, false, FillRule::zlib_header, false},
    {COMPRESSION_SGILOG, "SGILog", true, UnreadableOption::none, false, FillRule::decoder, false},
    {COMPRESSION_SGILOG24, "SGILog24", false, UnreadableOption::none, false, FillRule::none, false},
    {COMPRESSION_ADOBE_DEFLATE, "Deflate", true, UnreadableOption::none, true, FillRule::zlib_header, false},
    {COMPRESSION_JBIG, "JBIG", KESTREL_HAVE_JBIG != 0, UnreadableOption::none, false, FillRule::decoder, false},
    {COMPRESSION_LERC, "LERC", KESTREL_HAVE_LERC != 0, UnreadableOption::none, false, FillRule::decoder, false},
    {COMPRESSION_LZMA, "LZMA", KESTREL_HAVE_LZMA != 0, UnreadableOption::none, true, FillRule::decoder, false},
    {COMPRESSION_ZSTD, "ZSTD", KESTREL_HAVE_ZSTD != 0, UnreadableOption::none, true, FillRule::decoder, false},
    {COMPRESSION_WEBP, "WebP", KESTREL_HAVE_WEBP != 0, UnreadableOption::none, false, FillRule::decoder, false},
};
// clang-format on

inline constexpr bool compression_values_unique() {
    for (const CompressionFacts& a : COMPRESSIONS) {
        int seen = 0;
        for (const CompressionFacts& b : COMPRESSIONS) seen += a.value == b.value ? 1 : 0;
        if (seen != 1) return false;
    }
    return true;
}
static_assert(compression_values_unique());

// The row of a Compression value, or null for a value without one (named
// "UnKnown", not read).
const CompressionFacts* compression_facts(uint16_t value);
