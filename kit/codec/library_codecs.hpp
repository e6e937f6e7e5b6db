// The decoders built on outside libraries, each present when the build has
// its library (KESTREL_HAVE_ZSTD and the others, kit/compression.hpp):
// ZSTD and LZMA (byte streams, like Deflate), LERC, WebP and JBIG (one
// coded picture per strip or tile).
//
// Like the kit's own decoders they see one unit through its StripIo: they
// read its stored bytes from the input source and write its decoded rows to
// the output sink, the unit's strip_rows rows of bytes_per_row bytes. What
// they need of the file beyond that (the LERC parameters, the samples of a
// pixel) their prepare step copies into the codec record once per image. A
// damaged stream is reported, naming the unit, and gives -1.
#pragma once

#include <cstdint>

#include "kit/compression.hpp"
#include "kit/strip_io.hpp"
#include "kit/tiff.hpp"

#if KESTREL_HAVE_ZSTD
int16_t decode_zstd_strip(StripIo& io, uint32_t byte_count);
#endif
#if KESTREL_HAVE_LZMA
int16_t decode_lzma_strip(StripIo& io, uint32_t byte_count);
#endif
#if KESTREL_HAVE_LERC
// Copies LercParameters (version, additional compression) and the layout of
// the samples into the codec record. 0, or -1 (reported) when they cannot
// be read.
int16_t prepare_lerc(TiffFile& file);
int16_t decode_lerc_strip(StripIo& io, uint32_t byte_count);
#endif
#if KESTREL_HAVE_WEBP
// Copies the samples of a pixel into the codec record; 0 or -1 (reported).
int16_t prepare_webp(TiffFile& file);
int16_t decode_webp_strip(StripIo& io, uint32_t byte_count);
#endif
#if KESTREL_HAVE_JBIG
int16_t decode_jbig_strip(StripIo& io, uint32_t byte_count);
#endif
