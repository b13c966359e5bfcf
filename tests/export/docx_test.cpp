#include "export/docx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/png.h"
#include "export/pictures.h"
#include "export/step_picture.h"
#include "support/needs.h"
#include "support/temp_dir.h"

namespace sarvik::exporting {
namespace {

namespace fs = std::filesystem;
using docx::PictureProbe;
using sarvik::testing::read_file;
using sarvik::testing::TempDir;
using testing::busy_pixels;
using testing::export_step;
using testing::jpeg_of;
using testing::write_bytes;

std::string png_of(const Image& p) { return png::encode_rgba(p.width, p.height, p.rgba.data()).value(); }

// Standard output of a shell command; none when it exits non-zero.
std::optional<std::string> run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

std::string quoted(const fs::path& p) { return std::string("'") + p.string() + "'"; }

bool have_reader_tools() {
  return run("/usr/bin/python3 -c 'import docx' 2>/dev/null").has_value() && fs::exists("/usr/bin/unzip") &&
         fs::exists("/usr/bin/xmllint");
}

// The document as python-docx reads it: each paragraph's text and runs, and
// the extents of the inline pictures in document order.
constexpr std::string_view kReadBack = R"(
import docx, json, sys
d = docx.Document(sys.argv[1])
paragraphs = []
for p in d.paragraphs:
    runs = []
    for r in p.runs:
        color = r.font.color.rgb
        runs.append({"bold": bool(r.bold), "size": round(r.font.size.pt * 2) if r.font.size else 0,
                     "color": str(color).lower() if color is not None else ""})
    paragraphs.append({"text": p.text, "runs": runs})
shapes = [[s.width, s.height] for s in d.inline_shapes]
print(json.dumps({"paragraphs": paragraphs, "shapes": shapes}))
)";

nlohmann::json read_back(const TempDir& dir, const fs::path& document) {
  write_bytes(dir / "read_back.py", std::string(kReadBack));
  const auto out = run("/usr/bin/python3 " + quoted(dir / "read_back.py") + " " + quoted(document));
  if (!out) return nullptr;
  return nlohmann::json::parse(*out);
}

// Every XML part of the package, checked by xmllint; the names of the parts.
std::vector<std::string> check_xml_parts(const fs::path& document) {
  const auto listing = run("unzip -Z1 " + quoted(document));
  if (!listing) return {};
  std::vector<std::string> names;
  std::istringstream in(*listing);
  for (std::string name; std::getline(in, name);) {
    names.push_back(name);
    if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
    // unzip takes the name as a pattern, in which [ starts a class.
    std::string pattern;
    for (const char c : name) pattern += (c == '[' || c == ']') ? std::string("\\") + c : std::string(1, c);
    EXPECT_TRUE(run("unzip -p " + quoted(document) + " '" + pattern + "' | xmllint --noout -")) << name;
  }
  return names;
}

TEST(ExportDocx, PictureExtentsFollowThePixelSizeUpTo600WideAnd900High) {
  struct Case {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    std::uint64_t cx, cy;
  };
  const Case cases[] = {
      {std::pair{1200u, 800u}, 5'715'000, 3'810'000},
      {std::pair{601u, 1u}, 5'715'000, 9'509},  // truncated, not rounded
      {std::pair{600u, 1u}, 5'715'000, 9'525},
      {std::pair{320u, 240u}, 3'048'000, 2'286'000},
      {std::pair{1920u, 1080u}, 5'715'000, 3'214'687},
      {std::pair{600u, 900u}, 5'715'000, 8'572'500},
      // Taller than the page's text: both sides scaled down alike.
      {std::pair{1080u, 1920u}, 4'822'031, 8'572'500},
      {std::pair{400u, 3000u}, 1'143'000, 8'572'500},
      {std::pair{1u, 4'000'000'000u}, 1, 8'572'500},
      {std::pair{601u, 4'000'000'000u}, 1, 8'572'500},
      {std::nullopt, 5'715'000, 4'286'250},
      {std::pair{0u, 10u}, 5'715'000, 4'286'250},
      {std::pair{10u, 0u}, 5'715'000, 4'286'250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size ? std::to_string(c.size->first) + "x" + std::to_string(c.size->second) : "unknown");
    EXPECT_EQ(docx_picture_extent(c.size), (std::pair{c.cx, c.cy}));
  }
}

TEST(ExportDocx, ProbeReadsTheSizeFromThePictureHeader) {
  TempDir dir;
  const std::string jpeg = jpeg_of(busy_pixels(40, 30));
  // A large metadata segment before the frame header, as cameras write.
  const std::string with_exif =
      jpeg.substr(0, 2) + std::string("\xFF\xE1\x40\x00", 4) + std::string(0x4000 - 2, 'e') + jpeg.substr(2);
  ASSERT_TRUE(codec::decode_image(with_exif).ok());
  write_bytes(dir / "a.jpg", jpeg);
  write_bytes(dir / "exif.jpg", with_exif);
  write_bytes(dir / "a.png", png_of(busy_pixels(7, 300)));
  write_bytes(dir / "cut.jpg", jpeg.substr(0, 20));
  write_bytes(dir / "cut.png", png_of(busy_pixels(7, 3)).substr(0, 20));
  write_bytes(dir / "text.jpg", "just some text, not a picture");
  write_bytes(dir / "empty.jpg", "");
  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);

  struct Case {
    const char* file;
    PictureProbe::State state;
    docx::PictureFormat format;
    std::uint32_t w, h;
  };
  using S = PictureProbe::State;
  using F = docx::PictureFormat;
  const Case cases[] = {
      {"a.jpg", S::picture, F::jpeg, 40, 30},        {"exif.jpg", S::picture, F::jpeg, 40, 30},
      {"a.png", S::picture, F::png, 7, 300},         {"cut.jpg", S::not_a_picture, F::jpeg, 0, 0},
      {"cut.png", S::not_a_picture, F::png, 0, 0},   {"text.jpg", S::not_a_picture, F::png, 0, 0},
      {"empty.jpg", S::not_a_picture, F::png, 0, 0}, {"missing.jpg", S::unreadable, F::png, 0, 0},
      {"fifo.jpg", S::unreadable, F::png, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const PictureProbe probe = docx::probe_picture_file((dir / c.file).string());
    EXPECT_EQ(probe.state, c.state);
    if (c.state != S::picture) continue;
    EXPECT_EQ(probe.format, c.format);
    EXPECT_EQ(probe.width, c.w);
    EXPECT_EQ(probe.height, c.h);
    EXPECT_EQ(probe.size_bytes, fs::file_size(dir / c.file));
  }
}

TEST(ExportDocx, EscapesWhatXmlCannotHoldAsItIs) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"<&>\"'", "&lt;&amp;&gt;&quot;'"},
      {"a\x01\x1F"
       "b\tc\nd",
       "ab\tc\nd"},
      {"line\r\nnext", "line&#13;\nnext"},
      {"bad \xFF\xFE end", "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"non-character \xEF\xBF\xBE\xEF\xBF\xBF.", "non-character ."},
      {"中文 ok", "中文 ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(docx::escape_xml(c.in), c.out) << c.in;
}

// The document a word processor reads: every paragraph in order with its
// run's look, the pictures' extents, and a package every XML tool accepts.
TEST(ExportDocx, WordReadsEveryParagraphRunAndPicture) {
  SARVIK_NEEDS("python3-docx", "unzip", "libxml2-utils");
  ASSERT_TRUE(have_reader_tools());
  TempDir dir;
  const std::string wide = jpeg_of(busy_pixels(1200, 800));
  write_bytes(dir / "wide.jpg", wide);
  write_bytes(dir / "thin.png", png_of(busy_pixels(601, 1)));
  write_bytes(dir / "exact.jpg", jpeg_of(busy_pixels(600, 1)));
  write_bytes(dir / "small.png", png_of(busy_pixels(320, 240)));
  write_bytes(dir / "notes.jpg", "not a picture");
  const ExportRecording recording{"r", "Demo 演示", "Excel", "2025-01-31 08:45:12", 9};
  const std::vector<db::StepRow> steps = {
      export_step("a", 1, "click", "Wide", "a\n\nb", "Save first", (dir / "wide.jpg").string()),
      export_step("b", 2, "type", "Thin", "ends\n", "", (dir / "thin.png").string()),
      export_step("c", 3, "click", "Exact", "", "", (dir / "exact.jpg").string()),
      export_step("d", 4, "drag", "Small", "", "", (dir / "small.png").string()),
      export_step("e", 5, "click", "None", "", "", ""),
      export_step("f", 6, "click", "Gone", "", "", (dir / "deleted.jpg").string()),
      export_step("g", 7, "scroll", "Notes", "", "t", (dir / "notes.jpg").string()),
  };
  const fs::path output = dir / "out.docx";
  ASSERT_TRUE(export_docx(recording, steps, output, {}).ok());

  struct Para {
    std::string text;
    int size = 0;  // 0: no run
    bool bold = false;
    std::string color;
  };
  const Para empty{"", 0, false, ""};
  const Para not_found{"(Screenshot not found)", 20, false, "aaaaaa"};
  const std::vector<Para> expected = {
      {"Demo 演示", 36, true, ""},
      {"App: Excel  \u00B7  Steps: 9  \u00B7  Date: 2025-01-31 08:45:12", 20, false, "888888"},
      empty,
      {"Step 1 \u00B7 click \u00B7 Wide", 24, true, ""},
      {"a\n\nb", 21, false, ""},
      {"", -1, false, ""},  // the picture's run
      {"Tip: Save first", 20, false, "0066cc"},
      empty,
      {"Step 2 \u00B7 type \u00B7 Thin", 24, true, ""},
      {"ends\n", 21, false, ""},
      {"", -1, false, ""},
      empty,
      {"Step 3 \u00B7 click \u00B7 Exact", 24, true, ""},
      {"", -1, false, ""},
      empty,
      {"Step 4 \u00B7 drag \u00B7 Small", 24, true, ""},
      {"", -1, false, ""},
      empty,
      {"Step 5 \u00B7 click \u00B7 None", 24, true, ""},
      {"(No screenshot)", 20, false, "aaaaaa"},
      empty,
      {"Step 6 \u00B7 click \u00B7 Gone", 24, true, ""},
      not_found,
      empty,
      {"Step 7 \u00B7 scroll \u00B7 Notes", 24, true, ""},
      not_found,
      {"Tip: t", 20, false, "0066cc"},
      empty,
  };
  const auto doc = read_back(dir, output);
  ASSERT_FALSE(doc.is_null());
  const auto& paragraphs = doc["paragraphs"];
  ASSERT_EQ(paragraphs.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("paragraph " + std::to_string(i) + ": " + expected[i].text);
    const auto& got = paragraphs[i];
    EXPECT_EQ(got["text"], expected[i].text);
    if (expected[i].size == 0) {
      EXPECT_TRUE(got["runs"].empty());
      continue;
    }
    ASSERT_EQ(got["runs"].size(), 1u);
    if (expected[i].size < 0) continue;
    EXPECT_EQ(got["runs"][0]["size"], expected[i].size);
    EXPECT_EQ(got["runs"][0]["bold"], expected[i].bold);
    EXPECT_EQ(got["runs"][0]["color"], expected[i].color);
  }
  EXPECT_EQ(doc["shapes"], nlohmann::json::parse("[[5715000,3810000],[5715000,9509],[5715000,9525],"
                                                 "[3048000,2286000]]"));

  EXPECT_EQ(check_xml_parts(output),
            (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                      "word/_rels/document.xml.rels", "word/media/image1.jpeg", "word/media/image2.png",
                                      "word/media/image3.jpeg", "word/media/image4.png"}));
  // Pictures go in as their files' bytes, stored; the XML is deflated.
  EXPECT_TRUE(run("unzip -p " + quoted(output) + " word/media/image1.jpeg") == wide);
  const std::string info = run("zipinfo " + quoted(output)).value_or("");
  const auto method_of = [&](const std::string& name) {
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);)
      if (line.ends_with(" " + name)) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 6; ++i) fields >> field;  // the method is the sixth column
        return field;
      }
    return std::string();
  };
  EXPECT_EQ(method_of("word/media/image1.jpeg"), "stor") << info;
  EXPECT_EQ(method_of("word/media/image2.png"), "stor") << info;
  EXPECT_TRUE(method_of("word/document.xml").starts_with("def")) << info;
}

TEST(ExportDocx, AnyStoredTitleGivesADocumentThatOpens) {
  SARVIK_NEEDS("python3-docx", "unzip", "libxml2-utils");
  ASSERT_TRUE(have_reader_tools());
  TempDir dir;
  const ExportRecording recording{"r", "<&>\"' \x01 bad \xFF\xFE\r end", "a&b", "<now>", 0};
  const fs::path output = dir / "odd.docx";
  ASSERT_TRUE(export_docx(recording, {export_step("s", 1, "cl<i>ck", "]]> &amp;", "x\x1b", "", "")}, output, {}).ok());
  check_xml_parts(output);
  const auto doc = read_back(dir, output);
  ASSERT_FALSE(doc.is_null());
  const auto& p = doc["paragraphs"];
  ASSERT_GE(p.size(), 6u);
  EXPECT_EQ(p[0]["text"], "<&>\"'  bad \uFFFD\uFFFD\r end");
  EXPECT_EQ(p[1]["text"], "App: a&b  \u00B7  Steps: 0  \u00B7  Date: <now>");
  EXPECT_EQ(p[3]["text"], "Step 1 \u00B7 cl<i>ck \u00B7 ]]> &amp;");
  EXPECT_EQ(p[4]["text"], "x");
}

TEST(ExportDocx, OnlyStepsInTheCropSetGetTheirDetail) {
  TempDir dir;
  const Image screen = busy_pixels(1920, 1080);
  write_bytes(dir / "shot.jpg", jpeg_of(screen));
  Image flat{1920, 1080, std::vector<std::uint8_t>(std::size_t(1920) * 1080 * 4, 200)};
  write_bytes(dir / "flat.jpg", jpeg_of(flat));
  db::StepRow s = export_step("s1", 1, "click", "t", "", "", (dir / "shot.jpg").string());
  s.x = 100, s.y = 50, s.crop_w = 200, s.crop_h = 40;
  db::StepRow blank = s;
  blank.id = "s2";
  blank.screenshot_path = (dir / "flat.jpg").string();
  const ExportRecording recording{"r", "t", "", "", 2};

  struct Case {
    const char* name;
    CropSet crop;
    std::uint32_t w, h;
    bool held;  // a detail held by the document rather than the file streamed
  };
  const Case cases[] = {
      {"empty set", {}, 1920, 1080, false},
      {"another id", {"other"}, 1920, 1080, false},
      {"holding the id", {"s1"}, 216, 56, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const docx::Document document = build_docx_document(recording, {s}, c.crop);
    ASSERT_EQ(document.pictures.size(), 1u);
    const docx::Picture& picture = document.pictures[0];
    EXPECT_EQ((std::pair{picture.cx_emu, picture.cy_emu}), docx_picture_extent(std::pair{c.w, c.h}));
    EXPECT_EQ(!picture.bytes.empty(), c.held);
    if (c.held) {
      const auto decoded = codec::decode_image(picture.bytes);
      ASSERT_TRUE(decoded.ok());
      EXPECT_EQ(std::pair(decoded->width, decoded->height), std::pair(c.w, c.h));
      EXPECT_EQ(picture.format, docx::PictureFormat::jpeg);
    }
  }
  // A blank detail falls back to the whole screenshot, left in its file.
  const docx::Document document = build_docx_document(recording, {blank}, {"s2"});
  ASSERT_EQ(document.pictures.size(), 1u);
  EXPECT_TRUE(document.pictures[0].bytes.empty());
  EXPECT_EQ(document.pictures[0].cx_emu, 5'715'000u);
}

TEST(ExportDocx, FailuresLeaveAnEarlierFileAndNoTemporaryFile) {
  TempDir dir;
  fs::create_directory(dir / "out");
  const fs::path output = dir / "out" / "guide.docx";
  write_bytes(output, "an earlier export");
  write_bytes(dir / "a.jpg", jpeg_of(busy_pixels(64, 48)));
  write_bytes(dir / "b.jpg", jpeg_of(busy_pixels(32, 24)));
  const ExportRecording recording{"r", "t", "", "", 2};
  const std::vector<db::StepRow> steps = {export_step("a", 1, "click", "A", "", "", (dir / "a.jpg").string()),
                                          export_step("b", 2, "click", "B", "", "", (dir / "b.jpg").string())};
  const auto folder_holds_only_the_earlier_file = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "out")) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"guide.docx"});
    EXPECT_EQ(read_file(output), "an earlier export");
  };

  // Deleted after the probe, before the packing.
  docx::Document document = build_docx_document(recording, steps, {});
  ASSERT_EQ(document.pictures.size(), 2u);
  fs::remove(dir / "b.jpg");
  auto written = docx::write_docx(document, output);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Failed to write DOCX: Can't open file: No such file or directory");
  folder_holds_only_the_earlier_file();

  // Grown since it was probed: its extent would no longer be its own.
  write_bytes(dir / "b.jpg", jpeg_of(busy_pixels(320, 240)));
  document = build_docx_document(recording, steps, {});
  write_bytes(dir / "b.jpg", jpeg_of(busy_pixels(640, 480)));
  written = docx::write_docx(document, output);
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().starts_with("Failed to write DOCX: ")) << written.error();
  folder_holds_only_the_earlier_file();

  struct Case {
    fs::path path;
    const char* error;
  };
  fs::create_directory(dir / "folder.docx");
  const Case cases[] = {
      {dir / "missing" / "guide.docx", "Failed to create DOCX file: No such file or directory"},
      {dir / "folder.docx", "Failed to create DOCX file: Is a directory"},
  };
  for (const Case& c : cases) {
    written = export_docx(recording, steps, c.path, {});
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_TRUE(fs::is_empty(dir / "folder.docx"));

  // With the pictures in place the earlier file is replaced.
  ASSERT_TRUE(export_docx(recording, steps, output, {}).ok());
  EXPECT_TRUE(read_file(output).starts_with("PK"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
}

// LibreOffice Writer, with a profile of its own, opens the document without
// a repair and prints every step's text in order and every picture.
TEST(ExportDocx, WriterOpensTheDocumentWithEveryStepAndPicture) {
  SARVIK_NEEDS("libreoffice-writer", "poppler-utils");
  TempDir dir;
  write_bytes(dir / "wide.jpg", jpeg_of(busy_pixels(1920, 1080)));
  write_bytes(dir / "small.png", png_of(busy_pixels(320, 240)));
  const ExportRecording recording{"r", "报销流程 & <Tom's> \"guide\"", "Excel", "2025-01-31 08:45:12", 3};
  const std::vector<db::StepRow> steps = {
      export_step("a", 1, "click", "点击「提交」按钮", "第一行\n第二行 & <b>x</b>", "先保存",
                  (dir / "wide.jpg").string()),
      export_step("b", 2, "type", "مرحبا RTL", std::string(300, 'W'), "", ""),
      export_step("c", 3, "scroll", "Small 小图", "", "tip", (dir / "small.png").string()),
  };
  ASSERT_TRUE(export_docx(recording, steps, dir / "guide.docx", {}).ok());
  // timeout makes a process group of the office's processes and ends all of
  // them if the conversion hangs.
  const std::string profile = (dir / "office-profile").string();
  const auto converted = run("timeout -k 10 600 /usr/bin/soffice -env:UserInstallation=file://" + profile +
                             " --headless --norestore --convert-to pdf --outdir " + quoted(dir / "out") + " " +
                             quoted(dir / "guide.docx") + " 2>&1");
  for (const auto& entry : fs::directory_iterator("/proc"))
    EXPECT_EQ(read_file(entry.path() / "cmdline").find(profile), std::string::npos) << entry.path();
  ASSERT_TRUE(converted.has_value());
  const fs::path pdf = dir / "out" / "guide.pdf";
  ASSERT_TRUE(fs::exists(pdf)) << *converted;

  const std::string text = run("pdftotext " + quoted(pdf) + " -").value_or("");
  std::size_t at = 0;
  for (const std::string& piece :
       {recording.title, std::string("Step 1 \u00B7 click \u00B7 点击「提交」按钮"), std::string("第二行 & <b>x</b>"),
        std::string("Tip: 先保存"), std::string("Step 2 \u00B7 type"), std::string("(No screenshot)"),
        std::string("Step 3 \u00B7 scroll \u00B7 Small 小图"), std::string("Tip: tip")}) {
    const std::size_t found = text.find(piece, at);
    EXPECT_NE(found, std::string::npos) << piece << " missing or out of order:\n" << text;
    if (found != std::string::npos) at = found + piece.size();
  }
  // One line of type "image" per picture; a PNG's alpha comes as an "smask".
  const std::string images = run("pdfimages -list " + quoted(pdf)).value_or("");
  std::istringstream lines(images);
  int pictures = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string page, num, type;
    fields >> page >> num >> type;
    pictures += type == "image";
  }
  EXPECT_EQ(pictures, 2) << images;
}

}  // namespace
}  // namespace sarvik::exporting
