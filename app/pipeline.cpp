// The load-and-display pipeline: open, classify, choose the converter and
// the driver, set up the strips, then hand every decoded row, converted to
// RGB, to the driver's row operation, with progress marks and the abort key.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.hpp"
#include "colour/colour.hpp"
#include "display/display.hpp"
#include "kit/alloc.hpp"
#include "kit/codec/codec.hpp"
#include "kit/console.hpp"
#include "kit/progress.hpp"
#include "kit/messages.hpp"
#include "kit/tiff.hpp"

namespace {

constexpr int PIXEL_LIMIT = 30000;

uint16_t no_key() { return 0; }

void repeat(char c, uint16_t n) {
    std::string marks(n, c);
    fputs(marks.c_str(), stderr);
}

}  // namespace

int16_t load_and_display(const char* file_name, uint16_t direct_flags) {
    TiffFile* file = open_tiff(file_name, OPEN_READ);
    if (file == nullptr) {
        // Any other failure the kit has reported itself, saying why.
        if (kit_open_found_no_file()) {
            kit_report(MSG_DISPLAY_OPEN_FAILED);
            kit_reportf(DETAIL_OPEN, file_name, std::strerror(kit_open_error()));
        }
        return -1;
    }
    set_direct_index_flags(direct_flags);
    if (classify_image(*file, 1) == -1) {
        close_tiff(file);
        return -1;
    }
    RowConverter convert = select_row_converter(*file);
    if (convert == nullptr) {
        kit_report(MSG_FORM_UNSUPPORTED);
        close_tiff(file);
        return -1;
    }
    if (setup_strips(*file) == -1) {
        close_tiff(file);
        return -1;
    }
    uint8_t* strip_image = setup_strip_buffers(*file);
    uint8_t* rgb_row = alloc_rgb_row(*file);
    if (rgb_row == nullptr) {
        // A row of RGB wider than the kit's buffers hold, or no memory for
        // it. Nothing has been drawn: the screen stays as it was, and no end
        // operation runs, since no begin operation did.
        kit_report(MSG_NO_INTERNAL_BUFFER);
        set_kit_status(-1);
        release_strip_buffers(strip_image);
        close_tiff(file);
        return -1;
    }
    // Floating-point samples need their range before the first row; a first
    // read of the image finds it when the file does not give it.
    if (find_sample_range(*file, strip_image) == -1) {
        set_kit_status(-1);
        free_rgb_row(rgb_row);
        release_strip_buffers(strip_image);
        close_tiff(file);
        return -1;
    }

    DisplayGeometry& geometry = *display_geometry();
    geometry.image_width = file->image_width;
    geometry.image_length = file->image_length;
    const ModeDriver driver = driver_table()[file->image_class];

    int16_t result = 0;
    bool marks_written = false;
    uint16_t dots = static_cast<uint16_t>(trunc16(file->image_length + 15u) / 16);
    if (driver.begin == nullptr || driver.row == nullptr || driver.begin() == -1) {
        result = -1;
    } else {
        KeyCheck check = key_check() != nullptr ? key_check() : no_key;
        if (build_gamma_arrays(*file, geometry.gamma) == -1) {
            result = -1;
        } else if (compute_geometry(*file) != 0) {
            kit_reportf(MSG_TOO_MANY_PIXELS, PIXEL_LIMIT, file->image_width, file->image_length);
            result = -1;
        } else {
            repeat('.', dots);
            repeat('\b', dots);
            marks_written = true;
            // Rows per strip as the strip layer left it; the row count of the
            // image ends the loop in any case.
            uint32_t rows_per_strip = file->rows_per_strip;
            if (rows_per_strip > file->image_length) rows_per_strip = file->image_length;
            uint16_t i = 0;
            bool done = file->image_length == 0;
            for (uint16_t s = 0; s < file->strips_per_image && !done && result == 0; ++s) {
                if (load_strip(*file, s, strip_image) == -1) {
                    result = -1;
                    break;
                }
                for (uint32_t j = 0; j < rows_per_strip; ++j) {
                    if (i % 16 == 0) {
                        fputc(' ', stderr);
                        report_progress(ProgressStage::load, i, file->image_length);
                    }
                    if (check() == abort_key()) {
                        result = -1;
                        break;
                    }
                    const uint8_t* row = fetch_row(*file, static_cast<uint16_t>(j), strip_image);
                    if (row == nullptr) {
                        kit_report(MSG_FILE_STRUCTURE);
                        result = -1;
                        break;
                    }
                    convert(*file, row, rgb_row);
                    driver.row(i, file->image_width, rgb_row);
                    ++i;
                    if (i == file->image_length) {
                        done = true;
                        break;
                    }
                }
            }
        }
    }
    if (marks_written) {
        fputc('\r', stderr);
        repeat(' ', dots);
        fputc('\r', stderr);
    }
    fflush(stderr);

    set_kit_status(result);
    free_rgb_row(rgb_row);
    release_strip_buffers(strip_image);
    if (driver.end != nullptr) driver.end();
    close_tiff(file);
    return result;
}
