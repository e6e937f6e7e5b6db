// Classification: completes the defaults a file leaves out, works out the
// strip layout and sorts the image into one of the fifteen image classes
// that choose everything downstream (look-up arrays, row sizes, row
// converter, display driver).
#include "kit/alloc.hpp"
#include "kit/compression.hpp"
#include "kit/kit_state.hpp"
#include "kit/messages.hpp"
#include "kit/tiff.hpp"

namespace {

constexpr uint32_t T4_UNCOMPRESSED = 0x2;  // T4Options; two-dimensional coding (0x1) is read
constexpr uint32_t T6_UNCOMPRESSED = 0x2;  // T6Options

constexpr uint16_t PHOTOMETRIC_NO_DIRECT = 14;  // never read directly, even uncompressed

constexpr uint16_t TOWNS_32K_MAX_SAMPLE = 0x7FFF;
constexpr double TOWNS_256_RESOLUTION = 75.0;
constexpr uint32_t TOWNS_256_STRIP_OFFSET = 512;

// Colour samples of PhotometricInterpretation 0..8; any later value is taken
// to have one.
constexpr uint16_t COLOUR_SAMPLES[] = {1, 1, 3, 1, 1, 3, 3, 3, 3};

uint16_t colour_samples_of(uint16_t photometric) {
    return photometric < sizeof COLOUR_SAMPLES / sizeof COLOUR_SAMPLES[0] ? COLOUR_SAMPLES[photometric] : 1;
}

bool compression_supported(const TiffFile& file) {
    const CompressionFacts* facts = compression_facts(file.compression);
    if (facts == nullptr || !facts->readable) return false;
    switch (facts->unless) {
        case UnreadableOption::t4_uncompressed:
            return (get_t4_options(file) & T4_UNCOMPRESSED) == 0;
        case UnreadableOption::t6_uncompressed:
            return (get_t6_options(file) & T6_UNCOMPRESSED) == 0;
        case UnreadableOption::no_jpeg_stream:
            return find_tag(file, TAG_JPEG_INTERCHANGE_FORMAT) != nullptr ||
                   find_tag(file, TAG_JPEG_Q_TABLES) != nullptr;
        case UnreadableOption::none:
            break;
    }
    return true;
}

// The forms the viewer does not draw, refused before anything else is
// worked out, each with the reason. (Samples without a class are refused
// where no class fits them.)
bool form_refused(TiffFile& file) {
    if (!compression_supported(file)) {
        kit_reportf(MSG_COMPRESSION_UNSUPPORTED, compression_name(file));
        return true;
    }
    return false;
}

constexpr uint16_t PREDICTOR_NONE = 1;
constexpr uint16_t PREDICTOR_HORIZONTAL = 2;
constexpr uint16_t PREDICTOR_FLOATING_POINT = 3;

// Sets the predictor flag (the row converters undo differencing of samples
// up to 8 bits, and of the Towns 32K pixels of an LZW file) and the row
// predictor (the strip layer undoes differencing of larger samples, and the
// floating-point predictor). False for a floating-point predictor on samples that are not
// whole bytes, and for differencing of samples above 16 bits other than 32
// and 64.
bool choose_predictor(TiffFile& file) {
    file.predictor_flag = 0;
    file.row_predictor = 0;
    const CompressionFacts* facts = compression_facts(file.compression);
    const bool predicted = facts != nullptr && facts->predictor;
    if (!predicted) return true;
    const TagEntry* tag = find_tag(file, TAG_PREDICTOR);
    const uint16_t predictor = tag != nullptr ? value16(*tag) : PREDICTOR_NONE;
    if (predictor == PREDICTOR_HORIZONTAL) {
        const bool towns32k = file.photometric == PHOTOMETRIC_BLACK_IS_ZERO && file.bits_per_sample == 16 &&
                              file.max_sample_value == TOWNS_32K_MAX_SAMPLE;
        const uint16_t bits = file.bits_per_sample;
        if (bits <= 8 || (towns32k && file.compression == COMPRESSION_LZW)) {
            file.predictor_flag = 1;
        } else if (bits <= 16 || bits == 32 || bits == 64) {
            file.row_predictor = PREDICTOR_HORIZONTAL;
        } else {
            // Differencing of 24-bit samples, and of other sizes above 16
            // bits but 32 and 64, is not read: their byte order within a
            // sample is not settled.
            return false;
        }
    } else if (predictor == PREDICTOR_FLOATING_POINT) {
        if (file.bits_per_sample == 0 || file.bits_per_sample % 8 != 0 || file.bits_per_sample > 64)
            return false;
        file.row_predictor = PREDICTOR_FLOATING_POINT;
    }
    return true;
}

// The photometric interpretation of the decoded rows: the JPEG decoder
// turns YCbCr into RGB; old-style JPEG hands out the stored YCbCr.
uint16_t decoded_photometric(const TiffFile& file) {
    if (file.compression == COMPRESSION_JPEG && file.photometric == PHOTOMETRIC_YCBCR) return PHOTOMETRIC_RGB;
    return file.photometric;
}

// Sets the strip count, RowsPerStrip and the single-strip flag; false when a
// separated-planes image has more strip offsets than planes.
bool lay_out_strips(TiffFile& file) {
    StripState& strips = *file.strips;
    const TagEntry* offsets = find_tag(file, TAG_STRIP_OFFSETS);
    const uint32_t length = file.image_length;

    if (file.rows_per_strip == 0) {
        file.rows_per_strip = length;
        if (file.planar_configuration == 1 && offsets != nullptr && offsets->count != 0) {
            file.rows_per_strip = length / offsets->count;
            // More strip offsets than rows: one row per strip, the surplus
            // offsets unused.
            if (file.rows_per_strip == 0 && length != 0) file.rows_per_strip = 1;
        }
    }

    // Tiles are never one strip read directly, and their planes are laid
    // out by their own tags.
    const bool tiled =
        find_tag(file, TAG_TILE_WIDTH) != nullptr || find_tag(file, TAG_TILE_OFFSETS) != nullptr;

    file.strips_per_image = 1;
    strips.single_strip = 1;
    if (file.rows_per_strip == length) {
        if (file.planar_configuration == 2 && !tiled) {
            // One strip per plane.
            if (offsets == nullptr || offsets->count > file.samples_per_pixel) return false;
            file.strips_per_image = file.samples_per_pixel;
            strips.single_strip = 0;
        }
    } else if (file.rows_per_strip < length) {
        if (offsets != nullptr) {
            // At most 65535 strips: rows_per_strip is at least 1 here.
            file.strips_per_image = trunc16((length + file.rows_per_strip - 1) / file.rows_per_strip);
        } else {
            file.rows_per_strip = length;
        }
    }
    if (file.strips_per_image > 1 || tiled) strips.single_strip = 0;
    return true;
}

// 8 bits, one colour sample: grey, or the Towns 256-colour class for the
// exact layout that marks it.
int16_t classify_8bit_single(TiffFile& file) {
    if (!opened_for_reading(file)) return CLASS_G8;
    // Without a resolution the image cannot be a Towns picture (it needs
    // exactly 75 x 75): it is plain grey.
    if (get_resolution(file) == -1) return CLASS_G8;
    if (file.x_resolution != TOWNS_256_RESOLUTION || file.y_resolution != TOWNS_256_RESOLUTION)
        return CLASS_G8;
    if (file.photometric != PHOTOMETRIC_BLACK_IS_ZERO) return CLASS_G8;
    const TagEntry* subfile = find_tag(file, TAG_SUBFILE_TYPE);
    const TagEntry* new_subfile = find_tag(file, TAG_NEW_SUBFILE_TYPE);
    bool marked = (subfile != nullptr && value16(*subfile) != 0) ||
                  (new_subfile != nullptr && value16(*new_subfile) == 0);
    if (!marked) return CLASS_G8;
    if (find_tag(file, TAG_STRIP_OFFSETS) != nullptr || file.strip_offset != TOWNS_256_STRIP_OFFSET)
        return CLASS_G8;
    return CLASS_TOWNS256;
}

// The SampleFormat all samples share: SAMPLE_UNSIGNED without the tag, 0
// when the values differ or cannot be read.
uint16_t common_sample_format(TiffFile& file) {
    const TagEntry* entry = find_tag(file, TAG_SAMPLE_FORMAT);
    if (entry == nullptr) return SAMPLE_UNSIGNED;
    if (entry->count == 0) return SAMPLE_UNSIGNED;
    if (entry->type != TYPE_SHORT) return 0;
    if (entry->held) {
        const uint16_t first = value16(*entry);
        const uint16_t second = static_cast<uint16_t>(entry->value >> 16);
        return (entry->count == 2 && second != first) ? 0 : first;
    }
    TAGIMG* values = get_tag_value(file, TAG_SAMPLE_FORMAT);
    if (values == nullptr) return 0;
    uint16_t format = 0;
    if (values->values && values->value_count > 0) {
        format = trunc16(values->values[0]);
        for (uint32_t i = 1; i < values->value_count; ++i)
            if (values->values[i] != values->values[0]) format = 0;
    }
    release_tag_value(values);
    return format;
}

// Samples wider than a byte that the row converters reduce to 8 bits:
// integers of 9 to 16 and of 32 bits, unsigned or signed, and floating
// point of 16 (half), 24, 32 or 64 bits.
bool reducible_samples(const TiffFile& file) {
    const uint16_t bits = file.bits_per_sample;
    switch (file.sample_format) {
        case SAMPLE_UNSIGNED:
        case SAMPLE_UNDEFINED:
        case SAMPLE_SIGNED:
            return (bits >= 9 && bits <= 16) || bits == 32;
        case SAMPLE_FLOAT:
            return bits == 16 || bits == 24 || bits == 32 || bits == 64;
        default:
            return false;
    }
}

int16_t general_rule(const TiffFile& file, bool strict, uint16_t extra) {
    const uint16_t pi = decoded_photometric(file);
    if (pi == PHOTOMETRIC_RGB) {
        if (strict && file.bits_per_sample != 4 && file.bits_per_sample != 8) return -1;
        // The 4-bit RGB converter takes every pixel as absolute: under the
        // predictor, 4-bit RGB is read from LZW files without extra samples
        // alone, and any other such file is refused.
        if (strict && file.bits_per_sample == 4 && file.predictor_flag != 0 &&
            (extra != 0 || file.compression != COMPRESSION_LZW)) {
            return -1;
        }
        return CLASS_R;
    }
    if (pi == PHOTOMETRIC_CIELAB) return CLASS_CIELAB;
    return -1;
}

// Samples of 1, 2 or 4 bits with several a pixel, as the viewer draws them:
// grey with extra samples (an alpha) in the class of 8-bit grey, RGB of 1
// and 2 bits in the class of RGB, each sample scaled to 8 bits by the row
// converters. 0 when the samples are not of these kinds (4-bit RGB has a
// converter of its own); -1 under a predictor, which is not undone on them.
int16_t packed_samples_class(const TiffFile& file, uint16_t colour) {
    const uint16_t bits = file.bits_per_sample;
    if ((bits != 1 && bits != 2 && bits != 4) || file.samples_per_pixel < 2) return 0;
    if (file.sample_format != SAMPLE_UNSIGNED && file.sample_format != SAMPLE_UNDEFINED) return 0;
    const uint16_t pi = decoded_photometric(file);
    int16_t image_class = 0;
    if ((pi == PHOTOMETRIC_WHITE_IS_ZERO || pi == PHOTOMETRIC_BLACK_IS_ZERO) && colour == 1)
        image_class = CLASS_G8;
    else if (pi == PHOTOMETRIC_RGB && bits != 4 && file.samples_per_pixel >= 3)
        image_class = CLASS_R;
    if (image_class != 0 && file.predictor_flag != 0) return -1;
    return image_class;
}

int16_t choose_class(TiffFile& file, bool strict, uint16_t extra, uint16_t colour) {
    const uint16_t pi = decoded_photometric(file);
    // ThunderScan's grey is decoded highest nibble first: never the Towns
    // 16-colour class, whatever its FillOrder.
    if (file.compression == COMPRESSION_THUNDERSCAN && file.bits_per_sample == 4 && colour == 1 &&
        (pi == PHOTOMETRIC_WHITE_IS_ZERO || pi == PHOTOMETRIC_BLACK_IS_ZERO))
        return CLASS_G4;
    // PixarLog is decoded to samples of 8 or 16 bits, at most eight a pixel.
    if (file.compression == COMPRESSION_PIXARLOG &&
        ((file.bits_per_sample != 8 && file.bits_per_sample != 16) || file.samples_per_pixel > 8 ||
         (file.sample_format != SAMPLE_UNSIGNED && file.sample_format != SAMPLE_UNDEFINED)))
        return -1;
    // SGILog rows hold log-coded words that colour/ maps to 8-bit grey
    // (LogL) or RGB (LogLuv); nothing else is coded that way.
    if (file.compression == COMPRESSION_SGILOG) {
        if (pi == PHOTOMETRIC_LOGL && file.samples_per_pixel == 1) return CLASS_G8;
        if (pi == PHOTOMETRIC_LOGLUV && file.samples_per_pixel == 3 && file.planar_configuration != 2)
            return CLASS_R;
        return -1;
    }
    // (The report, which classifies leniently, names such samples by their
    // size, as the rules below do.)
    if (strict) {
        const int16_t packed = packed_samples_class(file, colour);
        if (packed != 0) return packed;
    }
    switch (file.bits_per_sample) {
        case 1:
            if (strict && file.predictor_flag) return -1;
            if (pi == PHOTOMETRIC_WHITE_IS_ZERO || pi == PHOTOMETRIC_BLACK_IS_ZERO) return CLASS_B;
            if (pi == PHOTOMETRIC_PALETTE) return CLASS_P1;
            return strict ? -1 : CLASS_R;
        case 2:
            if (strict && file.predictor_flag) return -1;
            return pi == PHOTOMETRIC_PALETTE ? CLASS_P2 : CLASS_G2;
        case 4:
            if (file.has_colour_map && pi == PHOTOMETRIC_PALETTE) return CLASS_P4;
            if (colour == 1) {
                return (file.fill_order == 2 && pi == PHOTOMETRIC_BLACK_IS_ZERO) ? CLASS_TOWNS16 : CLASS_G4;
            }
            return general_rule(file, strict, extra);
        case 8:
            if (file.has_colour_map && pi == PHOTOMETRIC_PALETTE) return CLASS_P8;
            if (pi == PHOTOMETRIC_SEPARATED && file.samples_per_pixel >= 3) return CLASS_S;
            if (pi == PHOTOMETRIC_YCBCR && file.samples_per_pixel == 3) return CLASS_Y;
            if (colour == 1) return classify_8bit_single(file);
            return general_rule(file, strict, extra);
        default:
            // Grey and RGB of wider samples are drawn as their 8-bit
            // reductions: the classes of 8-bit grey and of RGB.
            // (Differencing of wider samples is undone on whole samples,
            // which the reduction no longer sees: such a strip is refused.)
            if (reducible_samples(file) && !(strict && file.predictor_flag)) {
                if ((pi == PHOTOMETRIC_WHITE_IS_ZERO || pi == PHOTOMETRIC_BLACK_IS_ZERO) && colour == 1)
                    return CLASS_G8;
                if (pi == PHOTOMETRIC_RGB && file.samples_per_pixel >= 3) return CLASS_R;
            }
            return general_rule(file, strict, extra);
    }
}

}  // namespace

int16_t classify_image(TiffFile& file, int16_t strict_flag) {
    const bool strict = strict_flag != 0;
    if (opened_for_reading(file)) {
        if (read_directory(file, static_cast<int16_t>(kit_page())) == -1) return -1;
        if (file.directories_read < static_cast<int32_t>(kit_page())) {
            kit_state().page_missing = true;
            kit_reportf(MSG_NO_SUCH_PAGE, static_cast<unsigned>(kit_page()),
                        static_cast<unsigned>(file.directories_read));
            return -1;
        }
    }

    if (strict && form_refused(file)) return -1;

    if (file.samples_per_pixel == 0) {
        if (find_tag(file, TAG_SAMPLES_PER_PIXEL) == nullptr) file.samples_per_pixel = 1;
        if (const TagEntry* bits = find_tag(file, TAG_BITS_PER_SAMPLE))
            file.samples_per_pixel = trunc16(bits->count);
    }
    // With one sample a pixel the planes are the pixels: separate planes
    // change nothing.
    if (file.planar_configuration > 1 && file.samples_per_pixel == 1) file.planar_configuration = 1;
    if (file.bits_per_sample == 0) {
        file.bits_per_sample = 1;
        if (TAGIMG* bits = get_tag_value(file, TAG_BITS_PER_SAMPLE)) {
            if (bits->values && bits->value_count > 0) {
                file.bits_per_sample = trunc16(bits->values[0]);
            } else if (bits->bytes && bits->count > 0) {
                file.bits_per_sample = bits->bytes[0];
            }
            release_tag_value(bits);
        }
    }

    if (!lay_out_strips(file)) {
        if (strict) kit_report(MSG_FILE_STRUCTURE);
        return -1;
    }

    if (!choose_predictor(file) && strict) {
        kit_report(MSG_FORM_UNSUPPORTED);
        return -1;
    }
    if (strict && file.strips->single_strip == 1 &&
        (file.compression > COMPRESSION_NONE || file.photometric == PHOTOMETRIC_NO_DIRECT)) {
        file.strips->single_strip = 0;
    }

    if (file.photometric == PHOTOMETRIC_BLACK_IS_ZERO && file.bits_per_sample == 16 &&
        file.max_sample_value == TOWNS_32K_MAX_SAMPLE) {
        file.image_class = CLASS_TOWNS32K;
        return CLASS_TOWNS32K;
    }

    const TagEntry* extra_entry = find_tag(file, TAG_EXTRA_SAMPLES);
    const uint16_t extra = extra_entry != nullptr
                               ? trunc16(extra_entry->count)
                               : trunc16(file.samples_per_pixel - colour_samples_of(file.photometric));
    file.strips->extra_samples = extra;
    const uint16_t colour = trunc16(file.samples_per_pixel - extra);

    file.has_colour_map = find_tag(file, TAG_COLOR_MAP) != nullptr ? 1 : 0;
    file.sample_format = common_sample_format(file);

    int16_t image_class = choose_class(file, strict, extra, colour);
    if (image_class == -1) {
        // No class for these samples (a sample size or photometric
        // interpretation without one, a predictor on bits).
        if (strict) kit_report(MSG_FORM_UNSUPPORTED);
        return -1;
    }
    file.image_class = static_cast<uint16_t>(image_class);
    return image_class;
}
