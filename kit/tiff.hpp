// ORTOLAN, the TIFF kit: the handle, byte order, error reporting, the image
// file directory, classification and tag queries, the colour look-up arrays
// and the strip layer. The decoders are in kit/codec, the writing side in
// kit/write.
//
// Conventions: operations return 0 for success and -1 for failure (16-bit),
// or a pointer that is null on failure. A failure is reported once through
// the error handler and then returned; the kit never ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// ---------------------------------------------------------------------------
// Constants

// Byte order of a file: 0 little-endian ("II"); 1..0x80 big-endian ("MM"),
// stored as 0x80. A value above 0x80 (compared signed) is refused.
inline constexpr uint16_t ORDER_II = 0;
inline constexpr uint16_t ORDER_MM = 0x80;

// Open flags: the low four bits select the mode.
inline constexpr uint16_t OPEN_READ = 1;
inline constexpr uint16_t OPEN_CREATE = 2;
inline constexpr uint16_t OPEN_UPDATE = 3;
inline constexpr uint16_t OPEN_MODE_MASK = 0x0F;
inline constexpr uint16_t OPEN_DIR_AT_CLOSE = 0x20;
inline constexpr uint16_t OPEN_DIR_FIRST = 0x40;
inline constexpr uint16_t OPEN_BIG_ENDIAN = 0x80;

// The kit's version, 1.29.1; every text that names it is formatted from
// these three numbers.
inline constexpr uint16_t KIT_VERSION_MAJOR = 1;
inline constexpr uint16_t KIT_VERSION_MINOR = 29;
inline constexpr uint16_t KIT_VERSION_PATCH = 1;
// The version as one number: major in the high 16 bits, minor in bits
// 8..15, patch in bits 0..7.
inline constexpr uint32_t KIT_VERSION =
    uint32_t{KIT_VERSION_MAJOR} << 16 | uint32_t{KIT_VERSION_MINOR} << 8 | uint32_t{KIT_VERSION_PATCH};

// Field types of a directory entry.
enum FieldType : uint16_t {
    TYPE_BYTE = 1,
    TYPE_ASCII = 2,
    TYPE_SHORT = 3,
    TYPE_LONG = 4,
    TYPE_RATIONAL = 5,
    TYPE_SBYTE = 6,
    TYPE_UNDEFINED = 7,
    TYPE_SSHORT = 8,
    TYPE_SLONG = 9,
    TYPE_SRATIONAL = 10,
    TYPE_FLOAT = 11,
    TYPE_DOUBLE = 12,
    // The 64-bit integers of BigTIFF (read only in a BigTIFF file).
    TYPE_LONG8 = 16,
    TYPE_SLONG8 = 17,
    TYPE_IFD8 = 18,
};

// Tags the kit knows by number.
enum TagNumber : uint16_t {
    TAG_NEW_SUBFILE_TYPE = 254,
    TAG_SUBFILE_TYPE = 255,
    TAG_IMAGE_WIDTH = 256,
    TAG_IMAGE_LENGTH = 257,
    TAG_BITS_PER_SAMPLE = 258,
    TAG_COMPRESSION = 259,
    TAG_PHOTOMETRIC = 262,
    TAG_FILL_ORDER = 266,
    TAG_DOCUMENT_NAME = 269,
    TAG_IMAGE_DESCRIPTION = 270,
    TAG_MAKE = 271,
    TAG_MODEL = 272,
    TAG_STRIP_OFFSETS = 273,
    TAG_ORIENTATION = 274,
    TAG_SAMPLES_PER_PIXEL = 277,
    TAG_ROWS_PER_STRIP = 278,
    TAG_STRIP_BYTE_COUNTS = 279,
    TAG_MIN_SAMPLE_VALUE = 280,
    TAG_MAX_SAMPLE_VALUE = 281,
    TAG_X_RESOLUTION = 282,
    TAG_Y_RESOLUTION = 283,
    TAG_PLANAR_CONFIGURATION = 284,
    TAG_T4_OPTIONS = 292,
    TAG_T6_OPTIONS = 293,
    TAG_RESOLUTION_UNIT = 296,
    TAG_SOFTWARE = 305,
    TAG_DATE_TIME = 306,
    TAG_ARTIST = 315,
    TAG_HOST_COMPUTER = 316,
    TAG_PREDICTOR = 317,
    TAG_WHITE_POINT = 318,
    TAG_JPEG_TABLES = 347,
    TAG_COLOR_MAP = 320,
    TAG_TILE_WIDTH = 322,
    TAG_TILE_LENGTH = 323,
    TAG_TILE_OFFSETS = 324,
    TAG_TILE_BYTE_COUNTS = 325,
    TAG_EXTRA_SAMPLES = 338,
    TAG_SAMPLE_FORMAT = 339,
    TAG_S_MIN_SAMPLE_VALUE = 340,
    TAG_S_MAX_SAMPLE_VALUE = 341,
    TAG_JPEG_PROC = 512,
    TAG_JPEG_INTERCHANGE_FORMAT = 513,
    TAG_JPEG_INTERCHANGE_FORMAT_LENGTH = 514,
    TAG_JPEG_RESTART_INTERVAL = 515,
    TAG_JPEG_Q_TABLES = 519,
    TAG_JPEG_DC_TABLES = 520,
    TAG_JPEG_AC_TABLES = 521,
    TAG_YCBCR_COEFFICIENTS = 529,
    TAG_YCBCR_SUBSAMPLING = 530,
    TAG_REFERENCE_BLACK_WHITE = 532,
    TAG_COPYRIGHT = 33432,
};

// Compression values.
inline constexpr uint16_t COMPRESSION_NONE_0 = 0;  // read as no compression
inline constexpr uint16_t COMPRESSION_NONE = 1;
inline constexpr uint16_t COMPRESSION_CCITT_1D = 2;
inline constexpr uint16_t COMPRESSION_GROUP3 = 3;
inline constexpr uint16_t COMPRESSION_GROUP4 = 4;
inline constexpr uint16_t COMPRESSION_LZW = 5;
inline constexpr uint16_t COMPRESSION_OLD_JPEG = 6;  // JPEG in the form before the tables tag
inline constexpr uint16_t COMPRESSION_JPEG = 7;
inline constexpr uint16_t COMPRESSION_DEFLATE = 8;
inline constexpr uint16_t COMPRESSION_CCITT_1D_WORD = 32771;  // Modified Huffman, rows word-aligned
inline constexpr uint16_t COMPRESSION_NEXT = 32766;           // NeXT's 2-bit grey runs
inline constexpr uint16_t COMPRESSION_PACKBITS = 32773;
inline constexpr uint16_t COMPRESSION_THUNDERSCAN = 32809;    // 4-bit grey runs and deltas
inline constexpr uint16_t COMPRESSION_PIXARLOG = 32909;       // log-coded differences under zlib
inline constexpr uint16_t COMPRESSION_SGILOG = 34676;         // LogL and LogLuv, byte planes in runs
inline constexpr uint16_t COMPRESSION_SGILOG24 = 34677;       // LogLuv in 24 bits
inline constexpr uint16_t COMPRESSION_ADOBE_DEFLATE = 32946;  // the number older writers use for Deflate
inline constexpr uint16_t COMPRESSION_JBIG = 34661;           // ISO JBIG (T.82), bi-level
inline constexpr uint16_t COMPRESSION_LERC = 34887;           // LERC blobs, perhaps inside Deflate or ZSTD
inline constexpr uint16_t COMPRESSION_LZMA = 34925;           // .xz streams of LZMA2
inline constexpr uint16_t COMPRESSION_ZSTD = 50000;           // Zstandard frames
inline constexpr uint16_t COMPRESSION_WEBP = 50001;           // WebP pictures, lossy or lossless

// PhotometricInterpretation values.
inline constexpr uint16_t PHOTOMETRIC_WHITE_IS_ZERO = 0;
inline constexpr uint16_t PHOTOMETRIC_BLACK_IS_ZERO = 1;
inline constexpr uint16_t PHOTOMETRIC_RGB = 2;
inline constexpr uint16_t PHOTOMETRIC_PALETTE = 3;
inline constexpr uint16_t PHOTOMETRIC_SEPARATED = 5;
inline constexpr uint16_t PHOTOMETRIC_YCBCR = 6;
inline constexpr uint16_t PHOTOMETRIC_CIELAB = 8;
inline constexpr uint16_t PHOTOMETRIC_LOGL = 32844;    // log luminance
inline constexpr uint16_t PHOTOMETRIC_LOGLUV = 32845;  // log luminance and chromaticity u', v'

// The image classes (ImageClass), 0 until classified.
enum ImageClassCode : uint16_t {
    CLASS_UNKNOWN = 0,
    CLASS_B = 1,
    CLASS_G2 = 2,
    CLASS_G4 = 3,
    CLASS_G8 = 4,
    CLASS_R = 5,
    CLASS_P1 = 6,
    CLASS_P2 = 7,
    CLASS_P4 = 8,
    CLASS_P8 = 9,
    CLASS_TOWNS16 = 10,
    CLASS_TOWNS256 = 11,
    CLASS_TOWNS32K = 12,
    CLASS_S = 13,
    CLASS_Y = 14,
    CLASS_CIELAB = 15,
};
using ImageClass = uint16_t;

// SampleFormat values.
inline constexpr uint16_t SAMPLE_UNSIGNED = 1;
inline constexpr uint16_t SAMPLE_SIGNED = 2;
inline constexpr uint16_t SAMPLE_FLOAT = 3;
inline constexpr uint16_t SAMPLE_UNDEFINED = 4;  // read as unsigned

// Direct index delivery flags (set_direct_index_flags).
inline constexpr uint16_t DIRECT_INDEX_1BIT = 0x01;
inline constexpr uint16_t DIRECT_INDEX_2BIT = 0x02;
inline constexpr uint16_t DIRECT_INDEX_4BIT = 0x08;
inline constexpr uint16_t DIRECT_INDEX_8BIT = 0x10;

// Strip layer limits: no kit buffer exceeds ALLOC_LIMIT bytes.
inline constexpr uint32_t CHUNK_SIZE = 20480;
inline constexpr uint32_t ALLOC_LIMIT = 65535;

// ---------------------------------------------------------------------------
// Records

// One kept tag of the directory.
struct TagEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint64_t count = 0;  // 32-bit in a classic file, 64-bit in a BigTIFF
    // 1 when the values fit in 4 bytes (and so in the first 4 bytes of a
    // BigTIFF's 8-byte value field), or are one 64-bit integer of a BigTIFF.
    uint16_t held = 0;
    // Held in the entry: LONG (and SLONG) the value; SHORT (and SSHORT) the
    // first value in bits 0..15 and the second in bits 16..31, both in
    // machine order; BYTE, ASCII,
    // SBYTE, UNDEFINED and FLOAT the 4 bytes as stored, byte i in bits
    // 8i..8i+7; LONG8, SLONG8 and IFD8 the 64-bit value. Not held (or count
    // 0): the absolute file position of the values (base offset included);
    // for the 5 to 8 bytes a BigTIFF holds in its value field, the position
    // of that field. The "16-bit value" of a tag is always the low 16 bits of
    // this field.
    uint64_t value = 0;
};

// A tag's values copied into memory for a caller of get_tag_value.
struct TAGIMG {
    uint16_t count = 0;  // low 16 bits of the tag's count
    uint16_t type = 0;
    std::unique_ptr<uint32_t[]> values;  // SHORT/LONG: one per value; RATIONAL: num, den pairs
    std::unique_ptr<uint8_t[]> bytes;    // BYTE/ASCII: count bytes and a 0 byte
    uint32_t value_count = 0;            // entries held in `values`
};

// A block of tag data queued for writing (kit/write).
struct TagData {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t size = 0;  // bytes in `block`
    std::unique_ptr<uint8_t[]> block;
};

// Rows put together from several decoded units: the tiles of a row of tiles,
// or the strips of the planes (a plane's strip is a tile as wide as the
// image). Set by setup_strips for a file read with tiles or with separate
// planes of several samples; inactive for every other file.
struct TileLayout {
    bool active = false;
    bool tiles = false;            // the units are tiles, not the strips of planes
    uint16_t planes = 1;           // 1, or SamplesPerPixel for separate planes
    uint32_t across = 1;           // units side by side in a band, per plane
    uint32_t bands = 0;            // rows of units down the image
    uint32_t unit_width = 0;       // pixels of a unit's row, 1..65535
    uint32_t unit_rows = 0;        // rows of a unit, 1..65535
    uint32_t unit_pixel_bits = 0;  // bits of a column within a unit (a pixel, one sample for planes, a block)
    // Pixels of a column: 1, or h of subsampled YCbCr, whose decoded rows
    // are rows of h x v blocks (v: the StripState's row_group).
    uint16_t column_pixels = 1;
    uint32_t unit_row_bytes = 0;  // decoded bytes of a unit's row, at most ALLOC_LIMIT
    uint32_t sample_bytes = 0;    // planes: bytes of one sample; 0 for samples of 1, 2 or 4 bits
    uint32_t region_size = 0;     // memory mode: bytes of one unit in the band buffer
    uint64_t band_size = 0;       // decoded bytes of all units of a band
    // Tiles side by side under horizontal differencing: each tile's rows
    // start from an absolute pixel, which is made relative to the pixel
    // before it, so that the row is differenced across its whole width.
    bool redifference = false;
    uint16_t sample_count = 0;  // samples of a pixel in the put-together row
    uint16_t sample_bits = 0;   // 8 or 16 for redifference
};

struct StripEntry {
    uint64_t offset = 0;  // absolute: base offset included
    // A BigTIFF's 64-bit count is held up to UINT32_MAX, which is more than
    // any strip of 65535 rows of at most ALLOC_LIMIT bytes decodes to.
    uint32_t byte_count = 0;
};

// The per-file strip record.
struct StripState {
    uint16_t single_strip = 0;  // 1: one uncompressed strip read directly (direct mode)
    std::unique_ptr<StripEntry[]> strip_table;
    uint32_t strip_table_length = 0;  // entries in strip_table
    std::unique_ptr<uint8_t[]> input_buffer;
    uint32_t input_buffer_size = 0;
    std::unique_ptr<uint8_t[]> output_buffer;  // CHUNK_SIZE bytes, temporary-file mode
    uint32_t bytes_per_pixel = 0;              // stride of one pixel; 1 below a byte per sample
    uint32_t bytes_per_row = 0;
    uint16_t extra_samples = 0;
    TileLayout layout;
    // Image rows that share one decoded row: 1, or the vertical subsampling
    // of YCbCr (2 or 4), whose decoded rows are rows of blocks.
    uint16_t row_group = 1;
};

// The handle of one open TIFF file.
struct TiffFile {
    int fd = -1;
    uint16_t byte_order = ORDER_II;
    uint16_t open_flags = 0;
    uint16_t entry_count = 0;  // entries of the directory read, 0..65535
    uint16_t image_class = CLASS_UNKNOWN;
    int16_t base_offset = 0;  // 0, or 128 with a 128-byte prefix
    int16_t directories_read = 0;
    // Bytes of an offset in the file: 4 in a classic TIFF (number 42), 8 in
    // a BigTIFF (number 43), whose counts are 64-bit too.
    uint16_t offset_size = 4;
    uint64_t directory_offset = 0;       // absolute position of the first directory
    uint64_t next_directory_offset = 0;  // of the directory after the last read; 0: none
    uint32_t new_subfile_type = 0;
    uint16_t samples_per_pixel = 0;
    uint16_t bits_per_sample = 0;  // first value; 0 when not held in the entry
    uint16_t photometric = 0;
    uint16_t compression = 0;
    uint64_t strip_offset = 0;  // the only strip, or the StripOffsets array when not held
    uint32_t rows_per_strip = 0;
    uint32_t strip_byte_count = 0;  // the only strip's (at most UINT32_MAX); 0 when not held
    uint16_t image_width = 0;
    uint16_t image_length = 0;
    double x_resolution = 0.0;
    double y_resolution = 0.0;
    uint16_t min_sample_value = 0;
    uint16_t max_sample_value = 0;
    uint64_t colour_map_offset = 0;
    uint16_t fill_order = 1;
    uint16_t planar_configuration = 0;  // 0 when the tag is absent
    uint16_t has_colour_map = 0;
    // SampleFormat shared by all samples (SAMPLE_*), set by classify_image;
    // 0 when the samples differ or the tag cannot be read.
    uint16_t sample_format = SAMPLE_UNSIGNED;
    // The directory in file order (the writing side keeps it in tag order).
    std::vector<std::unique_ptr<TagEntry>> directory;
    // Tag data queued for writing; has_tag_data_list for OPEN_CREATE/OPEN_UPDATE.
    std::vector<std::unique_ptr<TagData>> tag_data;
    bool has_tag_data_list = false;
    uint32_t queued_data_size = 0;
    // Look-up arrays, all of lut_length entries, indexed by sample value.
    std::unique_ptr<uint16_t[]> red;
    std::unique_ptr<uint16_t[]> green;
    std::unique_ptr<uint16_t[]> blue;
    uint32_t lut_length = 0;
    uint16_t strips_per_image = 0;
    uint16_t predictor_flag = 0;  // the row converters undo horizontal differencing
    // 0, or the Predictor the strip layer undoes in every decoded row: 2
    // (horizontal differencing) or 3 (floating point).
    uint16_t row_predictor = 0;
    std::unique_ptr<StripState> strips;
    std::unique_ptr<uint16_t[]> ink_table;  // 256 entries, class 13
};

// The open mode of a handle: OPEN_READ and OPEN_UPDATE read the file,
// OPEN_CREATE and OPEN_UPDATE write it.
inline bool opened_for_reading(const TiffFile& file) {
    return (file.open_flags & OPEN_MODE_MASK & OPEN_READ) != 0;
}
inline bool opened_for_writing(const TiffFile& file) {
    return (file.open_flags & OPEN_MODE_MASK & OPEN_CREATE) != 0;
}

// Whether the file is a BigTIFF (8-byte offsets and counts).
inline bool is_bigtiff(const TiffFile& file) { return file.offset_size == 8; }

// The 16-bit value of a tag: the low 16 bits of the entry's value field.
inline uint16_t value16(const TagEntry& entry) { return static_cast<uint16_t>(entry.value & 0xFFFFu); }

// ---------------------------------------------------------------------------
// Error reporting

using ErrorHandler = void (*)(const char* message);

void set_error_handler(ErrorHandler handler);
// Prints "(ORTOLAN v1.29.1) message" and a line end on standard error.
void default_error_printer(const char* message);
// Calls the handler (or the default printer when the slot is empty) once.
void kit_report(const char* message);
// Formats the message into a local buffer and reports it.
void kit_reportf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// How many messages the kit has reported since the program started: a caller
// compares two readings to learn whether a failure between them said why.
uint32_t kit_reports_made();

// ---------------------------------------------------------------------------
// Kit-wide switches (the state itself lives in kit/kit_state.hpp)

int16_t kit_status();
// Why the last open_tiff could not open its file (an errno value), 0 when it
// could. The kit stays silent when the file is absent (ENOENT, ENOTDIR):
// the caller says so; for any other reason (no permission, a directory) the
// kit reports the file as unreadable, with the name and the reason.
int kit_open_error();
// True when the last open_tiff failed because its file is absent.
bool kit_open_found_no_file();
void set_kit_status(int16_t status);
uint16_t kit_trace();
// The page to show: classify_image reads the page-th directory of the file
// (1, the first, unless set). A file with fewer directories is refused.
uint16_t kit_page();
void set_kit_page(uint16_t page);
// True when the last classify_image failed because the file has fewer
// directories than kit_page.
bool page_missing();
// The pages of the file at `path`: the directories its chain links, a
// chain that comes back on itself counted once round; at most 65535.
// 0 when the file cannot be opened as TIFF or its first directory cannot
// be read. Silent, and the handle in use (if any) is left as it was.
uint16_t count_pages(const char* path);
void set_kit_trace(uint16_t on);

// ---------------------------------------------------------------------------
// Byte order. On failure the readers return all bits set and set kit_status
// to -1, so callers test kit_status after a series of reads.

uint16_t read_u16(int fd, uint16_t order);
uint32_t read_u32(int fd, uint16_t order);
int16_t write_u16(int fd, uint16_t value, uint16_t order);
int16_t write_u32(int fd, uint32_t value, uint16_t order);
uint16_t decode_u16(const uint8_t* bytes, uint16_t order);
uint32_t decode_u32(const uint8_t* bytes, uint16_t order);
int16_t encode_u16(uint8_t* bytes, uint16_t value, uint16_t order);
int16_t encode_u32(uint8_t* bytes, uint32_t value, uint16_t order);
// A BigTIFF's 64-bit value: two 32-bit halves, the lower first in "II".
inline uint64_t decode_u64(const uint8_t* bytes, uint16_t order) {
    const uint64_t first = decode_u32(bytes, order);
    if (first == 0xFFFFFFFFu && static_cast<int16_t>(order) > static_cast<int16_t>(ORDER_MM))
        return UINT64_MAX;  // refused, and reported once
    const uint64_t second = decode_u32(bytes + 4, order);
    return order == ORDER_II ? (second << 32 | first) : (first << 32 | second);
}

// ---------------------------------------------------------------------------
// The handle

TiffFile* open_tiff(const char* path, uint16_t flags);
void close_tiff(TiffFile* file);
uint32_t kit_version();
uint16_t set_direct_index_flags(uint16_t flags);  // -1 (0xFFFF) keeps the word
uint16_t direct_index_flags();
void set_strip_listing(uint16_t level);
uint16_t strip_listing();

// ---------------------------------------------------------------------------
// The directory

// The n-th directory (from 1) into the handle: its entry count, 0 to
// 65535, or -1 after a failure (reported).
int32_t read_directory(TiffFile& file, int16_t n);
TagEntry* find_tag(const TiffFile& file, uint16_t tag);
void clear_directory(TiffFile& file);
// Bytes per value of a field type: 1, 2, 4 or 8; 0 for a type outside 1..12.
uint32_t field_type_size(uint16_t type);
// The same for the types a file being read may hold: those of
// field_type_size, and in a BigTIFF also LONG8, SLONG8 and IFD8 (8 bytes).
uint32_t stored_type_size(const TiffFile& file, uint16_t type);

// ---------------------------------------------------------------------------
// Classification and tag queries

int16_t classify_image(TiffFile& file, int16_t strict);
TAGIMG* get_tag_value(TiffFile& file, uint16_t tag);
void release_tag_value(TAGIMG* value);
uint16_t live_tag_values();  // the count of unreleased TAGIMG records
// The first values (at most capacity) of a numeric tag of any type, as
// reals: the number read, or -1 when the tag is absent or unreadable.
// Reports nothing.
int32_t get_tag_reals(TiffFile& file, uint16_t tag, double* values, uint32_t capacity);
// YCbCrSubSampling (2, 2 without the tag); false unless both are 1, 2 or 4.
bool ycbcr_subsampling(const TiffFile& file, uint16_t* horizontal, uint16_t* vertical);
uint16_t get_predictor(const TiffFile& file);
// The Orientation the picture is drawn with, 1..8: where the stored rows
// and columns lie in the picture (1: row 0 at the top, column 0 at the
// left). 1 when the tag is absent, holds no single number (a type other
// than BYTE, SHORT or LONG, or no value) or a number outside 1..8.
uint16_t get_orientation(const TiffFile& file);
// The tag's value as stored (its first, held in the entry), for the report;
// false when the tag is absent or holds no single number.
bool stored_orientation(const TiffFile& file, uint32_t* value);
uint32_t get_t4_options(const TiffFile& file);
uint32_t get_t6_options(const TiffFile& file);
uint16_t get_resolution_unit(const TiffFile& file);
int16_t get_resolution(TiffFile& file);
const char* compression_name(const TiffFile& file);
const char* class_name(ImageClass image_class);
// The display name of a tag; unnamed tags come back as three hex digits.
// The returned text stays valid until the next call.
const char* tag_name(const TagEntry& entry);

// ---------------------------------------------------------------------------
// Colour look-up arrays

struct BilevelFill {
    uint8_t white = 0x00;  // byte written for a white run
    uint8_t black = 0x00;  // byte written for a black run
};
BilevelFill& bilevel_fill();

int16_t build_map_arrays(TiffFile& file, uint16_t red_bits, uint16_t green_bits, uint16_t blue_bits);
int16_t build_grey_ramp(TiffFile& file, uint16_t bits);
int16_t build_bilevel_arrays(TiffFile& file);
int16_t build_towns16_arrays(TiffFile& file);
int16_t build_towns256_arrays(TiffFile& file);
int16_t build_ink_table(TiffFile& file);
int16_t build_gamma_arrays(TiffFile& file, double gamma);

// ---------------------------------------------------------------------------
// The strip layer

int16_t setup_strips(TiffFile& file);
uint8_t* setup_strip_buffers(TiffFile& file);  // null: temporary-file mode
uint8_t* alloc_rgb_row(TiffFile& file);        // ImageWidth x 3 bytes; free with free_rgb_row
void free_rgb_row(uint8_t* row);
// How the bytes of a row fetch_row hands out are read.
struct RowFacts {
    // The bit (or nibble) order of the strip or unit the row was decoded
    // in: lowest-order first (FillOrder 2 as stored), else highest first
    // (the file's FillOrder 1, or rows a decoder or a reversal put highest
    // bit first).
    bool low_first = false;
    // Which of the image rows sharing one decoded row this one is
    // (0..row_group - 1; 0 unless the StripState's row_group is above 1).
    uint16_t phase = 0;
};
// Row j of the strip loaded last; with facts, how its bytes are read too.
const uint8_t* fetch_row(TiffFile& file, uint16_t j, uint8_t* strip_image, RowFacts* facts = nullptr);
// Decoded rows of a strip: RowsPerStrip, or fewer when rows share one.
uint32_t decoded_rows_per_strip(const TiffFile& file);
// Undoes the handle's row_predictor in one decoded row of bytes per row
// bytes, leaving the samples as an uncompressed row holds them (in the
// file's byte order). Nothing to do when row_predictor is 0.
void undo_row_predictor(const TiffFile& file, uint8_t* row);
void release_strip_buffers(uint8_t* strip_image);
