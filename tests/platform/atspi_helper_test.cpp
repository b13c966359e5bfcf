// The accessibility requests between the program and its helper process:
// every answer survives the line protocol, and the program's side neither
// hangs nor leaves a process behind when the helper misbehaves.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "platform/linux/atspi_accessibility.h"
#include "platform/linux/atspi_helper/protocol.h"
#include "support/raised_limit.h"
#include "support/temp_dir.h"

namespace sarvik::platform::atspi {
namespace {

using namespace std::chrono_literals;

struct FakeAccessibility : Accessibility {
  bool pattern = true;
  std::optional<FocusedText> focused;
  std::optional<std::string> document;
  std::optional<std::vector<SelectedRange>> ranges;
  std::optional<PixelRect> rect;
  std::optional<ElementAtPoint> element;
  Point asked_point{};
  ProcessId asked_pid = 0;

  bool text_pattern_available() override { return pattern; }
  std::optional<FocusedText> focused_text() override { return focused; }
  std::optional<std::string> document_text() override { return document; }
  std::optional<std::vector<SelectedRange>> selection() override { return ranges; }
  std::optional<PixelRect> focused_element_rect() override { return rect; }
  std::optional<ElementAtPoint> element_at(Point p, ProcessId pid) override {
    asked_point = p, asked_pid = pid;
    if (gives_up) ++given_up;
    return gives_up ? std::nullopt : element;
  }
  // Gives up waiting for the application, as the actor does after a second.
  bool gives_up = false;
  std::uint64_t given_up = 0;
  std::uint64_t unanswered() override { return given_up; }
  std::vector<WindowField> fields;
  std::vector<WindowField> window_fields(ProcessId pid) override {
    asked_pid = pid;
    return fields;
  }
  std::optional<std::vector<FocusedText>> history;
  MonoTime asked_from{}, asked_to{};
  std::optional<std::vector<FocusedText>> focus_history(MonoTime from, MonoTime to) override {
    asked_from = from, asked_to = to;
    return history;
  }
};

// One request through the helper's side and back.
json::Value round_trip(FakeAccessibility& fake, Request r) {
  auto line = answer_line(fake, request_line(r));
  EXPECT_EQ(line.back(), '\n');
  auto answer = read_answer(line.substr(0, line.size() - 1));
  EXPECT_TRUE(answer);
  if (!answer) return nullptr;
  EXPECT_EQ(answer->id, r.id);
  return answer->value;
}

// An application that does not answer makes the helper give up: the
// program learns that the absent answer says nothing of the element.
TEST(AtspiProtocol, AnAnswerTheHelperGaveUpOnIsMarkedLate) {
  FakeAccessibility fake;
  fake.element = ElementAtPoint{"Press me", PixelRect{1, 2, 2, 2}, std::nullopt};
  const auto answer_to = [&](std::uint64_t id) {
    const std::string line = answer_line(fake, request_line({id, Op::element_at, {1, 1}, 7}));
    return read_answer(line.substr(0, line.size() - 1));
  };
  auto answered = answer_to(1);
  ASSERT_TRUE(answered);
  EXPECT_FALSE(answered->late);
  fake.gives_up = true;
  auto late = answer_to(2);
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->late);
  EXPECT_TRUE(late->value.is_null());
}

TEST(AtspiProtocol, EveryAnswerComesBackAsItWasGiven) {
  FakeAccessibility fake;
  fake.focused = FocusedText{"密码 \"quoted\"\n", true};
  fake.focused->pid = 4242;
  fake.focused->element = ":1.7/org/a11y/atspi/accessible/12";
  fake.focused->bounds = PixelRect{3, 4, 50, 20};
  fake.focused->caret = PixelRect{30, 6, 1, 16};
  fake.document = "整个文档";
  fake.ranges = std::vector<SelectedRange>{{"hello", {{10.5, 20, 30, 12}, {0, 40, 8, 12}}}, {"", {}}};
  fake.rect = PixelRect{-5, 10, 305, 30};
  fake.element = ElementAtPoint{"Press me", PixelRect{1, 2, 2, 2}, std::nullopt};
  fake.element->pid = 4242;
  fake.element->element = ":1.7/org/a11y/atspi/accessible/13";
  fake.element->is_password = true;

  EXPECT_TRUE(read_bool_answer(round_trip(fake, {1, Op::text_pattern_available})));
  auto focused = read_focused_text(round_trip(fake, {2, Op::focused_text}));
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->text, fake.focused->text);
  EXPECT_TRUE(focused->is_password);
  EXPECT_TRUE(focused->same_element(*fake.focused));
  EXPECT_EQ(focused->bounds, fake.focused->bounds);
  EXPECT_EQ(focused->caret, fake.focused->caret);
  EXPECT_EQ(read_text_answer(round_trip(fake, {3, Op::document_text})), "整个文档");
  auto ranges = read_selection(round_trip(fake, {4, Op::selection}));
  ASSERT_TRUE(ranges);
  ASSERT_EQ(ranges->size(), 2u);
  EXPECT_EQ((*ranges)[0].text, "hello");
  ASSERT_EQ((*ranges)[0].rects.size(), 2u);
  EXPECT_DOUBLE_EQ((*ranges)[0].rects[0].x, 10.5);
  EXPECT_DOUBLE_EQ((*ranges)[0].rects[1].y, 40);
  EXPECT_TRUE((*ranges)[1].rects.empty());
  EXPECT_EQ(read_rect(round_trip(fake, {5, Op::focused_element_rect})), fake.rect);
  auto element = read_element(round_trip(fake, {6, Op::element_at, {640, -3}, 4242}));
  ASSERT_TRUE(element);
  EXPECT_EQ(element->name, "Press me");
  EXPECT_EQ(element->bounds, fake.element->bounds);
  EXPECT_EQ(element->value, std::nullopt);
  EXPECT_EQ(element->pid, 4242u);
  EXPECT_EQ(element->element, fake.element->element);
  EXPECT_TRUE(element->is_password);
  EXPECT_EQ(fake.asked_point, (Point{640, -3}));
  EXPECT_EQ(fake.asked_pid, 4242u);
  fake.fields = {{"Name Box", PixelRect{61, 130, 126, 34}, "C4", true}, {"", std::nullopt, "字体", false}};
  auto fields = read_fields(round_trip(fake, {13, Op::window_fields, {}, 77}));
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fake.asked_pid, 77u);
  EXPECT_EQ(fields[0].name, "Name Box");
  EXPECT_EQ(fields[0].bounds, fake.fields[0].bounds);
  EXPECT_EQ(fields[0].text, "C4");
  EXPECT_TRUE(fields[0].in_tool_bar);
  EXPECT_EQ(fields[1].bounds, std::nullopt);
  EXPECT_EQ(fields[1].text, "字体");
  EXPECT_FALSE(fields[1].in_tool_bar);
  // The instants pass as the monotonic clock's, which both processes share.
  const MonoTime from{std::chrono::nanoseconds(91'000'000'123)}, to = from + 2500ms;
  fake.history = std::vector<FocusedText>{*fake.focused, FocusedText{"next"}};
  fake.history->front().since = from - 40ms;
  Request history{15, Op::focus_history};
  history.from = from, history.to = to;
  auto changes = read_focus_history(round_trip(fake, history));
  EXPECT_EQ(fake.asked_from, from);
  EXPECT_EQ(fake.asked_to, to);
  ASSERT_TRUE(changes);
  ASSERT_EQ(changes->size(), 2u);
  EXPECT_TRUE((*changes)[0].same_element(*fake.focused));
  EXPECT_TRUE((*changes)[0].is_password);
  EXPECT_EQ((*changes)[0].since, from - 40ms);
  EXPECT_EQ((*changes)[1].text, "next");
  EXPECT_EQ((*changes)[1].caret, std::nullopt);
  EXPECT_EQ((*changes)[1].since, MonoTime{});

  // Absent stays absent, false stays false.
  FakeAccessibility empty;
  empty.pattern = false;
  EXPECT_FALSE(read_bool_answer(round_trip(empty, {7, Op::text_pattern_available})));
  EXPECT_EQ(read_focused_text(round_trip(empty, {8, Op::focused_text})), std::nullopt);
  EXPECT_EQ(read_text_answer(round_trip(empty, {9, Op::document_text})), std::nullopt);
  EXPECT_EQ(read_selection(round_trip(empty, {10, Op::selection})), std::nullopt);
  EXPECT_EQ(read_rect(round_trip(empty, {11, Op::focused_element_rect})), std::nullopt);
  EXPECT_EQ(read_element(round_trip(empty, {12, Op::element_at})), std::nullopt);
  EXPECT_TRUE(read_fields(round_trip(empty, {14, Op::window_fields})).empty());
  EXPECT_FALSE(read_focus_history(round_trip(empty, {16, Op::focus_history})));
  empty.history.emplace();
  auto none = read_focus_history(round_trip(empty, {17, Op::focus_history}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(AtspiProtocol, NonsenseIsAnsweredWithoutARequestNumber) {
  FakeAccessibility fake;
  fake.document = std::string("bad \xff byte");
  for (const char* line : {"", "not json", "[1,2]", R"({"id":5})", R"({"id":"5","op":"focused_text"})",
                           R"({"id":5,"op":"format_disk"})"}) {
    auto answer = read_answer(answer_line(fake, line));
    ASSERT_TRUE(answer) << line;
    EXPECT_EQ(answer->id, 0u) << line;
    EXPECT_TRUE(answer->value.is_null()) << line;
  }
  // An application's invalid UTF-8 does not stop the answer.
  auto answer = read_answer(answer_line(fake, R"({"id":9,"op":"document_text"})"));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(read_text_answer(answer->value));
  // Answers of the wrong shape read as absent.
  EXPECT_EQ(read_rect(json::Value::array({1, 2, 3})), std::nullopt);
  EXPECT_EQ(read_rect(json::Value::array({1, 2, 3, "4"})), std::nullopt);
  EXPECT_EQ(read_focused_text(json::Value{{"password", true}}), std::nullopt);
  EXPECT_EQ(read_selection(json::Value::array({1})), std::nullopt);
}

// A rectangle travels as its four edges, [left, top, right, bottom]; edges
// that no 32-bit corner and size can hold read as absent.
TEST(AtspiProtocol, RectanglesTravelAsTheirEdges) {
  FakeAccessibility fake;
  fake.rect = PixelRect{-5, 10, 305, 30};
  EXPECT_EQ(answer_line(fake, R"({"id":5,"op":"focused_element_rect"})"), "{\"id\":5,\"value\":[-5,10,300,40]}\n");
  // A far-right element's right edge is sent as it is, past the 32-bit range,
  // and read back.
  fake.rect = PixelRect{2147483000, 0, 1000, 10};
  EXPECT_EQ(answer_line(fake, R"({"id":6,"op":"focused_element_rect"})"),
            "{\"id\":6,\"value\":[2147483000,0,2147484000,10]}\n");

  const std::int64_t max = 2147483647, min = -max - 1;
  struct Case {
    json::Value edges;
    std::optional<PixelRect> rect;
  };
  const Case cases[] = {
      {json::Value::array({-5, 10, 300, 40}), PixelRect{-5, 10, 305, 30}},
      {json::Value::array({10, 10, 4, 10}), PixelRect{10, 10, -6, 0}},  // inverted stays inverted
      {json::Value::array({min, 0, max, 1}), std::nullopt},             // wider than 32 bits
      {json::Value::array({max + 1, 0, max + 2, 1}), std::nullopt},     // a corner past 32 bits
      {json::Value::array({0, 0, 1, std::uint64_t(-1)}), std::nullopt},
      {json::Value::array({2147483000, 0, 2147484000, 10}), PixelRect{2147483000, 0, 1000, 10}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_rect(c.edges), c.rect) << c.edges.dump();
}

// Helpers written as shell scripts, so each misbehaves in one known way.
class HelperProcess : public ::testing::Test {
 protected:
  std::filesystem::path script(const std::string& name, const std::string& body) {
    const auto path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0700);
    return path;
  }
  static bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

  testing::TempDir dir_;
  // Any announced bus will do: the scripts never look for it.
  testing::ScopedEnv bus_{"AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent"};
};

TEST_F(HelperProcess, AnswersReachTheirCallersAndTheHelperEndsWithThem) {
  // Answers every request with a focused text naming the request's number,
  // after a stale answer to a request long gone.
  const auto helper = script("answering", R"(while read -r line; do
  id=$(echo "$line" | sed 's/.*"id":\([0-9]*\).*/\1/')
  echo '{"id":999999,"value":{"text":"stale"}}'
  echo "{\"id\":$id,\"value\":{\"text\":\"answer $id\",\"password\":false}}"
done
)");
  pid_t pid = -1;
  {
    AtspiAccessibility a11y(std::nullopt, helper);
    EXPECT_EQ(a11y.helper_pid(), -1);  // started by the first request only
    for (int i = 1; i <= 3; ++i) {
      auto focused = a11y.focused_text();
      ASSERT_TRUE(focused) << i;
      EXPECT_EQ(focused->text, "answer " + std::to_string(i));
    }
    pid = a11y.helper_pid();
    EXPECT_TRUE(alive(pid));
    // Between recordings the helper rests: it is ended, and the next request
    // starts a new one at once.
    a11y.rest();
    EXPECT_EQ(a11y.helper_pid(), -1);
    EXPECT_FALSE(alive(pid));
    auto again = a11y.focused_text();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, "answer 4");
    pid = a11y.helper_pid();
    EXPECT_TRUE(alive(pid));
  }
  EXPECT_FALSE(alive(pid));
}

// The helper gets its socket and the standard descriptors alone, and the
// session's descriptor limit rather than the one the program raised.
TEST_F(HelperProcess, TheHelperGetsItsSocketAloneAndTheSessionsLimit) {
  const testing::RaisedDescriptorLimit limit;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int leaky = ::fcntl(ends[0], F_DUPFD, 100);
  ASSERT_GE(leaky, 100);
  const auto helper = script("telling", R"(while read -r line; do
  id=$(echo "$line" | sed 's/.*"id":\([0-9]*\).*/\1/')
  if [ -e /proc/$$/fd/)" + std::to_string(leaky) + R"( ]; then fd=inherited; else fd=clean; fi
  echo "{\"id\":$id,\"value\":{\"text\":\"$fd $(ulimit -Sn)\",\"password\":false}}"
done
)");
  AtspiAccessibility a11y(std::nullopt, helper);
  auto focused = a11y.focused_text();
  ASSERT_TRUE(focused);
  EXPECT_TRUE(focused->text.starts_with("clean ")) << focused->text;
  if (limit.raised()) {
    EXPECT_EQ(focused->text, "clean " + std::to_string(limit.kUsual));
  }
  for (int fd : {ends[0], ends[1], leaky}) ::close(fd);
}

TEST_F(HelperProcess, AHelperThatEndsOrNeverAnswersGivesAbsentInTime) {
  struct Case {
    const char* name;
    const char* body;
    // Only a helper that is there but silent leaves its readings
    // unanswered: an ended one is no service.
    std::uint64_t unanswered;
  };
  const Case cases[] = {
      {"ending", "exit 3\n", 0},
      {"mute", "exec sleep 60\n", 2},
  };
  for (const auto& c : cases) {
    pid_t pid = -1;
    {
      AtspiAccessibility a11y(std::nullopt, script(c.name, c.body));
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(a11y.focused_text(), std::nullopt) << c.name;
      EXPECT_FALSE(a11y.text_pattern_available()) << c.name;
      EXPECT_LT(std::chrono::steady_clock::now() - start, 7s) << c.name;
      EXPECT_EQ(a11y.unanswered(), c.unanswered) << c.name;
      pid = a11y.helper_pid();
    }
    EXPECT_FALSE(alive(pid)) << c.name;
  }
  // No helper program at all: absent at once.
  AtspiAccessibility missing(std::nullopt, dir_ / "no-such-helper");
  EXPECT_EQ(missing.document_text(), std::nullopt);
}

}  // namespace
}  // namespace sarvik::platform::atspi
