#include "export/pdf.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/base64.h"
#include "core/http_client.h"
#include "core/image_codec.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "export/pending_file.h"
#include "export/pictures.h"
#include "support/needs.h"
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

// Running and not a zombie left for a reaper, once a process that was just
// killed has had time to end: on a busy machine a killed process can take a
// moment to exit.
bool process_alive(pid_t pid) {
  const auto running = [&] {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A private application-data folder (the temporary pages go below it) and a
// stand-in browser: a small script that answers the DevTools calls on fds 3
// and 4 the way Chromium does and prints each page by running `body` with
// $page the page's file, $out the PDF to hand back and $run the number of
// prints so far, all logged. A body that fails ends the browser with its code;
// one that writes a text to $refuse has the print refused with that text. The
// body may write protocol messages of its own to fd 4.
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

  PdfOptions stand_in(const std::string& body, std::chrono::milliseconds stall_limit = std::chrono::seconds(20),
                      std::chrono::milliseconds time_limit = std::chrono::minutes(10)) {
    const fs::path script = dir_ / "browser.py", body_file = dir_ / "body.sh";
    std::ofstream(body_file) << body << "\n";
    std::ofstream(script) << "#!/usr/bin/python3\n"
                             "import base64, json, os, subprocess, sys, threading, time, urllib.parse\n"
                             "BODY, LOG = '"
                          << body_file.string() << "', '" << log_.string() << R"('
lock, pages = threading.Lock(), {}
with open(LOG + '.starts', 'a') as f: f.write('%d\n' % os.getpid())
# Chromium's folder for its singleton socket, which a killed browser leaves,
# and the profile's link to the socket.
import tempfile
profile = [a.split('=', 1)[1] for a in sys.argv if a.startswith('--user-data-dir=')][0]
os.makedirs(profile, exist_ok=True)
os.symlink(tempfile.mkdtemp(prefix='org.chromium.Chromium.') + '/SingletonSocket', profile + '/SingletonSocket')
def send(m):
    with lock: os.write(4, json.dumps(m).encode() + b'\0')
def print_page(m):
    with lock:
        with open(LOG, 'a') as f: f.write('print\n')
        run = len(open(LOG).readlines())
    out, refuse = '%s.%d.pdf' % (LOG, run), '%s.%d.refused' % (LOG, run)
    for f in (out, refuse):
        if os.path.exists(f): os.remove(f)
    env = dict(os.environ, out=out, refuse=refuse, page=pages[m['sessionId']], run=str(run), asked='%f' % time.time())
    code = subprocess.call(['/bin/sh', BODY], env=env, pass_fds=(4,))
    if code: os._exit(code)
    if os.path.exists(refuse):
        send({'id': m['id'], 'error': {'code': -32000, 'message': open(refuse).read().strip()}})
        return
    data = open(out, 'rb').read() if os.path.exists(out) else b''
    send({'id': m['id'], 'result': {'data': base64.b64encode(data).decode()}})
buf = b''
while True:
    chunk = os.read(3, 65536)
    if not chunk: break
    buf += chunk
    while b'\0' in buf:
        raw, buf = buf.split(b'\0', 1)
        m = json.loads(raw)
        method, result, event = m['method'], {}, None
        if method == 'Target.createTarget': result = {'targetId': 't%d' % m['id']}
        elif method == 'Target.attachToTarget': result = {'sessionId': 's' + m['params']['targetId']}
        elif method == 'Page.navigate':
            pages[m['sessionId']] = urllib.parse.unquote(m['params']['url'][len('file://'):])
            result = {'loaderId': 'l%d' % m['id']}
            event = {'method': 'Page.lifecycleEvent', 'sessionId': m['sessionId'],
                     'params': {'name': 'load', 'loaderId': result['loaderId']}}
        elif method == 'Page.printToPDF':
            threading.Thread(target=print_page, args=(m,)).start()
            continue
        send({'id': m['id'], 'result': result})
        if event: send(event)
)";
    ::chmod(script.c_str(), 0755);
    PdfOptions options;
    options.browsers = {dir_ / "no-such-browser", script};
    options.stall_limit = stall_limit;
    options.time_limit = time_limit;
    return options;
  }

  // The entries of the system's temporary folder that browsers left.
  static std::vector<fs::path> browser_leftovers() {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
      if (entry.path().filename().string().find("org.chromium.Chromium.") != std::string::npos)
        out.push_back(entry.path());
    return out;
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

  // `count` steps without pictures, titled "Title <number>".
  void use_steps(int count) {
    steps_.clear();
    for (int i = 1; i <= count; ++i) {
      db::StepRow s;
      s.id = "s" + std::to_string(i);
      s.step_number = i;
      s.action_type = "click";
      s.title = "Title " + std::to_string(i);
      steps_.push_back(s);
    }
  }

  // Shell lines that write a one-page PDF to $out whose text is the first
  // step header of the page printed ("Step 9").
  static std::string print_first_step() {
    return "text=$(grep -o 'Step [0-9]*' \"$page\" | head -n 1)\n"
           "c=\"BT /F1 12 Tf 10 50 Td ($text) Tj ET\"\n"
           "{\n"
           "printf '%%PDF-1.4\\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\\n'\n"
           "printf '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\\n'\n"
           "printf '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Contents 4 0 R "
           "/Resources << /Font << /F1 5 0 R >> >> >> endobj\\n'\n"
           "printf '4 0 obj << /Length %d >> stream\\n%s\\nendstream endobj\\n' ${#c} \"$c\"\n"
           "printf '5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\\n'\n"
           "head -c 2100 /dev/zero | tr '\\0' '%'\n"
           "printf '\\ntrailer << /Root 1 0 R /Size 6 >>\\n%%%%EOF\\n'\n"
           "} > \"$out\"\n";
  }

  // The text of a PDF, through poppler's pdftotext.
  std::string pdf_text(const fs::path& pdf) {
    const fs::path text = dir_ / "text.txt";
    if (std::system(("pdftotext '" + pdf.string() + "' '" + text.string() + "'").c_str()) != 0) return {};
    return read_file(text);
  }

  TempDir dir_;
  ScopedEnv data_home_;
  fs::path log_ = dir_ / "runs.log";
  fs::path output_ = dir_ / "out" / "guide.pdf";
  ExportRecording recording_;
  std::vector<db::StepRow> steps_;
};

TEST_F(PdfExport, ASmallFirstPrintIsRetriedOnce) {
  struct Case {
    int first_bytes;
    int second_bytes;
    std::size_t prints;
    bool ok;
  };
  const Case cases[] = {
      {2049, 0, 1, true}, {2048, 4096, 2, true}, {0, 5000, 2, true}, {3000, 2048, 1, true}, {100, 2048, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_bytes);
    fs::remove(log_);
    fs::remove_all(output_.parent_path());
    fs::create_directories(output_.parent_path());
    const PdfOptions options = stand_in("if [ \"$run\" = 1 ]; then n=" + std::to_string(c.first_bytes) + "; else n=" +
                                        std::to_string(c.second_bytes) + "; fi\nhead -c \"$n\" /dev/zero > \"$out\"");
    const auto result = export_pdf(recording_, steps_, output_, {}, options);
    EXPECT_EQ(lines_of(log_).size(), c.prints);
    EXPECT_EQ(result.ok(), c.ok) << (result.ok() ? "" : result.error());
    EXPECT_EQ(browser_leftovers(), std::vector<fs::path>{});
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

// A process killed while its print waits beside the output leaves that
// hidden file, which the next start removes.
TEST_F(PdfExport, TheHiddenPrintOfAKilledExportGoesAtTheNextStart) {
  fs::create_directories(output_.parent_path());
  write_bytes(output_, "an earlier export");
  // The first print is too small to be a PDF; during the second the
  // exporting process is killed.
  const PdfOptions options = stand_in(
      "if [ \"$run\" = 1 ]; then head -c 100 /dev/zero > \"$out\"; exit 0; fi\n"
      "kill -9 $(cut -d ' ' -f 4 /proc/$PPID/stat)");
  EXPECT_EXIT(
      {
        (void)export_pdf(recording_, steps_, output_, {}, options);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  std::vector<fs::path> hidden;
  for (const auto& entry : fs::directory_iterator(output_.parent_path()))
    if (entry.path().filename().string().ends_with(".part")) hidden.push_back(entry.path());
  ASSERT_EQ(hidden.size(), 1u) << "the killed export left its print";
  remove_pending_leftovers(paths::temp_dir());
  EXPECT_FALSE(fs::exists(hidden[0]));
  EXPECT_EQ(read_file(output_), "an earlier export");
  // The stand-in's singleton folder, which nobody removed for the killed export.
  for (const fs::path& left : browser_leftovers()) fs::remove_all(left);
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
  // What the browser wrote over both prints.
  EXPECT_TRUE(with_tail.error().ends_with("请将该文件连同此提示反馈给开发者。 Chromium 输出：page failed\npage failed"))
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
  EXPECT_EQ(
      result.error(),
      "PDF 导出超时：Chromium 已有 1 秒没有进展（无数据返回，也几乎不占处理器），已终止（临时 HTML 已保留供诊断：" +
          page.string() + "）");
  EXPECT_TRUE(fs::is_regular_file(page));
  EXPECT_FALSE(fs::exists(page.parent_path() / "profile"));
  const auto started_pids = lines_of(pids);
  ASSERT_EQ(started_pids.size(), 2u);
  for (const std::string& pid : started_pids) EXPECT_FALSE(process_alive(std::stoi(pid))) << pid;
  // The time-out ends the first attempt; there is no second.
  EXPECT_EQ(lines_of(log_).size(), 1u);
}

// A browser held back by a busy machine prints on for as long as it shows
// progress, by its processor time or by what it sends; one that does nothing
// is given up after the stall limit, and one that works on and on after the
// time limit, each with its own text.
TEST_F(PdfExport, ASlowBrowserIsWaitedForWhileItWorksAndAStuckOneIsNot) {
  const std::string pdf = "head -c 4096 /dev/zero > \"$out\"\n";
  const std::string spin_for_5s = "python3 -c 'import time\ne = time.time() + 5\nwhile time.time() < e: pass'\n";
  // Sleeping, so next to no processor time: only the messages show progress.
  const std::string send_for_5s =
      "for i in 1 2 3 4 5 6 7 8 9 10; do sleep 0.5; printf '{\"method\":\"Page.frameResized\"}\\0' >&4; done\n";
  struct Case {
    const char* name;
    std::string body;
    std::chrono::milliseconds time_limit;
    std::string expected;  // empty: success
  };
  const Case cases[] = {
      {"works on the processor", spin_for_5s + pdf, std::chrono::minutes(10), ""},
      {"sends while it works", send_for_5s + pdf, std::chrono::minutes(10), ""},
      {"stops answering", "sleep 300\n", std::chrono::minutes(10),
       "PDF 导出超时：Chromium 已有 2 秒没有进展（无数据返回，也几乎不占处理器），已终止"},
      {"works on past the time limit", "python3 -c 'while True: pass'\n", std::chrono::seconds(6),
       "PDF 导出超时：Chromium 未在 6 秒内完成渲染，已终止"},
  };
  fs::create_directories(output_.parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    const auto result =
        export_pdf(recording_, steps_, output_, {}, stand_in(c.body, std::chrono::seconds(2), c.time_limit));
    if (c.expected.empty()) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(fs::file_size(output_), 4096u);
      continue;
    }
    // Ended by its bound, with time to spare for a busy machine, but not by
    // the 300 s the body would take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.expected + "（临时 HTML 已保留供诊断：" + named_page(result.error()).string() + "）");
  }
}

// A blank first print is printed again, within the same time limit: two
// attempts never take twice the limit. And the program's end stops the
// second attempt as it stops the first.
TEST_F(PdfExport, TheSecondPrintKeepsTheFirstsTimeLimitAndStopsAtTheEnd) {
  fs::create_directories(output_.parent_path());
  // When the log shows `prints` prints; the export's end in the meantime
  // stops the wait.
  const auto print_seen = [&](std::size_t prints, const std::atomic<bool>& ended) {
    while (!ended && lines_of(log_).size() < prints) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::chrono::steady_clock::now();
  };
  {
    SCOPED_TRACE("the time limit");
    const std::string body =
        "if [ \"$run\" = 1 ]; then python3 -c 'import os, time\ne = float(os.environ[\"asked\"]) + 8\n"
        "while time.time() < e: pass'\n"
        "head -c 100 /dev/zero > \"$out\"; exit 0; fi\npython3 -c 'while True: pass'";
    std::atomic<bool> ended{false};
    std::chrono::steady_clock::time_point first_print;
    std::thread watch([&] { first_print = print_seen(1, ended); });
    const auto result =
        export_pdf(recording_, steps_, output_, {}, stand_in(body, std::chrono::seconds(20), std::chrono::seconds(16)));
    const auto returned = std::chrono::steady_clock::now();
    ended = true;
    watch.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "PDF 导出超时：Chromium 未在 16 秒内完成渲染，已终止（临时 HTML 已保留供诊断：" +
                                  named_page(result.error()).string() + "）");
    EXPECT_EQ(lines_of(log_).size(), 2u);
    // 16 s from the start of the part's print, not 8 s of the first attempt
    // and 16 more of the second. The first attempt ends 8 s after it was
    // asked for, however long its processes took to start, which leaves a
    // busy machine time for the second print's start.
    EXPECT_LT(returned - first_print, std::chrono::seconds(20));
  }
  fs::remove(log_);
  {
    SCOPED_TRACE("the program's end");
    struct Lowered {
      ~Lowered() { http::cancel_requested = false; }
    } lowered;
    std::atomic<bool> ended{false};
    std::chrono::steady_clock::time_point raised;
    std::thread watch([&] {
      raised = print_seen(2, ended);
      http::cancel_requested = true;
    });
    const auto result = export_pdf(recording_, steps_, output_, {},
                                   stand_in("if [ \"$run\" = 1 ]; then head -c 100 /dev/zero > \"$out\"; exit 0; fi\n"
                                            "sleep 300"));
    const auto returned = std::chrono::steady_clock::now();
    ended = true;
    watch.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kExportEndedText);
    EXPECT_LT(returned - raised, std::chrono::seconds(5));
    EXPECT_FALSE(fs::exists(output_));
  }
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

  // An executable file that cannot be started: its interpreter is missing.
  write_bytes(dir_ / "no-interpreter", "#!/no/such/interpreter\n");
  ::chmod((dir_ / "no-interpreter").c_str(), 0755);
  const auto launch = export_pdf(recording_, steps_, output_, {}, {{dir_ / "no-interpreter"}});
  ASSERT_FALSE(launch.ok());
  EXPECT_EQ(launch.error(), "Failed to launch Chromium: No such file or directory（临时 HTML 已保留供诊断：" +
                                named_page(launch.error()).string() + "）");
  EXPECT_TRUE(fs::is_regular_file(named_page(launch.error())));
}

TEST(PdfParts, StepsAreSpreadEvenlyOverThePartsPrintedAtOnce) {
  struct Case {
    std::size_t steps;
    unsigned at_once;
    std::size_t per_part;
    std::vector<std::pair<std::size_t, std::size_t>> parts;
  };
  const Case cases[] = {
      {1, 8, 4, {{0, 1}}},
      {4, 8, 4, {{0, 4}}},
      {5, 8, 4, {{0, 2}, {2, 5}}},
      {10, 8, 4, {{0, 3}, {3, 6}, {6, 10}}},
      {25, 3, 4, {{0, 8}, {8, 16}, {16, 25}}},
      {200, 8, 4, {{0, 25}, {25, 50}, {50, 75}, {75, 100}, {100, 125}, {125, 150}, {150, 175}, {175, 200}}},
      {30, 1, 4, {{0, 30}}},
      {30, 0, 4, {{0, 30}}},
      // As the export parts a page: long parts, few of them.
      {50, 8, kPdfStepsPerPart, {{0, 50}}},
      {72, 8, kPdfStepsPerPart, {{0, 72}}},
      {73, 8, kPdfStepsPerPart, {{0, 36}, {36, 73}}},
      {200, 8, kPdfStepsPerPart, {{0, 66}, {66, 133}, {133, 200}}},
      {1000, 2, kPdfStepsPerPart, {{0, 500}, {500, 1000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.steps) + " steps, " + std::to_string(c.at_once) + " at once");
    std::vector<std::pair<std::size_t, std::size_t>> got;
    for (const PagePart& p : pdf_parts(c.steps, c.at_once, c.per_part)) got.emplace_back(p.first, p.end);
    EXPECT_EQ(got, c.parts);
  }
}

TEST_F(PdfExport, ALongRecordingIsPrintedInPartsAtOnceAndJoinedInOrder) {
  SARVIK_NEEDS("poppler-utils");
  use_steps(25);
  fs::create_directories(output_.parent_path());
  // Each browser waits until all three have started: printed one after
  // another, the first would wait in vain.
  const fs::path started = dir_ / "started";
  fs::create_directories(started);
  const std::string barrier = "touch '" + started.string() + "/'$$\n" + "i=0; while [ $(ls '" + started.string() +
                              "' | wc -l) -lt 3 ]; do i=$((i+1)); [ $i -gt 1200 ] && exit 7; sleep 0.05; done\n";
  PdfOptions options = stand_in(barrier + print_first_step(), std::chrono::seconds(60));
  options.max_parts = 3;
  options.steps_per_part = 4;
  const auto result = export_pdf(recording_, steps_, output_, {}, options);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(lines_of(log_).size(), 3u);
  // All three in one browser, which is gone afterwards.
  const auto starts = lines_of(log_.string() + ".starts");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_FALSE(process_alive(std::stoi(starts[0])));
  const std::string text = pdf_text(output_);
  const auto first = text.find("Step 1\n"), second = text.find("Step 9\n"), third = text.find("Step 17\n");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  ASSERT_NE(third, std::string::npos) << text;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_TRUE(temp_leftovers().empty());
}

// The browser gets screen-sized pictures at the width the page prints them.
TEST_F(PdfExport, ThePrintedPageHoldsPicturesNoWiderThanThePrint) {
  // Where the program keeps its screenshots: the writers read no other.
  const fs::path shot = paths::app_data_dir() / "shots" / "shot.jpg";
  fs::create_directories(shot.parent_path());
  write_bytes(shot, jpeg_of(busy_pixels(1920, 1080)));
  steps_[0].screenshot_path = shot.string();
  fs::create_directories(output_.parent_path());
  const fs::path seen = dir_ / "seen.html";
  const auto result = export_pdf(recording_, steps_, output_, {},
                                 stand_in(print_first_step() + "cp \"$page\" '" + seen.string() + "'\n"));
  ASSERT_TRUE(result.ok()) << result.error();
  const std::string page = read_file(seen);
  const std::string_view marker = "data:image/jpeg;base64,";
  const auto start = page.find(marker);
  ASSERT_NE(start, std::string::npos);
  const auto end = page.find('"', start);
  const auto bytes = base64::decode(std::string_view(page).substr(start + marker.size(), end - start - marker.size()));
  ASSERT_TRUE(bytes.ok());
  const auto size = codec::read_picture_size(std::string(bytes->begin(), bytes->end()));
  ASSERT_TRUE(size.ok()) << size.error();
  // At most the printed width, and never far below it.
  EXPECT_LE(size->width, kPdfPictureWidth);
  EXPECT_GE(size->width * 5, kPdfPictureWidth * 4);
  EXPECT_NEAR(size->height, size->width * 1080 / 1920, 1);
}

TEST_F(PdfExport, AFailedPartStopsTheOthersAndOnlyTheNewestFailureKeepsItsPage) {
  use_steps(30);
  fs::create_directories(output_.parent_path());
  const fs::path pids = dir_ / "pids";
  // The part holding step 11 fails at once; the others would hang.
  PdfOptions options = stand_in(
      "if grep -q 'Step 11:' \"$page\"; then echo 'part broke' > \"$refuse\"; exit 0; fi\n"
      "echo $$ >> '" +
      pids.string() + "'\nsleep 300");
  options.max_parts = 3;
  options.steps_per_part = 4;
  const auto started = std::chrono::steady_clock::now();
  const auto first = export_pdf(recording_, steps_, output_, {}, options);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "Chromium PDF conversion failed: part broke");
  for (const std::string& pid : lines_of(pids)) EXPECT_FALSE(process_alive(std::stoi(pid))) << pid;
  for (const std::string& pid : lines_of(log_.string() + ".starts")) EXPECT_FALSE(process_alive(std::stoi(pid)));
  // Only the failed part's page is kept.
  const auto kept_pages = [&] {
    std::vector<fs::path> pages;
    for (const fs::path& p : temp_leftovers())
      if (fs::is_regular_file(p)) pages.push_back(p);
    return pages;
  };
  const auto after_first = kept_pages();
  ASSERT_EQ(after_first.size(), 1u);
  EXPECT_EQ(after_first[0].filename(), "sarvik_pdf_rec-1_2.html");
  EXPECT_NE(read_file(after_first[0]).find("Step 11:"), std::string::npos);

  // The next failure keeps its page instead of the first one's.
  use_steps(1);
  const auto second = export_pdf(recording_, steps_, output_, {}, stand_in("exit 0"));
  ASSERT_FALSE(second.ok());
  const fs::path page = named_page(second.error());
  EXPECT_EQ(kept_pages(), std::vector<fs::path>{page});
  EXPECT_EQ(page.filename(), "sarvik_pdf_rec-1.html");

  // At start the folder of an export that never ended goes, the kept one stays.
  const fs::path unfinished = paths::temp_dir() / "sarvik_pdf_Ab12Cd";
  fs::create_directories(unfinished / "profile");
  write_bytes(unfinished / "sarvik_pdf_x.html", "<html>");
  remove_older_pdf_work(paths::temp_dir(), true);
  EXPECT_FALSE(fs::exists(unfinished));
  EXPECT_TRUE(fs::is_regular_file(page));
}

TEST(FileUrl, PercentEncodesAllButUnreservedBytesAndSlashes) {
  EXPECT_EQ(file_url("/tmp/a b/页#1%.html"), "file:///tmp/a%20b/%E9%A1%B5%231%25.html");
  EXPECT_EQ(file_url("/x/A-Z_a.z~0"), "file:///x/A-Z_a.z~0");
}

// The real browser: a page in two scripts printed to a PDF with pages whose
// text holds the titles.
TEST_F(PdfExport, ChromiumPrintsThePage) {
  const auto browser = default_browser_candidates();
  SARVIK_NEEDS("chromium", "poppler-utils");
  // The writers read pictures only in the data folder, where the program keeps its own.
  const fs::path shot = paths::app_data_dir() / "shots" / "shot.jpg";
  fs::create_directories(shot.parent_path());
  write_bytes(shot, jpeg_of(busy_pixels(640, 360)));
  steps_.clear();
  const char* titles[] = {"打开设置页面", "Click the Save button", "确认 Confirm"};
  for (int i = 0; i < 3; ++i) {
    db::StepRow s;
    s.id = "s" + std::to_string(i);
    s.step_number = i + 1;
    s.action_type = "click";
    s.title = titles[i];
    s.description = "说明 line " + std::to_string(i + 1);
    s.screenshot_path = shot.string();
    steps_.push_back(s);
  }
  recording_.title = "导出测试 Export test";
  fs::create_directories(output_.parent_path());
  // How fast a browser prints is the benchmark's; a busy machine starves it.
  PdfOptions options;
  options.time_limit = std::chrono::minutes(10);
  const auto result = export_pdf(recording_, steps_, output_, {}, options);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(temp_leftovers().empty());
  // The real browser's singleton folder goes with it.
  EXPECT_EQ(browser_leftovers(), std::vector<fs::path>{});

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

  // The screenshots are the only pictures: no card's shadow printed as a
  // page-wide raster of its own.
  if (fs::exists("/usr/bin/pdfimages")) {
    const fs::path images = dir_ / "images.txt";
    ASSERT_EQ(std::system(("pdfimages -list '" + output_.string() + "' > '" + images.string() + "'").c_str()), 0);
    std::istringstream rows(read_file(images));
    std::string row;
    int pictures = 0;
    for (int header = 0; header < 2 && std::getline(rows, row); ++header) {
    }
    while (std::getline(rows, row)) {
      std::istringstream fields(row);
      std::string page, number, type, width, height;
      fields >> page >> number >> type >> width >> height;
      EXPECT_EQ(width + "x" + height, "640x360") << row;
      ++pictures;
    }
    EXPECT_GE(pictures, 1);
  }

  // No process of this export outlives it.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string cmdline = read_file(entry.path() / "cmdline");
    EXPECT_EQ(cmdline.find(paths::temp_dir().string()), std::string::npos) << entry.path();
  }
}

// Unbroken runs of letters (a pasted address, a key, a path) wider than the
// page wrap inside the card instead of running off the printed page.
TEST_F(PdfExport, ChromiumPrintsEveryLetterOfWordsWiderThanThePage) {
  const auto browser = default_browser_candidates();
  SARVIK_NEEDS("chromium", "poppler-utils");
  const auto word = [](char letter, std::size_t n) { return std::string(1, '<') + std::string(n, letter) + '>'; };
  recording_.title = word('T', 160);
  db::StepRow step;
  step.id = "s";
  step.step_number = 1;
  step.action_type = "type";
  step.title = word('H', 160);
  step.description = word('D', 300);
  step.tip = word('P', 160);
  steps_ = {step};
  fs::create_directories(output_.parent_path());
  PdfOptions options;
  options.time_limit = std::chrono::minutes(10);
  const auto result = export_pdf(recording_, steps_, output_, {}, options);
  ASSERT_TRUE(result.ok()) << result.error();
  std::string letters;
  for (const char c : pdf_text(output_))
    if (c != '\n' && c != ' ') letters += c;
  for (const std::string& text : {recording_.title, step.title, step.description, step.tip})
    EXPECT_NE(letters.find(text), std::string::npos) << text.substr(0, 2) << " cut short:\n" << letters;
}

// A recording of 200 screen-sized steps, which one browser printing the
// whole page does not finish within its time limit.
TEST_F(PdfExport, ChromiumPrintsTwoHundredScreenshotsInPartsJoinedInOrder) {
  const auto browser = default_browser_candidates();
  SARVIK_NEEDS("chromium", "poppler-utils");
  // A desktop of flat panels and lines of dark marks, each step's copy with
  // a band of its own so that no two pictures are the same.
  constexpr std::uint32_t w = 1920, h = 1080;
  Image screen{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 255)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &screen.rgba[(std::size_t(y) * w + x) * 4];
      const bool panel = (x / 480 + y / 270) % 2 == 0;
      const bool mark = panel && y % 24 < 10 && (x * 7 + y * 3) % 13 < 5;
      px[0] = mark ? 30 : panel ? 245 : std::uint8_t(x * 255 / w);
      px[1] = mark ? 30 : panel ? 245 : std::uint8_t(y * 255 / h);
      px[2] = mark ? 40 : panel ? 250 : 150;
    }
  use_steps(200);
  // The writers read pictures only in the data folder, where the program keeps its own.
  const fs::path shots = paths::app_data_dir() / "shots";
  fs::create_directories(shots);
  for (db::StepRow& step : steps_) {
    Image copy = screen;
    for (std::uint32_t y = 0; y < 40; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        copy.rgba[(std::size_t(y) * w + x) * 4] =
            std::uint8_t((x / 12 * 37 + std::uint32_t(step.step_number) * 53) % 256);
    step.screenshot_path = (shots / ("shot_" + step.id + ".jpg")).string();
    write_bytes(step.screenshot_path, codec::encode_jpeg(w, h, copy.rgba.data(), 75).value());
  }
  fs::create_directories(output_.parent_path());
  // What is checked is that every part prints and joins in order; how fast
  // the browsers print is the benchmark's, and a busy machine starves them.
  PdfOptions options;
  options.time_limit = std::chrono::minutes(10);
  const auto result = export_pdf(recording_, steps_, output_, {}, options);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(temp_leftovers().empty());
  const fs::path info = dir_ / "info.txt";
  ASSERT_EQ(std::system(("pdfinfo '" + output_.string() + "' > '" + info.string() + "'").c_str()), 0);
  const std::string pdfinfo = read_file(info);
  const auto pages_at = pdfinfo.find("Pages:");
  ASSERT_NE(pages_at, std::string::npos) << pdfinfo;
  // About two screenshots to a page.
  EXPECT_GE(std::stoi(pdfinfo.substr(pages_at + 6)), 67);
  const std::string words = pdf_text(output_);
  const auto first = words.find("Step 1:"), last = words.find("Step 200:");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(last, std::string::npos);
  EXPECT_LT(first, last);
}

}  // namespace
}  // namespace sarvik::exporting
