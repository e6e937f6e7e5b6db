// Helpers shared by the tag setters and the directory output.
#pragma once

#include <cstdint>

#include "kit/tiff.hpp"

namespace write_detail {

// Opened with OPEN_CREATE or OPEN_UPDATE: the handle has a tag-data list.
inline bool writable(const TiffFile& file) {
    uint16_t mode = file.open_flags & OPEN_MODE_MASK;
    return (mode == OPEN_CREATE || mode == OPEN_UPDATE) && file.has_tag_data_list;
}

// The entry of a tag in the directory, or null.
inline TagEntry* entry_of(const TiffFile& file, uint16_t tag) {
    for (const auto& entry : file.directory)
        if (entry->tag == tag) return entry.get();
    return nullptr;
}

}  // namespace write_detail
