// Helpers shared by the tag setters and the directory output.
#pragma once

#include <cstdint>

#include "kit/tiff.hpp"

namespace write_detail {

// Opened with OPEN_CREATE or OPEN_UPDATE: the handle has a tag-data list.
inline bool writable(const TiffFile& file) { return opened_for_writing(file) && file.has_tag_data_list; }

}  // namespace write_detail
