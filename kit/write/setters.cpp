// The writing side's public operations. Each installs the directory writer
// into the kit first (kit/write/directory_out.cpp) and then works through
// the tag store (kit/write/tags.cpp), which the directory output uses too:
// so the calls go one way, setters -> directory output -> tag store.
#include "kit/write/internal.hpp"
#include "kit/write/write.hpp"

using write_detail::writable;

namespace {

constexpr uint16_t COMPRESSION_LIMIT = COMPRESSION_PACKBITS;  // the highest number set_compression takes

}  // namespace

int16_t set_tag(TiffFile& file, uint16_t tag, uint16_t type, uint32_t count, const void* data) {
    install_writing_side();
    return write_detail::store_tag(file, tag, type, count, data);
}

int16_t prepare_standard_tags(TiffFile& file) {
    install_writing_side();
    return write_detail::prepare_tags(file);
}

int16_t set_resolution(TiffFile& file, double x, double y, uint16_t unit) {
    install_writing_side();
    return write_detail::store_resolution(file, x, y, unit);
}

int16_t prepare_colour_map(TiffFile& file) {
    install_writing_side();
    return write_detail::store_colour_map(file);
}

int16_t set_datetime(TiffFile& file, const char* text) {
    install_writing_side();
    return write_detail::store_datetime(file, text);
}

int16_t set_image_size(TiffFile& file, uint16_t width, uint16_t length) {
    install_writing_side();
    if (!writable(file)) return -1;
    file.image_width = width;
    file.image_length = length;
    return prepare_standard_tags(file);
}

int16_t set_sample_layout(TiffFile& file, uint16_t bits_per_sample, uint16_t samples_per_pixel,
                          uint16_t planar_configuration) {
    install_writing_side();
    if (!writable(file)) return -1;
    file.bits_per_sample = bits_per_sample;
    file.samples_per_pixel = samples_per_pixel;
    file.planar_configuration = planar_configuration;
    return prepare_standard_tags(file);
}

int16_t set_planar_configuration(TiffFile& file, uint16_t planar_configuration) {
    install_writing_side();
    if (!writable(file)) return -1;
    file.planar_configuration = planar_configuration;
    return prepare_standard_tags(file);
}

int16_t set_photometric(TiffFile& file, uint16_t photometric) {
    install_writing_side();
    if (!writable(file)) return -1;
    file.photometric = photometric;
    return prepare_standard_tags(file);
}

int16_t set_compression(TiffFile& file, uint16_t compression) {
    install_writing_side();
    if (!writable(file)) return -1;
    if (compression == 0 || compression > COMPRESSION_LIMIT) return -1;
    file.compression = compression;
    return prepare_standard_tags(file);
}

int16_t set_software(TiffFile& file, const char* text) {
    install_writing_side();
    return write_detail::store_text(file, TAG_SOFTWARE, text);
}
int16_t set_host_computer(TiffFile& file, const char* text) {
    install_writing_side();
    return write_detail::store_text(file, TAG_HOST_COMPUTER, text);
}
int16_t set_artist(TiffFile& file, const char* text) {
    install_writing_side();
    return write_detail::store_text(file, TAG_ARTIST, text);
}

int16_t set_image_class(TiffFile& file, ImageClass image_class, uint16_t width, uint16_t length) {
    install_writing_side();
    if (!writable(file)) return -1;
    file.fill_order = 1;
    file.photometric = PHOTOMETRIC_BLACK_IS_ZERO;
    file.planar_configuration = 1;
    file.samples_per_pixel = 1;
    file.image_width = width;
    file.image_length = length;

    switch (image_class) {
        case CLASS_B:
        case CLASS_P1:
            file.bits_per_sample = 1;
            break;
        case CLASS_G2:
        case CLASS_P2:
            file.bits_per_sample = 2;
            break;
        case CLASS_G4:
        case CLASS_P4:
            file.bits_per_sample = 4;
            break;
        case CLASS_TOWNS16:
            file.bits_per_sample = 4;
            file.fill_order = 2;
            break;
        case CLASS_G8:
        case CLASS_P8:
        case CLASS_TOWNS256:
            file.bits_per_sample = 8;
            break;
        case CLASS_R:
            file.bits_per_sample = 8;
            file.samples_per_pixel = 3;
            file.photometric = PHOTOMETRIC_RGB;
            break;
        case CLASS_TOWNS32K:
            file.bits_per_sample = 16;
            break;
        case CLASS_S:
            file.bits_per_sample = 8;
            file.samples_per_pixel = 4;
            file.photometric = PHOTOMETRIC_SEPARATED;
            break;
        default:
            return -1;
    }
    file.image_class = image_class;
    if (image_class >= CLASS_P1 && image_class <= CLASS_P8) file.photometric = PHOTOMETRIC_PALETTE;

    if (prepare_standard_tags(file) == -1) return -1;
    if (prepare_colour_map(file) == -1) return -1;
    return 0;
}

int16_t set_colour_map(TiffFile& file, const uint8_t* triples, size_t bytes) {
    install_writing_side();
    if (!writable(file) || triples == nullptr) return -1;
    if (file.photometric != PHOTOMETRIC_PALETTE) return -1;
    if (!file.red && prepare_colour_map(file) == -1) return -1;
    const TagEntry* map = find_tag(file, TAG_COLOR_MAP);
    if (map == nullptr) return -1;
    uint32_t n = map->count / 3;
    if (n > file.lut_length || bytes / 3 < n) return -1;
    for (uint32_t i = 0; i < n; ++i) {
        file.red[i] = triples[3 * i];
        file.green[i] = triples[3 * i + 1];
        file.blue[i] = triples[3 * i + 2];
    }
    return 0;
}
