// Helpers shared by the public setters (kit/write/setters.cpp), the
// directory output and the tag store (kit/write/tags.cpp).
#pragma once

#include <cstdint>

#include "kit/tiff.hpp"

namespace write_detail {

// Opened with OPEN_CREATE or OPEN_UPDATE: the handle has a tag-data list.
inline bool writable(const TiffFile& file) { return opened_for_writing(file) && file.has_tag_data_list; }

// The tag store: what set_tag, prepare_standard_tags, set_resolution,
// prepare_colour_map and set_datetime do (kit/write/write.hpp), without
// installing the directory writer, so that the directory output can call
// them. store_text is the ASCII setters' common part: 0, or -1.
int16_t store_tag(TiffFile& file, uint16_t tag, uint16_t type, uint32_t count, const void* data);
int16_t prepare_tags(TiffFile& file);
int16_t store_resolution(TiffFile& file, double x, double y, uint16_t unit);
int16_t store_colour_map(TiffFile& file);
int16_t store_text(TiffFile& file, uint16_t tag, const char* text);
int16_t store_datetime(TiffFile& file, const char* text);

}  // namespace write_detail
