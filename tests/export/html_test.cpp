#include "export/html.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "core/base64.h"
#include "core/image_codec.h"
#include "core/png.h"
#include "export/pictures.h"
#include "export/step_picture.h"
#include "support/temp_dir.h"

namespace sarvik::exporting {
namespace {

using sarvik::testing::read_file;
using sarvik::testing::TempDir;
using testing::busy_pixels;
using testing::export_step;
using testing::jpeg_of;
using testing::write_bytes;

// The page as its literal pieces give it, typed out here apart from the
// writer so a changed byte on either side shows.
std::string expected_page(const std::string& title, const std::string& steps, const std::string& date,
                          const std::string& cards) {
  return "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"UTF-8\">\n<meta name=\"viewport\" "
         "content=\"width=device-width, initial-scale=1.0\">\n<title>" +
         title + "</title>\n<style>\n" +
         "  *,*::before,*::after{box-sizing:border-box;margin:0;padding:0}\n"
         "  body{font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",\"Microsoft YaHei\",\"PingFang "
         "SC\",\"Noto Sans CJK SC\",\"SimSun\",Helvetica,Arial,sans-serif;background:#f6f8fa;color:#24292f;line-"
         "height:1.6}\n"
         "  .header{background:#24292f;color:#fff;padding:32px 24px 24px;border-bottom:3px solid #0969da}\n"
         "  .header h1{font-size:1.75rem;font-weight:600;margin-bottom:8px}\n"
         "  .header .meta{font-size:0.875rem;opacity:0.75;display:flex;gap:16px;flex-wrap:wrap}\n"
         "  .container{max-width:900px;margin:0 auto;padding:24px 16px}\n"
         "  .step-card{background:#fff;border:1px solid #d0d7de;border-radius:8px;padding:20px;margin-bottom:16px;"
         "box-shadow:0 1px 3px rgba(0,0,0,0.04)}\n"
         "  .step-header{font-size:1.05rem;font-weight:600;margin-bottom:8px;color:#1f2328}\n"
         "  .step-type{font-size:0.8rem;color:#656d76;background:#f6f8fa;padding:2px 10px;border-radius:4px;border:"
         "1px solid #d0d7de;margin-right:8px;font-weight:normal}\n"
         "  .step-desc{font-size:0.925rem;color:#656d76;margin-bottom:8px}\n"
         "  .step-tip{font-size:0.85rem;color:#0969da;background:#ddf4ff;padding:8px 12px;border-radius:6px;margin-"
         "bottom:12px;border-left:3px solid #0969da}\n"
         "  .screenshot{max-width:100%;border-radius:6px;border:1px solid #d0d7de;display:block}\n"
         "  .screenshot-placeholder{color:#8c959f;font-style:italic;padding:24px;background:#f6f8fa;border-radius:"
         "6px;text-align:center;border:1px dashed #d0d7de}\n"
         "  .header h1,.step-header,.step-desc,.step-tip{overflow-wrap:anywhere}\n" +
         "</style>\n</head>\n<body>\n<div class=\"header\">\n  <h1>" + title +
         "</h1>\n  <div class=\"meta\">\n    <span>Steps: " + steps + "</span>\n    <span>Date: " + date +
         "</span>\n  </div>\n</div>\n<div class=\"container\">\n" + cards + "\n</div>\n</body>\n</html>";
}

// The embedded picture of a page's only image, decoded back to bytes.
std::string embedded_picture(const std::string& page) {
  const auto start = page.find(";base64,");
  if (start == std::string::npos) return {};
  const auto end = page.find('"', start);
  const auto bytes = base64::decode(std::string_view(page).substr(start + 8, end - start - 8)).value();
  return std::string(bytes.begin(), bytes.end());
}

TEST(ExportHtml, PageOfTwoStepsMatchesItsLiteralPieces) {
  TempDir dir;
  const std::string jpeg = jpeg_of(busy_pixels(40, 30));
  write_bytes(dir / "main.JPG", jpeg);
  ExportRecording recording{"r1", "Demo 演示", "app", "2025-01-31 08:45:12", 9};
  std::vector<db::StepRow> steps = {
      export_step("a", 1, "click", "Open <File>", "first line\r\nsecond line", "Use \"Ctrl\"",
                  (dir / "main.JPG").string()),
      export_step("b", 2, "type", "", "", "", (dir / "deleted.png").string()),
  };
  steps[0].x = 10, steps[0].y = 10, steps[0].crop_w = 5, steps[0].crop_h = 5;  // unused: no crop set

  const std::string card1 =
      "    <div class=\"step-card\">\n      <div class=\"step-header\">Step 1: <span class=\"step-type\">click</span> "
      "Open &lt;File&gt;</div>\n      <p class=\"step-desc\">first line\r<br />second line</p>\n      <img "
      "class=\"screenshot\" src=\"data:image/jpeg;base64," +
      base64::encode(jpeg) +
      "\" alt=\"Step 1 screenshot\" />\n      <div class=\"step-tip\"><strong>Tip:</strong> Use "
      "&quot;Ctrl&quot;</div>\n    </div>";
  const std::string card2 =
      "    <div class=\"step-card\">\n      <div class=\"step-header\">Step 2: <span class=\"step-type\">type</span> "
      "</div>\n      <div class=\"screenshot-placeholder\">No screenshot</div>\n    </div>";
  EXPECT_EQ(build_export_html(recording, steps, {}),
            expected_page("Demo 演示", "2", "2025-01-31 08:45:12", card1 + "\n" + card2));
  EXPECT_EQ(render_html_step_cards(steps, {}), (std::vector<std::string>{card1, card2}));
  // No steps: the container holds one empty line.
  EXPECT_EQ(build_export_html(recording, {}, {}), expected_page("Demo 演示", "0", "2025-01-31 08:45:12", ""));
}

// A part printed on its own: the same head, the header with the count of
// all the steps only on the first part, and only the part's cards.
TEST(ExportHtml, APartOfThePageHoldsItsOwnCardsAndTheHeaderOnlyFirst) {
  ExportRecording recording{"r1", "Demo", "app", "2025-01-31", 3};
  const std::vector<db::StepRow> steps = {export_step("a", 1, "click", "One", "", ""),
                                          export_step("b", 2, "click", "Two", "", ""),
                                          export_step("c", 3, "click", "Three", "", "")};
  const auto cards = render_html_step_cards(steps, {});
  const auto part = [&](std::size_t first, std::size_t end) {
    std::string page;
    struct Sink final : PageSink {
      std::string& out;
      explicit Sink(std::string& o) : out(o) {}
      bool write(std::string_view piece) override {
        out.append(piece);
        return true;
      }
    } sink(page);
    EXPECT_TRUE(write_export_html_part_to(sink, recording, steps, {first, end}, {}));
    return page;
  };
  EXPECT_EQ(part(0, 3), build_export_html(recording, steps, {}));
  EXPECT_EQ(part(0, 1), expected_page("Demo", "3", "2025-01-31", cards[0]));
  const std::string later = part(1, 3);
  const std::string whole = expected_page("Demo", "3", "2025-01-31", cards[1] + "\n" + cards[2]);
  const auto header_start = whole.find("<div class=\"header\">"), header_end = whole.find("<div class=\"container\">");
  EXPECT_EQ(later, whole.substr(0, header_start) + whole.substr(header_end));
}

TEST(ExportHtml, EscapesEveryTextTheUserOrTheDatabaseGave) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a & b", "a &amp; b"},
      {"<script>", "&lt;script&gt;"},
      {"\"quoted\" 'single'", "&quot;quoted&quot; &#39;single&#39;"},
      {"&lt;", "&amp;lt;"},
      {"中文 plain", "中文 plain"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_html(c.in), c.out) << c.in;

  const ExportRecording recording{"r", "T&<>\"' &lt;", "", "<b>", 0};
  const std::string page = build_export_html(recording, {}, {});
  const std::string title = "T&amp;&lt;&gt;&quot;&#39; &amp;lt;";
  EXPECT_NE(page.find("<title>" + title + "</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>" + title + "</h1>"), std::string::npos);
  EXPECT_NE(page.find("<span>Date: &lt;b&gt;</span>"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);

  EXPECT_EQ(escape_html_multiline(""), "");
  EXPECT_EQ(escape_html_multiline("x<\n\ny"), "      <p class=\"step-desc\">x&lt;<br /><br />y</p>\n");
  EXPECT_EQ(render_step_header_html(3, "a&b", "<t>"), "Step 3: <span class=\"step-type\">a&amp;b</span> &lt;t&gt;");
}

TEST(ExportHtml, MimeTypeByExtension) {
  struct Case {
    const char* path;
    const char* mime;
  };
  const Case cases[] = {
      {"a.png", "image/png"},   {"a.PNG", "image/png"}, {"a.jpg", "image/jpeg"},  {"/x/A.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"}, {"a.gif", "image/gif"}, {"a.webp", "image/webp"}, {"a.BMP", "image/bmp"},
      {"a.tiff", "image/png"},  {"jpg", "image/png"},   {"", "image/png"},        {"a.jpg.txt", "image/png"},
  };
  for (const Case& c : cases) EXPECT_EQ(image_mime_type(c.path), c.mime) << c.path;
}

TEST(ExportHtml, OnlyStepsInTheCropSetGetTheCroppedPicture) {
  TempDir dir;
  const std::string jpeg = jpeg_of(busy_pixels(400, 300));
  write_bytes(dir / "shot.png", jpeg);  // the stored name's type wins over the content
  write_bytes(dir / "empty.jpg", "");
  db::StepRow s = export_step("s1", 1, "click", "t", "", "", (dir / "shot.png").string());
  s.x = 200, s.y = 150, s.crop_w = 50, s.crop_h = 20;
  const ExportRecording recording{"r", "t", "", "", 1};
  const std::string cropped = render_step_image(jpeg, s.x, s.y, s.crop_w, s.crop_h, s.action_type).bytes;
  ASSERT_NE(cropped, jpeg);

  struct Case {
    const char* name;
    CropSet crop;
    std::string expected;
  };
  const Case cases[] = {
      {"empty set", {}, jpeg},
      {"another id", {"other"}, jpeg},
      {"holding the id", {"other", "s1"}, cropped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = build_export_html(recording, {s}, c.crop);
    EXPECT_NE(page.find("src=\"data:image/png;base64,"), std::string::npos);
    EXPECT_TRUE(embedded_picture(page) == c.expected);
  }

  db::StepRow empty = export_step("s1", 1, "click", "t", "", "", (dir / "empty.jpg").string());
  EXPECT_NE(build_export_html(recording, {empty}, {"s1"}).find("No screenshot"), std::string::npos);
}

// A page printed from pictures at the size it shows them: a wider picture is
// shrunk to the limit with its proportions and its picture kept; any other
// picture or bytes go in as they are, under the stored name's type.
TEST(ExportHtml, APageWithAPictureWidthShrinksOnlyWiderPictures) {
  TempDir dir;
  // Ramps without fine detail, whose colours tell where a pixel came from.
  const auto ramps = [](std::uint32_t w, std::uint32_t h) {
    Image screen(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* px = screen.pixel(x, y);
        px[0] = std::uint8_t(x * 255 / w), px[1] = std::uint8_t(y * 255 / h), px[2] = 128;
        px[3] = 255;
      }
    return screen;
  };
  const Image screen = ramps(1920, 1080), big_screen = ramps(3840, 2160);
  write_bytes(dir / "wide.png", jpeg_of(screen));
  write_bytes(dir / "real.png", png::encode_rgba(screen.width, screen.height, screen.rgba.data()).value());
  write_bytes(dir / "4k.png", jpeg_of(big_screen));
  write_bytes(dir / "narrow.png", jpeg_of(busy_pixels(640, 360)));
  write_bytes(dir / "odd.png", "not a picture at all");
  const ExportRecording recording{"r", "t", "", "", 1};
  struct Case {
    const char* file;
    std::uint32_t max_width;
    // 0: the file goes in as it is.
    std::uint32_t width, height;
  };
  const Case cases[] = {
      // A JPEG at the largest eighth of its size that fits; a PNG, or a
      // JPEG whose eighth would be far narrower, resampled to the width.
      {"wide.png", 1280, 1200, 675}, {"4k.png", 1280, 1280, 720}, {"real.png", 1280, 1280, 720},
      {"wide.png", 1920, 0, 0},      {"wide.png", 0, 0, 0},       {"narrow.png", 1280, 0, 0},
      {"odd.png", 1280, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.max_width));
    const db::StepRow s = export_step("s1", 1, "click", "t", "", "", (dir / c.file).string());
    std::string page;
    struct Sink final : PageSink {
      std::string& out;
      explicit Sink(std::string& o) : out(o) {}
      bool write(std::string_view piece) override {
        out.append(piece);
        return true;
      }
    } sink(page);
    ASSERT_TRUE(write_export_html_part_to(sink, recording, {s}, {0, 1}, {}, c.max_width));
    const std::string picture = embedded_picture(page);
    if (c.width == 0) {
      EXPECT_TRUE(picture == read_file(dir / c.file));
      EXPECT_NE(page.find("src=\"data:image/png;base64,"), std::string::npos);
      continue;
    }
    EXPECT_NE(page.find("src=\"data:image/jpeg;base64,"), std::string::npos);
    const auto decoded = codec::decode_image(picture);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    // The same picture, not just the same size: the ramps are where they were.
    const Image& source = std::string_view(c.file) == "4k.png" ? big_screen : screen;
    for (const auto& [x, y] : {std::pair{100u, 100u}, std::pair{640u, 360u}, std::pair{1150u, 650u}})
      for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(decoded->pixel(x, y)[channel],
                    source.pixel(x * source.width / c.width, y * source.height / c.height)[channel], 6)
            << x << "," << y << " channel " << channel;
  }
}

TEST(ExportHtml, StreamedFileHoldsTheSameBytesAsTheText) {
  TempDir dir;
  // Larger than the writer's buffer and its Base64 slices, and not a
  // multiple of three bytes.
  std::string big;
  for (std::uint32_t i = 0; i < 300001; ++i) big += char(i * 7919 % 251);
  write_bytes(dir / "big.bmp", big);
  write_bytes(dir / "small.jpg", jpeg_of(busy_pixels(64, 48)));
  const ExportRecording recording{"r", "流", "", "now", 2};
  const std::vector<db::StepRow> steps = {
      export_step("a", 1, "click", "one", "d", "t", (dir / "big.bmp").string()),
      export_step("b", 2, "click", "two", "", "", (dir / "small.jpg").string()),
  };
  const std::string text = build_export_html(recording, steps, {});
  ASSERT_TRUE(write_export_html(dir / "page.html", recording, steps, {}).ok());
  EXPECT_TRUE(read_file(dir / "page.html") == text);
  EXPECT_NE(text.find(base64::encode(big)), std::string::npos);

  // An earlier, longer file is replaced, not overwritten in part.
  write_bytes(dir / "old.html", std::string(text.size() * 2, 'x'));
  ASSERT_TRUE(write_export_html(dir / "old.html", recording, steps, {}).ok());
  EXPECT_TRUE(read_file(dir / "old.html") == text);

  const auto failed = write_export_html(dir / "missing" / "page.html", recording, steps, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "No such file or directory");
}

}  // namespace
}  // namespace sarvik::exporting
