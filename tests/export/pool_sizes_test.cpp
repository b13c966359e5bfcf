// The program's pools and thread counts under an affinity mask narrower than
// the machine.

#include <gtest/gtest.h>

#include "core/cores.h"
#include "core/runtime.h"
#include "db/screenshot_thumbnails.h"
#include "export/commands.h"
#include "export/long_image.h"
#include "export/pdf.h"
#include "recorder/text/text_recognition.h"
#include "redaction/commands.h"
#include "support/affinity.h"

namespace sarvik::exporting {
namespace {

TEST(PoolSizes, EveryPoolFollowsAnAffinityMaskOfTwoCores) {
  if (usable_cores() < 3) GTEST_SKIP() << "fewer than 3 cores allowed";
  sarvik::testing::TwoCorePin pin;
  ASSERT_TRUE(pin.pinned());

  // Work for more threads than the two cores at every pool.
  EXPECT_EQ(redaction::scan_threads(20, 0), 2u);
  EXPECT_EQ(export_masking_threads(40, 0), 2u);
  EXPECT_EQ(pdf_parts(1000, pdf_parts_at_once({})).size(), 2u);
  EXPECT_EQ(long_image_threads(50), 2u);
  EXPECT_EQ(recorder::timed_ocr_thread_limit(), 2u);
  EXPECT_EQ(Runtime().worker_count(), 2u);
  EXPECT_EQ(db::thumbnail_makers(), 1u);
  // A cap of the caller's own is kept, and no pool outgrows its work.
  EXPECT_EQ(redaction::scan_threads(20, 5), 5u);
  EXPECT_EQ(export_masking_threads(4, 0), 1u);
}

}  // namespace
}  // namespace sarvik::exporting
