// How the kit's JPEG readers (new-style in kit/codec/jpeg.cpp, old-style in
// kit/codec/ojpeg.cpp) take what the JPEG library reports. An error jumps
// back to the reader's setjmp on `jump`. Warnings are not printed, but two
// are remembered: the input ran out, and the entropy-coded data ended at a
// marker before its rows. A frame of more than JPEG_SCAN_LIMIT scans is an
// error.
#pragma once

// jpeglib.h needs the FILE and size_t of <cstdio> before it.
#include <cstdio>
// (its own block, so that it stays first)
#include <jpeglib.h>

#include <csetjmp>

// Scans of one frame: a sequential frame has one or one a component, a
// progressive one some ten; a stream of thousands of tiny scans would make
// the library pass over its whole coefficient array for each.
inline constexpr int JPEG_SCAN_LIMIT = 100;

struct JpegErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool input_ran_out = false;
    bool hit_marker = false;  // the entropy-coded data ended before the rows
    bool too_many_scans = false;
};

// Makes the decompressor with these handlers, its working memory held to
// memory_limit bytes; nothing is remembered yet.
void create_jpeg_decompressor(jpeg_decompress_struct& cinfo, JpegErrors& errors, jpeg_progress_mgr& progress,
                              long memory_limit);
// Forgets the warnings remembered, before the next stream.
void clear_jpeg_errors(JpegErrors& errors);
// Why the library stopped, into why (JMSG_LENGTH_MAX bytes).
void jpeg_failure_reason(jpeg_decompress_struct& cinfo, const JpegErrors& errors, char* why);
