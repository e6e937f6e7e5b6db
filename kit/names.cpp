// Display names of compressions, image classes and tags.
#include <cstdio>

#include "kit/compression.hpp"
#include "kit/kit_state.hpp"
#include "kit/tiff.hpp"

namespace {

// clang-format off
constexpr const char* CLASS_NAMES[] = {
    "UnKnown",
    "Class B",
    "Class G 2 BitsSample",
    "Class G 4 BitsSample",
    "Class G 8 BitsSample",
    "Class R",
    "Class P 1 BitsSample",
    "Class P 2 BitsSample",
    "Class P 4 BitsSample",
    "Class P 8 BitsSample",
    "Class Towns  16 Color",
    "Class Towns 256 Color",
    "Class Towns 32K Color",
    "Class S",
    "Class Y",
    "Class R CIELAB.",
};
// clang-format on

// Tags 254..341; a tag without a name reads as its number in hexadecimal.
constexpr uint16_t BASELINE_FIRST = 254;
// clang-format off
constexpr const char* BASELINE_NAMES[] = {
    "NewSubfileType", "SubfileType", "ImageWidth", "ImageLength", "BitsPerSample",           // 254..258
    "Compression", "104", "105", "PhotometricInterpretation", "Threshholding",               // 259..263
    "CellWidth", "CellLength", "FillOrder", "10B", "10C",                                    // 264..268
    "DocumentName", "ImageDescription", "Make", "Model", "StripOffsets",                     // 269..273
    "Orientation", "113", "114", "SamplesPerPixel", "RowsPerStrip",                          // 274..278
    "StripByteCounts", "MinSampleValue", "MaxSampleValue", "XResolution", "YResolution",     // 279..283
    "PlanarConfiguration", "PageName", "XPosition", "YPosition", "FreeOffsets",              // 284..288
    "FreeByteCounts", "GrayResponseUnit", "GrayResponseCurve", "T4 Options", "T6 Options",   // 289..293
    "126", "127", "Resolution Unit", "PageNumber", "12A",                                    // 294..298
    "12B", "12C", "TransferFunction", "12E", "12F",                                          // 299..303
    "130", "Software", "DateTime", "133", "134",                                             // 304..308
    "135", "136", "137", "138", "139",                                                       // 309..313
    "13A", "Artist", "HostComputer", "Predictor", "WhitePoint",                              // 314..318
    "PrimaryChromaticities", "ColorMap", "HalftoneHints", "TileWidth", "TileLength",         // 319..323
    "TileOffsets", "TileByteCounts", "BadFaxLines", "CleanFaxData", "ConsecutiveBadFaxLines",  // 324..328
    "149", "14A", "14B", "InkSet", "InkNames",                                               // 329..333
    "NumberOfInks", "14F", "DotRange", "TargetPrinter", "ExtraSamples",                      // 334..338
    "SampleFormat", "SMinSampleValue", "SMaxSampleValue",                                    // 339..341
};
// clang-format on
static_assert(sizeof BASELINE_NAMES / sizeof BASELINE_NAMES[0] == 88);

// Tags 512..532.
constexpr uint16_t JPEG_FIRST = 512;
// Inclusive, unlike the end of the baseline range: 532 - 512 + 1 gives the 21 entries the
// assertion below requires.
constexpr uint16_t JPEG_LAST = 532;
// clang-format off
constexpr const char* JPEG_NAMES[] = {
    "JPEGProc", "JPEGInterchangeFormat", "JPEGInterchangeFormatLength", "JPEGRestartInterval",  // 512..515
    "204", "JPEGLosslessPredictors", "JPEGPointTransforms", "JPEGQTable",                      // 516..519
    "JPEGDCTable", "JPEGACTable", "20A", "20B",                                                // 520..523
    "20C", "20D", "20E", "20F",                                                                // 524..527
    "210", "YCbCrCoefficients", "YCbCrSubSampling", "YCbCrPositioning",                        // 528..531
    "ReferenceBlackWhite",                                                                     // 532
};
// clang-format on
static_assert(sizeof JPEG_NAMES / sizeof JPEG_NAMES[0] == JPEG_LAST - JPEG_FIRST + 1);

constexpr uint16_t TAG_PHOTOSHOP = 34377;
// An exclusive bound: 769 reads as "Private", while 768 itself falls through to its number, "300".
constexpr uint16_t PRIVATE_ABOVE = 768;

}  // namespace

const char* compression_name(const TiffFile& file) {
    const CompressionFacts* facts = compression_facts(file.compression);
    return facts != nullptr ? facts->name : "UnKnown";
}

// The class value is the index, so the order of CLASS_NAMES must follow the values of ImageClass.
// A value past the table's end gets the CLASS_UNKNOWN entry instead of reading beyond it.
const char* class_name(ImageClass image_class) {
    if (image_class >= sizeof CLASS_NAMES / sizeof CLASS_NAMES[0]) return CLASS_NAMES[CLASS_UNKNOWN];
    return CLASS_NAMES[image_class];
}

// The order of the tests matters: each range relies on the earlier ones having taken their tags.
// Named tags return constant text, but an unnamed one returns a buffer in the kit's state.
const char* tag_name(const TagEntry& entry) {
    const uint16_t tag = entry.tag;
    if (tag == TAG_COPYRIGHT) return "Copyright";
    if (tag > PRIVATE_ABOVE) return tag == TAG_PHOTOSHOP ? "Private(PhotoShop)" : "Private";
    // Tag 530, for example, gives index 18, "YCbCrSubSampling".
    if (tag >= JPEG_FIRST && tag <= JPEG_LAST) return JPEG_NAMES[tag - JPEG_FIRST];
    // Keeps the index below from going negative: 253 would also pass the next test and give -1.
    if (tag < BASELINE_FIRST) return "Un Defined";
    // The bound is 254 + 88 = 342, so it moves with the table. Tag 256 gives index 2,
    // "ImageWidth".
    if (tag < BASELINE_FIRST + sizeof BASELINE_NAMES / sizeof BASELINE_NAMES[0]) {
        return BASELINE_NAMES[tag - BASELINE_FIRST];
    }
    // 342..511 and 533..768 have no table entry: their number, as the
    // unnamed entries of the tables read.
    char* text = kit_state().tag_name_text;
    // Tags that get here have three hexadecimal digits, four bytes with the terminator: 342
    // becomes "156". The size is taken from the array itself, since sizeof text would be that of a
    // pointer.
    snprintf(text, sizeof kit_state().tag_name_text, "%03X", tag);
    // The next unnamed tag overwrites this text, so a caller that needs two such names at once
    // must copy the first.
    return text;
}
