// The information report of -i and the version line of -v.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.hpp"
#include "kit/console.hpp"
#include "kit/messages.hpp"
#include "kit/tiff.hpp"

namespace {

// One text line of the report. print_text_tags walks the table from top to bottom, so the order of
// the entries is the order of the output.
struct TextTag {
    uint16_t tag;
    const char* label;
};

// clang-format off
constexpr TextTag TEXT_TAGS[] = {
    {TAG_DOCUMENT_NAME, "ﾄﾞｷｭﾒﾝﾄ名称: "},  {TAG_IMAGE_DESCRIPTION, "       ｺﾒﾝﾄ: "},
    {TAG_MAKE, "ｽｷｬﾅﾒｰｶｰ   : "},        {TAG_MODEL, "    形式   : "},
    {TAG_SOFTWARE, "ｿﾌﾄｳｪｱ名称 : "},     {TAG_DATE_TIME, "作成日時   : "},
    {TAG_ARTIST, "ﾌｧｲﾙ作成者 : "},       {TAG_HOST_COMPUTER, "作成機種   : "},
    {TAG_COPYRIGHT, "ﾌｧｲﾙ作成   : "},
};
// clang-format on

const char* resolution_unit_name(uint16_t unit) {
    // 0 leaves the number without a unit; a value above 3 is named as unknown and does not stop
    // the report.
    switch (unit) {
        case 0:
            return "";
        case 1:
            return "Screen Resolution";
        case 2:
            return "DotPerInch";
        case 3:
            return "DotPerCentimeter";
        default:
            return "Unknown unit";
    }
}

// Where the stored rows and columns lie in the picture, by Orientation.
const char* orientation_name(uint32_t value) {
    static constexpr const char* NAMES[] = {
        "row 0 top, column 0 left",     "row 0 top, column 0 right",   "row 0 bottom, column 0 right",
        "row 0 bottom, column 0 left",  "row 0 left, column 0 top",    "row 0 right, column 0 top",
        "row 0 right, column 0 bottom", "row 0 left, column 0 bottom",
    };
    return value >= 1 && value <= 8 ? NAMES[value - 1] : "unknown, drawn as 1";
}

// 2 to the power of the low 8 bits of bits (32-bit samples have 2^32
// levels, which a 32-bit value cannot hold).
uint64_t levels_of(uint32_t bits) {
    bits &= 0xFF;
    return bits >= 64 ? 0 : (uint64_t{1} << bits);
}

// The largest value of an unsigned sample of the low 8 bits of bits, held
// to what a 64-bit signed value can say.
int64_t highest_value(uint32_t bits) {
    const uint64_t levels = levels_of(bits);
    return levels == 0 || levels > uint64_t{INT64_MAX} ? INT64_MAX : static_cast<int64_t>(levels - 1);
}

// For text that goes in as an argument of console_print. Use c_str() of the result within the same
// statement, since the temporary string dies at its end.
std::string encoded(const char* text) { return console_encode(text); }

// Tags for which get_tag_value returns null leave no line, so the length of this part varies from
// file to file.
void print_text_tags(TiffFile& file) {
    for (const TextTag& text : TEXT_TAGS) {
        TAGIMG* value = get_tag_value(file, text.tag);
        if (value == nullptr) continue;
        if (value->bytes) {
            console_print(stdout, "%s%s\n", encoded(text.label).c_str(),
                          reinterpret_cast<const char*>(value->bytes.get()));
        }
        // Reached for each value obtained, including one without bytes to print; skipping it there
        // would leave that value unreleased.
        release_tag_value(value);
    }
}

// The first value of a numeric tag, 0 when it has none.
double first_real(TiffFile& file, uint16_t tag) {
    double value = 0.0;
    return get_tag_reals(file, tag, &value, 1) == 1 ? value : 0.0;
}

bool is_tiled(const TiffFile& file) {
    return find_tag(file, TAG_TILE_WIDTH) != nullptr || find_tag(file, TAG_TILE_OFFSETS) != nullptr;
}

// The tiles of the image: rows of tiles by tiles across, per plane.
void print_tile_blocks(TiffFile& file) {
    const double width = first_real(file, TAG_TILE_WIDTH), length = first_real(file, TAG_TILE_LENGTH);
    const uint32_t tile_width = width >= 1 && width <= UINT32_MAX ? static_cast<uint32_t>(width) : 0;
    const uint32_t tile_length = length >= 1 && length <= UINT32_MAX ? static_cast<uint32_t>(length) : 0;
    uint64_t tiles = 0;
    if (tile_width != 0 && tile_length != 0) {
        const uint64_t across = (uint64_t{file.image_width} + tile_width - 1) / tile_width;
        const uint64_t down = (uint64_t{file.image_length} + tile_length - 1) / tile_length;
        const uint64_t planes = file.planar_configuration == 2 ? file.samples_per_pixel : 1;
        tiles = across * down * planes;
    }
    console_print(stdout, "ﾌｧｲﾙﾌﾞﾛｯｸ  : %5lu Tile /Image (Tile = %lu x %lu)\n",
                  static_cast<unsigned long>(tiles), static_cast<unsigned long>(tile_width),
                  static_cast<unsigned long>(tile_length));
}

// The name of a SampleFormat other than unsigned integers; none for those.
const char* sample_format_name(uint16_t format) {
    switch (format) {
        case SAMPLE_SIGNED:
            return "符号付き整数";
        case SAMPLE_FLOAT:
            return "浮動小数点";
        case SAMPLE_UNDEFINED:
            return "未定義";
        case 0:
            return "標本ごとに異なる";
        default:
            return nullptr;
    }
}

// The range the display maps to the screen's levels: the ends the file
// gives in SMinSampleValue and SMaxSampleValue (the lowest and the highest
// of their finite values), each that it does not give found in the image.
void print_float_range(TiffFile& file) {
    constexpr uint32_t CAPACITY = 64;
    double values[CAPACITY];
    double low = NAN, high = NAN;
    int32_t n = get_tag_reals(file, TAG_S_MIN_SAMPLE_VALUE, values, CAPACITY);
    for (int32_t i = 0; i < n; ++i)
        if (std::isfinite(values[i]) && !(values[i] >= low)) low = values[i];
    n = get_tag_reals(file, TAG_S_MAX_SAMPLE_VALUE, values, CAPACITY);
    for (int32_t i = 0; i < n; ++i)
        if (std::isfinite(values[i]) && !(values[i] <= high)) high = values[i];
    if (!std::isfinite(low) && !std::isfinite(high)) {
        console_print(stdout, "色利用範囲 : %s\n", encoded("画像から").c_str());
        return;
    }
    auto end = [](double v) {
        if (!std::isfinite(v)) return encoded("画像から");
        char text[64];
        snprintf(text, sizeof text, "%g", v);
        return std::string(text);
    };
    console_print(stdout, "色利用範囲 : %s ～ %s\n", end(low).c_str(), end(high).c_str());
}

void print_layout(TiffFile& file) {
    console_print(stdout, "存在TAG数  : %d\n", file.entry_count);
    console_print(stdout, "ｲﾒｰｼﾞ構成  : %s\n",
                  encoded(file.planar_configuration == 2 ? "面順次" : "点順次").c_str());
    console_print(stdout, "ﾋﾞｯﾄ充填   : %s\n", file.fill_order == 2 ? "LSB->MSB" : "MSB->LSB");
    if (is_tiled(file)) {
        print_tile_blocks(file);
    } else {
        console_print(stdout, "ﾌｧｲﾙﾌﾞﾛｯｸ  : %5u Strip /Image (1 Strip  = %5lu Rows)\n",
                      static_cast<unsigned>(file.strips_per_image),
                      static_cast<unsigned long>(file.rows_per_strip));
    }
    console_print(stdout, "ﾋﾟｸｾﾙ構成  : ");
    console_print(stdout, "%5d Sample/Pixel (1 Sample = %5d Bits)\n", file.samples_per_pixel,
                  file.bits_per_sample);
    if (const char* format = sample_format_name(file.sample_format))
        console_print(stdout, "標本形式   : %s\n", encoded(format).c_str());
    const uint64_t levels = levels_of(file.bits_per_sample);
    if (file.sample_format == SAMPLE_FLOAT) {
        print_float_range(file);
    } else if (file.min_sample_value == 0 && file.max_sample_value == 0) {
        console_print(stdout, "階調限界値 : %llu level\n", static_cast<unsigned long long>(levels));
        print_sample_ranges(file);
    } else {
        console_print(stdout, "色利用範囲 : %d ～ %d (Max colorlevel %lld)\n", file.min_sample_value,
                      file.max_sample_value, static_cast<long long>(levels));
    }
    console_print(stdout, "最小値ｲﾒｰｼﾞ: %s\n",
                  file.photometric == PHOTOMETRIC_WHITE_IS_ZERO ? "White" : "Black");
    if (get_resolution(file) == 0) {
        const char* unit = resolution_unit_name(get_resolution_unit(file));
        console_print(stdout, "解像度 X   : %6.2f %s\n", file.x_resolution, unit);
        console_print(stdout, "       Y   : %6.2f %s\n", file.y_resolution, unit);
    }
    uint32_t orientation = 0;
    if (stored_orientation(file, &orientation)) {
        console_print(stdout, "画像方向   : %lu (%s)\n", static_cast<unsigned long>(orientation),
                      orientation_name(orientation));
    }
    switch (file.compression) {
        case COMPRESSION_GROUP3: {
            uint32_t options = get_t4_options(file);
            const char* coding = (options & 1) ? "MR" : (options & 2) ? "Un" : "MH";
            console_print(stdout, "T.4 Options: %s EOL, %s Compression\n",
                          (options & 4) ? "byte align" : "bit fill", coding);
            break;
        }
        case COMPRESSION_GROUP4:
            console_print(stdout, "T.6 Options: %s Compression\n", (get_t6_options(file) & 2) ? "Un" : "");
            break;
        case COMPRESSION_LZW:
            console_print(stdout, "Predictor  : %s\n", get_predictor(file) == 1 ? "OFF" : "ON");
            break;
        default:
            break;
    }
    print_text_tags(file);
}

}  // namespace

void print_sample_ranges(TiffFile& file) {
    TAGIMG* bits = get_tag_value(file, TAG_BITS_PER_SAMPLE);
    TAGIMG* minimum = get_tag_value(file, TAG_MIN_SAMPLE_VALUE);
    TAGIMG* maximum = get_tag_value(file, TAG_MAX_SAMPLE_VALUE);
    // A single BitsPerSample value sits in the handle rather than in the
    // directory: it is the one sample of the pixel. Single limits of the
    // handle are both 0 here, which counts as no limits.
    uint32_t held_bits = file.bits_per_sample;
    const uint32_t* bit_values = (bits != nullptr && bits->values) ? bits->values.get() : &held_bits;
    uint32_t samples = (bits != nullptr && bits->values) ? bits->value_count : (bits == nullptr ? 1u : 0u);
    const bool signed_samples = file.sample_format == SAMPLE_SIGNED;
    for (uint32_t k = 0; k < samples; ++k) {
        uint32_t b = bit_values[k];
        // Signed samples of b bits run from -2^(b-1) to 2^(b-1) - 1.
        const int64_t shift = signed_samples && (b & 0xFF) >= 1 && (b & 0xFF) <= 32
                                  ? static_cast<int64_t>(levels_of(b - 1))
                                  : 0;
        const int64_t low = (minimum != nullptr && minimum->values && k < minimum->value_count)
                                ? int64_t{minimum->values[k]}
                                : -shift;
        const int64_t high = (maximum != nullptr && maximum->values && k < maximum->value_count)
                                 ? int64_t{maximum->values[k]}
                                 : highest_value(b) - shift;
        console_print(stdout, "  標本値(%d): %ld Bits (use value %3ld - %3ld)\n", static_cast<int>(k),
                      static_cast<long>(b), static_cast<long>(low), static_cast<long>(high));
    }
    release_tag_value(bits);
    release_tag_value(minimum);
    release_tag_value(maximum);
}

// The version is packed into one number, with the patch in the low byte, the minor in the next and
// the major above them: 0x010203 prints as 1.2.3.
void print_kit_version() {
    uint32_t version = kit_version();
    console_print(stdout, "This software ORTOLAN version %d.%d.%d used.\n", static_cast<int>(version >> 16),
                  static_cast<int>((version >> 8) & 0xFF), static_cast<int>(version & 0xFF));
}

int16_t print_tiff_report(const char* file_name, int16_t level) {
    TiffFile* file = open_tiff(file_name, OPEN_READ);
    if (file == nullptr) {
        // An unreadable file the kit has reported itself, with its reason.
        if (kit_open_error() == 0 || kit_open_found_no_file()) kit_report(MSG_REPORT_OPEN_FAILED);
        if (kit_open_found_no_file()) kit_reportf(DETAIL_OPEN, file_name, std::strerror(kit_open_error()));
        return -1;
    }
    if (classify_image(*file, 0) == -1) {
        if (!page_missing()) kit_report(MSG_FORM_UNSUPPORTED);
        close_tiff(file);
        return -1;
    }
    console_print(stdout, "ORTOLAN Ver: %d.%02d.%02d\n", KIT_VERSION_MAJOR, KIT_VERSION_MINOR,
                  KIT_VERSION_PATCH);
    console_print(stdout, "入力ﾌｧｲﾙ名 : %s\n", file_name);
    console_print(stdout, "画像ｻｲｽﾞ   : %d x %d\n", file->image_width, file->image_length);
    console_print(stdout, "ﾊﾞｲﾄｵｰﾀﾞ   : %s\n",
                  file->byte_order == ORDER_II ? "Intel format" : "Motorora format");
    // Only a BigTIFF says which form it has, so that a classic file's report
    // stays as it was.
    if (is_bigtiff(*file)) console_print(stdout, "ﾌｧｲﾙ形式   : %s\n", "BigTIFF");
    console_print(stdout, "圧縮形式   : %s Compression\n", compression_name(*file));
    console_print(stdout, "TIFF種別   : %s", class_name(file->image_class));
    if (file->compression == COMPRESSION_GROUP3 || file->compression == COMPRESSION_GROUP4)
        console_write(stdout, "(Class F)");
    if (file->compression == COMPRESSION_OLD_JPEG && find_tag(*file, TAG_JPEG_PROC) != nullptr)
        console_write(stdout, "(JPEG-in-TIFF)");
    console_write(stdout, "\n");
    // Which page this is, for a file of several.
    const unsigned pages = std::max<unsigned>(count_pages(file_name), kit_page());
    if (pages > 1) console_print(stdout, "ﾍﾟｰｼﾞ      : %u / %u\n", static_cast<unsigned>(kit_page()), pages);
    if (level >= 1) print_layout(*file);
    if (level >= 2) {
        set_strip_listing(static_cast<uint16_t>(level - 1));
        console_write(stdout, "ﾌｧｲﾙ位置   : ");
        if (file->strips->single_strip) {
            console_write(stdout, "strip information no entry\n");
        } else {
            console_write(stdout, "\n");
            fflush(stdout);
            setup_strips(*file);
        }
    }
    fflush(stdout);
    close_tiff(file);
    return 0;
}
