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
// (What they need of the file beyond the unit's shape in StripIo, the LERC
// parameters and the kind of the samples, the prepare step copies.)
#pragma once

#include <dlfcn.h>
#include <sys/types.h>

#include <cstdint>
#include <vector>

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
int16_t prepare_lerc(const TiffFile& file);
int16_t decode_lerc_strip(StripIo& io, uint32_t byte_count);
#endif
#if KESTREL_HAVE_WEBP
int16_t decode_webp_strip(StripIo& io, uint32_t byte_count);
#endif
#if KESTREL_HAVE_JBIG
int16_t decode_jbig_strip(StripIo& io, uint32_t byte_count);
#endif

// --- the libraries loaded when their first unit is decoded ---

// Every outside library but zlib and libjpeg is loaded by its SONAME
// (KESTREL_<NAME>_SONAME, from the build) when the first unit of its kind
// is decoded, not when the program starts, and stays loaded for the rest of
// the run; each decoder's record of entries is filled once. A system without
// the library refuses its files as a build without it does.
inline void* load_codec_library(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }

// Sets `entry` to the library's function `name`; false when it has none.
template <class Entry>
bool look_up(void* handle, const char* name, Entry& entry) {
    entry = reinterpret_cast<Entry>(dlsym(handle, name));
    return entry != nullptr;
}

// --- shared by the decoders of whole coded pictures (library_support.cpp) ---

// The most a unit's coded picture or decoded samples may take in the
// memory of a library that holds them whole (LERC, WebP, JBIG): more is
// refused as a buffer that cannot be had.
inline constexpr uint64_t LIBRARY_UNIT_LIMIT = uint64_t{256} << 20;

// The stored bytes of a file of FillOrder 2 have had the bits of every byte
// reversed by their writer: from here on the input source hands them out
// turned back (those waiting in the input buffer now, the chunks read
// after as they are read). Nothing when io.lsb_first is not set.
void read_lsb_first_input(StripIo& io);

// Appends at most byte_count bytes of the unit's input source to `bytes`
// (fewer when the source is used up first). False, with the bytes read so
// far, when the room for them cannot be had.
bool read_unit_bytes(StripIo& io, uint32_t byte_count, std::vector<uint8_t>& bytes);

// Keeps the position of the file open on fd while it lives, for a prepare
// step that reads tags.
class FilePlaceKept {
   public:
    explicit FilePlaceKept(int fd);
    ~FilePlaceKept();
    FilePlaceKept(const FilePlaceKept&) = delete;
    FilePlaceKept& operator=(const FilePlaceKept&) = delete;

   private:
    int fd_;
    off_t place_;
};

// Copies what the decoders need of the file's samples beyond the unit's
// shape into the codec record (see CodecState::unit_format).
void copy_unit_samples(const TiffFile& file);
