#include "export/pdf.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "core/paths.h"
#include "core/utf8.h"
#include "export/pictures.h"
#include "support/temp_dir.h"

namespace sarvik::exporting {
namespace {

namespace fs = std::filesystem;
using sarvik::testing::read_file;
using sarvik::testing::ScopedEnv;
using sarvik::testing::TempDir;
using testing::busy_pixels;
using testing::jpeg_of;
using testing::write_bytes;

// Running and not a zombie left for a reaper.
bool process_alive(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A private application-data folder (the temporary pages go below it) and a
// stand-in browser: a shell script given the browser's command line, which
// logs its headless switch and runs `body` with $out set to the print target.
class PdfExport : public ::testing::Test {
 protected:
  PdfExport() : data_home_("XDG_DATA_HOME", (dir_ / "data").string()) {
    recording_ = {"rec-1/../é", "Demo", "app", "2025-01-31 08:45:12", 1};
    db::StepRow step;
    step.id = "s1";
    step.step_number = 1;
    step.action_type = "click";
    step.title = "Open";
    steps_ = {step};
  }

  PdfOptions stand_in(const std::string& body, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const fs::path script = dir_ / "browser.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                             "for a in \"$@\"; do\n"
                             "  case \"$a\" in\n"
                             "    --print-to-pdf=*) out=\"${a#--print-to-pdf=}\" ;;\n"
                             "    --headless*) mode=\"$a\" ;;\n"
                             "  esac\n"
                             "done\n"
                             "echo \"$mode\" >> '"
                          << log_.string() << "'\nrun=$(wc -l < '" << log_.string() << "')\n"
                          << body << "\n";
    ::chmod(script.c_str(), 0755);
    return PdfOptions{{dir_ / "no-such-browser", script}, limit};
  }

  // Every file and folder left under the program's temporary folder.
  std::vector<fs::path> temp_leftovers() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(paths::temp_dir(), ec); !ec && it != fs::end(it); it.increment(ec))
      out.push_back(it->path());
    return out;
  }

  // The temporary page that the message names, which must still exist.
  fs::path named_page(const std::string& message) {
    const auto start = message.find(paths::temp_dir().string());
    if (start == std::string::npos) return {};
    const auto end = message.find(".html", start);
    return end == std::string::npos ? fs::path() : fs::path(message.substr(start, end + 5 - start));
  }

  TempDir dir_;
  ScopedEnv data_home_;
  fs::path log_ = dir_ / "runs.log";
  fs::path output_ = dir_ / "out" / "guide.pdf";
  ExportRecording recording_;
  std::vector<db::StepRow> steps_;
};

TEST_F(PdfExport, ASmallFirstPrintIsRetriedOnceWithTheOtherHeadlessMode) {
  struct Case {
    int first_bytes;
    int second_bytes;
    std::vector<std::string> runs;
    bool ok;
  };
  const Case cases[] = {
      {2049, 0, {"--headless=new"}, true},
      {2048, 4096, {"--headless=new", "--headless"}, true},
      {0, 5000, {"--headless=new", "--headless"}, true},
      {3000, 2048, {"--headless=new"}, true},
      {100, 2048, {"--headless=new", "--headless"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_bytes);
    fs::remove(log_);
    fs::remove_all(output_.parent_path());
    fs::create_directories(output_.parent_path());
    const PdfOptions options = stand_in("if [ \"$run\" = 1 ]; then n=" + std::to_string(c.first_bytes) + "; else n=" +
                                        std::to_string(c.second_bytes) + "; fi\nhead -c \"$n\" /dev/zero > \"$out\"");
    const auto result = export_pdf(recording_, steps_, output_, {}, options);
    EXPECT_EQ(lines_of(log_), c.runs);
    EXPECT_EQ(result.ok(), c.ok) << (result.ok() ? "" : result.error());
    if (c.ok) {
      EXPECT_GT(fs::file_size(output_), 2048u);
      EXPECT_TRUE(temp_leftovers().empty());
    } else {
      // Exit 0 without a PDF and with nothing on standard error: no output tail.
      const fs::path page = named_page(result.error());
      EXPECT_EQ(result.error(),
                "PDF 导出异常：Chromium 正常退出但未生成有效 PDF（产物缺失或为空白页）。原始 HTML 已保留在 " +
                    page.string() + "，请将该文件连同此提示反馈给开发者。");
      EXPECT_TRUE(fs::is_regular_file(page));
      EXPECT_EQ(page.filename(), "sarvik_pdf_rec-1.html");
      EXPECT_FALSE(fs::exists(page.parent_path() / "profile"));
      EXPECT_FALSE(fs::exists(output_));
    }
    // Nothing but the output itself in its folder: the print went to a
    // temporary name and was renamed or removed.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(output_.parent_path())) ++files;
    EXPECT_EQ(files, c.ok ? 1u : 0u);
    fs::remove_all(paths::temp_dir());
  }
}

TEST_F(PdfExport, ExitCodeAndStandardErrorDecide) {
  fs::create_directories(output_.parent_path());
  write_bytes(output_, "an earlier export");
  struct Case {
    const char* name;
    std::string body;
    std::string expected;  // empty: success
  };
  const Case cases[] = {
      {"non-zero exit beside a good PDF", "head -c 4096 /dev/zero > \"$out\"\necho '  renderer crashed  ' >&2\nexit 3",
       "Chromium PDF conversion failed: renderer crashed"},
      {"no PDF, with output", "echo 'page failed' >&2\nexit 0", "PDF 导出异常"},
      // Far more than a pipe holds: a browser that waits for its reader
      // would never finish.
      {"a mebibyte on standard error", "head -c 1048576 /dev/zero | tr '\\0' x >&2\nhead -c 4096 /dev/zero > \"$out\"",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    const auto started = std::chrono::steady_clock::now();
    const auto result = export_pdf(recording_, steps_, output_, {}, stand_in(c.body));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    if (c.expected.empty()) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(fs::file_size(output_), 4096u);
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with(c.expected)) << result.error();
    // A failed print leaves the earlier file as it was.
    EXPECT_EQ(read_file(output_), "an earlier export");
  }
  const auto with_tail = export_pdf(recording_, steps_, output_, {}, stand_in("echo 'page failed' >&2"));
  ASSERT_FALSE(with_tail.ok());
  EXPECT_TRUE(with_tail.error().ends_with("请将该文件连同此提示反馈给开发者。 Chromium 输出：page failed"))
      << with_tail.error();
}

TEST_F(PdfExport, AHangingBrowserIsKilledWithItsChildren) {
  const fs::path pids = dir_ / "pids";
  const auto options =
      stand_in("sleep 300 &\necho $! > '" + pids.string() + "'\necho $$ >> '" + pids.string() + "'\nsleep 300",
               std::chrono::seconds(1));
  const auto started = std::chrono::steady_clock::now();
  const auto result = export_pdf(recording_, steps_, output_, {}, options);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
  ASSERT_FALSE(result.ok());
  const fs::path page = named_page(result.error());
  EXPECT_EQ(result.error(),
            "PDF 导出超时：Chromium 未在 1 秒内完成渲染，已终止（临时 HTML 已保留供诊断：" + page.string() + "）");
  EXPECT_TRUE(fs::is_regular_file(page));
  EXPECT_FALSE(fs::exists(page.parent_path() / "profile"));
  const auto started_pids = lines_of(pids);
  ASSERT_EQ(started_pids.size(), 2u);
  for (const std::string& pid : started_pids) EXPECT_FALSE(process_alive(std::stoi(pid))) << pid;
  // The time-out ends the first attempt; there is no second.
  EXPECT_EQ(lines_of(log_).size(), 1u);
}

TEST_F(PdfExport, NothingToPrintOrNothingToPrintWith) {
  const auto empty = export_pdf(recording_, {}, output_, {}, stand_in("exit 0"));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "No steps to export");
  EXPECT_FALSE(fs::exists(log_));
  EXPECT_TRUE(temp_leftovers().empty());

  write_bytes(dir_ / "not-executable", "#!/bin/sh\n");
  const auto none = export_pdf(recording_, steps_, output_, {}, {{dir_ / "missing", dir_ / "not-executable"}});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "未找到 Chromium，无法导出 PDF");
  EXPECT_FALSE(fs::exists(output_));

  const auto launch = run_browser_print_to_pdf(dir_ / "missing", "--headless=new", dir_ / "p", "file:///x",
                                               dir_ / "x.pdf", std::chrono::seconds(1));
  ASSERT_FALSE(launch.ok());
  EXPECT_EQ(launch.error(), "Failed to launch Chromium: No such file or directory");
}

TEST(FileUrl, PercentEncodesAllButUnreservedBytesAndSlashes) {
  EXPECT_EQ(file_url("/tmp/a b/页#1%.html"), "file:///tmp/a%20b/%E9%A1%B5%231%25.html");
  EXPECT_EQ(file_url("/x/A-Z_a.z~0"), "file:///x/A-Z_a.z~0");
}

// The real browser: a page in two scripts printed to a PDF with pages whose
// text holds the titles.
TEST_F(PdfExport, ChromiumPrintsThePage) {
  const auto browser = default_browser_candidates();
  if (!fs::exists(browser[0]) || !fs::exists("/usr/bin/pdfinfo")) GTEST_SKIP() << "chromium or poppler-utils missing";
  write_bytes(dir_ / "shot.jpg", jpeg_of(busy_pixels(640, 360)));
  steps_.clear();
  const char* titles[] = {"打开设置页面", "Click the Save button", "确认 Confirm"};
  for (int i = 0; i < 3; ++i) {
    db::StepRow s;
    s.id = "s" + std::to_string(i);
    s.step_number = i + 1;
    s.action_type = "click";
    s.title = titles[i];
    s.description = "说明 line " + std::to_string(i + 1);
    s.screenshot_path = (dir_ / "shot.jpg").string();
    steps_.push_back(s);
  }
  recording_.title = "导出测试 Export test";
  fs::create_directories(output_.parent_path());
  const auto result = export_pdf(recording_, steps_, output_, {});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(temp_leftovers().empty());

  const fs::path info = dir_ / "info.txt", text = dir_ / "text.txt";
  ASSERT_EQ(std::system(("pdfinfo '" + output_.string() + "' > '" + info.string() + "'").c_str()), 0);
  const std::string pdfinfo = read_file(info);
  const auto pages_at = pdfinfo.find("Pages:");
  ASSERT_NE(pages_at, std::string::npos) << pdfinfo;
  EXPECT_GE(std::stoi(pdfinfo.substr(pages_at + 6)), 1);
  ASSERT_EQ(std::system(("pdftotext '" + output_.string() + "' '" + text.string() + "'").c_str()), 0);
  const std::string words = read_file(text);
  for (const char* title : titles) EXPECT_NE(words.find(title), std::string::npos) << title << "\n" << words;
  EXPECT_NE(words.find("Step 1:"), std::string::npos);
  EXPECT_NE(words.find("导出测试 Export test"), std::string::npos);

  // No process of this export outlives it.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string cmdline = read_file(entry.path() / "cmdline");
    EXPECT_EQ(cmdline.find(paths::temp_dir().string()), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace sarvik::exporting
