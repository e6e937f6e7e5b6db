// The kit-wide records' resets: what open_tiff's reset clears and what it
// keeps, and the console's reset, after which the converter opens again.
#include "kit/kit_state.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kit/alloc.hpp"
#include "kit/console.hpp"
#include "kit/progress.hpp"

namespace {

void ignore_message(const char*) {}
void ignore_progress(ProgressStage, uint32_t, uint32_t) {}
int16_t no_directory(TiffFile&) { return 0; }

TEST(KitStateReset, ClearsThePerImageFieldsAndKeepsWhatTheProgramSet) {
    // This is a copy, not a reference, so the fields changed below go back in one assignment at
    // the end and other tests in the same process find the records as they were.
    const KitState before = kit_state();
    set_error_handler(ignore_message);
    set_kit_trace(1);
    set_kit_page(3);
    directory_writer() = no_directory;
    set_progress_hook(ignore_progress);
    bilevel_fill() = {0xFF, 0x00};
    set_kit_status(-1);
    set_direct_index_flags(DIRECT_INDEX_4BIT);
    set_strip_listing(2);
    kit_state().live_tagimg = 5;
    kit_state().open_errno = 13;
    kit_state().page_missing = true;
    kit_fail_allocation_after(7);

    reset_kit_state();
    // Bound as a reference, so the checks read the live records and not the copy in before.
    const KitState& kit = kit_state();
    EXPECT_EQ(kit.handler, ignore_message);
    EXPECT_EQ(kit.trace, 1);
    EXPECT_EQ(kit.page, 3);
    EXPECT_EQ(kit.directory_writer, no_directory);
    EXPECT_EQ(kit.progress, ignore_progress);
    EXPECT_EQ(kit.bilevel.white, 0xFF);
    EXPECT_EQ(kit.status, 0);
    EXPECT_EQ(kit.direct_index_flags, 0);
    EXPECT_EQ(kit.strip_listing, 0);
    EXPECT_EQ(kit.live_tagimg, 0);
    EXPECT_EQ(kit.open_errno, 0);
    EXPECT_FALSE(kit.page_missing);
    EXPECT_EQ(allocation_hook().fail_countdown, 7);  // its own reset
    kit_fail_allocation_after(0);
    EXPECT_EQ(allocation_hook().fail_countdown, 0);

    kit_state() = before;
}

TEST(ConsoleStateReset, ReturnsToUtf8AndTheConverterOpensAgain) {
    // Four half-width katakana take three bytes each in UTF-8 but one each in CP932, so twelve
    // bytes become four and an unconverted string can't pass for the right one.
    const std::string file = "ﾌｧｲﾙ";
    const std::string cp932 = "\xCC\xA7\xB2\xD9";
    console_set_codeset("SJIS");
    EXPECT_EQ(console_encode(file), cp932);
    EXPECT_TRUE(console_state().cp932_opened);

    reset_console_state();
    EXPECT_EQ(console_encoding(), OutputEncoding::utf8);
    EXPECT_EQ(console_language(), MessageLanguage::original);
    EXPECT_FALSE(console_state().cp932_opened);
    EXPECT_EQ(console_encode(file), file);

    // The other name, CP932, must select the same encoding as SJIS did and give the same four
    // bytes.
    console_set_codeset("CP932");
    EXPECT_EQ(console_encode(file), cp932);
    // The console records are shared by the whole process, so the test ends by putting UTF-8 back.
    reset_console_state();
}

}  // namespace
