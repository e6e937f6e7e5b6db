// The row converters of YCbCr and CIE L*a*b* images (colour/colour_spaces.cpp),
// chosen by select_row_converter.
#pragma once

#include "colour/colour.hpp"
#include "kit/tiff.hpp"

// The converter of a class 14 or 15 image, its tables built; none for a
// form without one (samples other than 8 bits, invalid subsampling).
RowConverter select_colour_space_converter(TiffFile& file);
