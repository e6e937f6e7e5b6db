// The writing side of ORTOLAN: tags collected on a handle opened with
// OPEN_CREATE or OPEN_UPDATE, and the directory written after the image data
// (OPEN_DIR_AT_CLOSE, by close_tiff) or before it (OPEN_DIR_FIRST, by the
// strip set-up).
//
// Layout of a written file, all numbers in the file's byte order:
//   OPEN_DIR_AT_CLOSE: header . image data from 8 . directory . queued data . colour map
//   OPEN_DIR_FIRST:    header . directory at 8 . queued data . colour map . image data
// The kit writes no image data: the caller writes it at the strip offset
// (file.strip_offset once the directory is written, 8 with OPEN_DIR_AT_CLOSE).
//
// Every operation refuses (returns -1, no message) a handle opened with
// OPEN_READ, and installs the directory writer into the kit, so that
// close_tiff and the strip set-up can write the directory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/tiff.hpp"

// The Software text of a file whose writer set none and the Copyright text
// every written file carries, formatted with the kit's major, minor and
// patch numbers ("v1.29.01").
inline constexpr const char DEFAULT_SOFTWARE_FORMAT[] = "any software with ORTOLAN v%d.%02d.%02d";
inline constexpr const char KIT_BANNER_FORMAT[] =
    "ORTOLAN TIFF kit v%d.%02d.%02d, Copyright (C) the ORTOLAN authors";

// Queued blocks are kit buffers: none exceeds this many bytes.
inline constexpr uint32_t TAG_BLOCK_LIMIT = ALLOC_LIMIT;

// Sets the kit's directory-writer hook to write_directory. Idempotent.
void install_writing_side();

// Puts a tag into the directory (ascending tag order, an existing entry
// reused) and queues its values when they do not fit in the entry. The data
// are laid out by type in machine order: bytes; 16-bit values; 32-bit values
// (LONG, FLOAT); numerator/denominator pairs of 32-bit values; 64-bit reals.
// ASCII text that does not end in a 0 byte gets one (count + 1). A block
// queued earlier for the same tag is withdrawn and the blocks after it move
// up. data may be null: the values are then zero.
int16_t set_tag(TiffFile& file, uint16_t tag, uint16_t type, uint32_t count, const void* data);

// Completes the handle's fields with their defaults and sets the standard
// tags from them. The entry count, or -1.
int16_t prepare_standard_tags(TiffFile& file);

// Typed setters: store the fields and run prepare_standard_tags (its result).
int16_t set_image_size(TiffFile& file, uint16_t width, uint16_t length);
int16_t set_sample_layout(TiffFile& file, uint16_t bits_per_sample, uint16_t samples_per_pixel,
                          uint16_t planar_configuration);
int16_t set_planar_configuration(TiffFile& file, uint16_t planar_configuration);
int16_t set_photometric(TiffFile& file, uint16_t photometric);
// -1 without a message for 0 or a value above 32773 (nothing changes).
int16_t set_compression(TiffFile& file, uint16_t compression);

// ASCII setters: 0, or -1 when kit_status is -1 afterwards.
int16_t set_software(TiffFile& file, const char* text);
int16_t set_host_computer(TiffFile& file, const char* text);
int16_t set_artist(TiffFile& file, const char* text);
// null: the current local time as "YYYY/MM/DD hh:mm:ss".
int16_t set_datetime(TiffFile& file, const char* text);
// XResolution and YResolution as RATIONAL trunc(v) x d / d, d 10000 in a
// big-endian file and 1 otherwise; ResolutionUnit as given.
int16_t set_resolution(TiffFile& file, double x, double y, uint16_t unit);

// Fields for an image class 1..13 (bits, samples, photometric, fill order)
// and the image size; palette classes get a zero-filled colour map.
int16_t set_image_class(TiffFile& file, ImageClass image_class, uint16_t width, uint16_t length);

// For a palette image: colour arrays of 2^BitsPerSample entries and the
// ColorMap entry (count 3 x that). 0, or -1.
int16_t prepare_colour_map(TiffFile& file);
// Copies 8-bit (red, green, blue) triples into the colour arrays, one per
// colour-map entry; `bytes` is the size of `triples` and must cover them all.
int16_t set_colour_map(TiffFile& file, const uint8_t* triples, size_t bytes);

// Writes the directory, the queued blocks and the colour map at
// file.directory_offset, once (the OPEN_DIR_* flags are cleared). Adds
// Software, DateTime, Copyright and StripOffsets; file.strip_offset becomes
// the position where the image data go. The entry count, or -1.
int16_t write_directory(TiffFile& file);
