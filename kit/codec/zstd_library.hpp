// libzstd's entries, for the ZSTD decoder (zstd.cpp) and the LERC blobs
// inside Zstandard frames (lerc.cpp): looked up in the library
// (KESTREL_ZSTD_SONAME) when the first is decoded.
#pragma once

#include "kit/compression.hpp"

#if KESTREL_HAVE_ZSTD

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_createDStream_advanced: the kit's allocation hook
#include <zstd.h>
#include <zstd_errors.h>

struct ZstdLibrary {
    bool tried = false, complete = false;
    decltype(&ZSTD_createDStream) create = nullptr;
    decltype(&ZSTD_createDStream_advanced) create_advanced = nullptr;
    decltype(&ZSTD_initDStream) init = nullptr;
    decltype(&ZSTD_decompressStream) decompress = nullptr;
    decltype(&ZSTD_freeDStream) release = nullptr;
    decltype(&ZSTD_isError) is_error = nullptr;
    decltype(&ZSTD_getErrorCode) error_code = nullptr;
    decltype(&ZSTD_getErrorName) error_name = nullptr;
};

// Loads libzstd at the first call; `complete` says whether it has every entry.
const ZstdLibrary& zstd_library();

#endif
