#include "kit/codec/jpeg_errors.hpp"

#include <jerror.h>

namespace {

[[noreturn]] void on_error(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (cinfo->err->msg_code == JWRN_JPEG_EOF) errors->input_ran_out = true;
    if (cinfo->err->msg_code == JWRN_HIT_MARKER) errors->hit_marker = true;
    ++cinfo->err->num_warnings;
}

void on_progress(j_common_ptr cinfo) {
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > JPEG_SCAN_LIMIT) {
        reinterpret_cast<JpegErrors*>(cinfo->err)->too_many_scans = true;
        (*cinfo->err->error_exit)(cinfo);
    }
}

}  // namespace

void create_jpeg_decompressor(jpeg_decompress_struct& cinfo, JpegErrors& errors, jpeg_progress_mgr& progress,
                              long memory_limit) {
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = on_error;
    errors.pub.emit_message = on_message;
    clear_jpeg_errors(errors);
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = memory_limit;
    progress.progress_monitor = on_progress;
    cinfo.progress = &progress;
}

void clear_jpeg_errors(JpegErrors& errors) {
    errors.input_ran_out = false;
    errors.hit_marker = false;
    errors.too_many_scans = false;
}

void jpeg_failure_reason(jpeg_decompress_struct& cinfo, const JpegErrors& errors, char* why) {
    if (errors.too_many_scans)
        std::snprintf(why, JMSG_LENGTH_MAX, "more than %d scans", JPEG_SCAN_LIMIT);
    else
        (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), why);
}
