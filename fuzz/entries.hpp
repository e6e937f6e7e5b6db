// The entry points shared by the libFuzzer targets and by the replay of the
// kept regression inputs: each takes the bytes of one input, runs it through
// the viewer as a run with the default settings would, and checks that
// nothing was lost on the way (temporary strip files, descriptors, tag value
// records, the input itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Inputs whose image claims more pixels than this are opened, classified
// and closed, but not drawn: their cost is their size, not their content.
inline constexpr uint32_t DRAW_PIXEL_LIMIT = 1u << 17;

// The whole read path: open, classify, strips, decoders, row conversion and
// geometry, drawn by the grey, one-pass and two-pass renderers (with the
// pre-scan and palette of the two-pass mode) into the emulated screen.
// Returns an empty text, or what was found wrong.
std::string read_path(const uint8_t* data, size_t size);

// The information report at levels 0, 1 and 2.
std::string report(const uint8_t* data, size_t size);

// The configuration-file reader, followed by a reset of its settings.
std::string config(const uint8_t* data, size_t size);

// The directory of the input file and of the temporary strip files.
std::string scratch_directory();

// Sends standard output to /dev/null for the rest of the process.
void discard_stdout();

}  // namespace fuzz
