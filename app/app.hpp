// The viewer: command line and run control, the load-and-display pipeline,
// the information report and the version line.
#pragma once

#include <cstdint>
#include <vector>

#include "display/display.hpp"

// The program entry: returns the exit status (the process ends with it).
int kestrel_main(int argc, char** argv);

// The key waiting on the keyboard, 0 when none (Escape is 27).
uint16_t poll_key();

// Puts the drivers of the display mode in the driver table: 0, or -1 when
// the table cannot be allocated (reported).
int16_t install_mode_drivers(DisplayMode mode);

struct RunSettings;
struct PictureFile;
// Shows the files of a display run, each page of each where a person sees
// them (the first shown is first_page of the first file), and returns the
// exit status: 0 when every picture loaded was shown, 255 when one failed,
// or the status that ended the run (a faulty configuration file, no memory
// for the driver table).
int show_pictures(const std::vector<PictureFile>& files, const RunSettings& run, const char* program_path,
                  uint16_t first_page);

// Shows one TIFF file; 0 when the whole image was drawn, -1 otherwise.
int16_t load_and_display(const char* file_name, uint16_t direct_flags);

// The report of -i at levels 0 to 2; 0, or -1 when the file cannot be
// opened or classified.
int16_t print_tiff_report(const char* file_name, int16_t level);
void print_kit_version();

struct TiffFile;
// One line per sample of a pixel: its bits and the range of values used.
void print_sample_ranges(TiffFile& file);
