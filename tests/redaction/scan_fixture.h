#pragma once
// What the redaction command tests share: a scripted OCR engine that answers
// each picture by its width, a database and screenshot folder of their own,
// and an event recorder.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/app_events.h"
#include "core/paths.h"
#include "core/png.h"
#include "db/database.h"
#include "platform/ocr.h"
#include "platform/platform.h"
#include "recorder/pictures/screenshot.h"
#include "support/screenshots.h"
#include "support/temp_dir.h"

namespace sarvik::redaction::testing {

using platform::OcrTextLine;
using platform::OcrWordBox;
using platform::RectF;

// A line as the engine reports it for a picture enlarged twice; the box is in
// pixels of the picture.
inline OcrTextLine ocr_line(const std::string& text, double x, double y, double w, double h) {
  return {text, {OcrWordBox{text, RectF{2 * x, 2 * y, 2 * w, 2 * h}}}};
}

// Tells the pictures apart by their width (the recognised picture is twice
// as wide). A width without a script is recognised as empty.
class ScriptedScanEngine : public platform::OcrEngine {
 public:
  struct Picture {
    std::vector<OcrTextLine> lines{};
    std::function<void()> during{};  // runs while the picture is recognised
    bool hang = false;               // works on, answering only when the caller gives up
  };

  void script(std::uint32_t width, Picture picture) {
    std::lock_guard<std::mutex> held(mutex_);
    pictures_[width] = std::move(picture);
  }
  // The widths recognised, in order (a picture may be recognised again).
  std::vector<std::uint32_t> seen() {
    std::lock_guard<std::mutex> held(mutex_);
    return seen_;
  }

  Result<std::vector<OcrTextLine>> recognize(const platform::Image& image,
                                             const platform::OcrCancelCheck& cancelled) override {
    Picture picture;
    {
      std::lock_guard<std::mutex> held(mutex_);
      seen_.push_back(image.width / 2);
      if (auto it = pictures_.find(image.width / 2); it != pictures_.end()) picture = it->second;
    }
    if (picture.during) picture.during();
    if (picture.hang) {
      // Busy, as a recognition that never ends is: the time limit counts CPU time.
      while (cancelled && !cancelled()) {
      }
      return error(platform::kOcrCancelledText);
    }
    return picture.lines;
  }

 private:
  std::mutex mutex_;
  std::map<std::uint32_t, Picture> pictures_;
  std::vector<std::uint32_t> seen_;
};

class ScriptedScanOcr : public platform::Ocr {
 public:
  std::shared_ptr<ScriptedScanEngine> engine = std::make_shared<ScriptedScanEngine>();
  Result<std::shared_ptr<platform::OcrEngine>> engine_for_user_languages() override { return as_engine(); }
  Result<std::shared_ptr<platform::OcrEngine>> engine_for_language(std::string_view) override { return as_engine(); }

 private:
  Result<std::shared_ptr<platform::OcrEngine>> as_engine() { return std::shared_ptr<platform::OcrEngine>(engine); }
};

// Keeps every event and notification, in the order they came.
class RecordedEvents : public AppEvents {
 public:
  struct Event {
    std::string name;
    json::Value payload;
  };
  void emit(std::string_view event, const json::OrderedValue& payload) override {
    std::lock_guard<std::mutex> held(mutex_);
    events_.push_back({std::string(event), json::Value::parse(payload.dump())});
  }
  void show_notification(std::string_view title, std::string_view body) override {
    std::lock_guard<std::mutex> held(mutex_);
    notifications_.emplace_back(title, body);
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> held(mutex_);
    return events_;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.name);
    return out;
  }
  std::vector<json::Value> payloads(std::string_view name) {
    std::vector<json::Value> out;
    for (const auto& e : events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  std::vector<std::pair<std::string, std::string>> notifications() {
    std::lock_guard<std::mutex> held(mutex_);
    return notifications_;
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::pair<std::string, std::string>> notifications_;
};

// A database and the program's data folder (screenshots, backups) in a fresh
// temporary folder.
class RedactionDbTest : public ::testing::Test {
 protected:
  RedactionDbTest() : data_home_("XDG_DATA_HOME", (tmp_ / "data").string()) {
    auto conn = db::open_shared_connection(tmp_ / "sarvik.db");
    EXPECT_TRUE(conn.ok()) << conn.error();
    db_ = std::make_shared<db::DbState>(std::move(conn).value(), sarvik::testing::temp_screenshot_store());
    EXPECT_TRUE(paths::ensure_private_dir(sarvik::testing::screenshots_folder()).ok());
    platform_.ocr = ocr_;
  }

  db::DbState& db() { return *db_; }

  void exec(const std::string& sql) {
    auto guard = db_->lock();
    ASSERT_TRUE(guard.ok());
    auto done = (*guard)->execute_batch(sql);
    ASSERT_TRUE(done.ok()) << done.error() << "\n" << sql;
  }

  // The first column of each row as text, NULL as "~".
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    auto guard = db_->lock();
    auto stmt = (*guard)->prepare(sql);
    EXPECT_TRUE(stmt.ok()) << stmt.error();
    if (!stmt) return out;
    while (*stmt->step()) {
      auto text = stmt->optional_text(0);
      out.push_back(text ? text->value_or("~") : std::to_string(*stmt->i64(0)));
    }
    return out;
  }
  std::string one(const std::string& sql) {
    auto all = column(sql);
    return all.empty() ? "<none>" : all.front();
  }

  // Settings as the page stores them: the switch, categories by name and
  // custom patterns.
  void store_config(const std::string& config_json) {
    exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('redaction_config', '" + config_json + "')");
  }

  void add_recording(const std::string& id, const std::string& title = "录制") {
    exec("INSERT INTO recordings (id, title, app_name) VALUES ('" + id + "', '" + title + "', 'app')");
  }
  // A step; further columns by `extra` ("col = value, ...").
  void add_step(const std::string& recording, const std::string& id, int order, const std::string& extra = "") {
    exec("INSERT INTO steps (id, recording_id, order_index, step_number, title) VALUES ('" + id + "', '" + recording +
         "', " + std::to_string(order) + ", " + std::to_string(order + 1) + ", 'step " + id + "')");
    if (!extra.empty()) exec("UPDATE steps SET " + extra + " WHERE id = '" + id + "'");
  }

  // A PNG of `width` x 40 pixels in the screenshot folder, colourful so a
  // blur shows; the width tells the scripted engine which picture it sees.
  std::string picture(const std::string& name, std::uint32_t width, std::uint32_t height = 40) {
    platform::Image image(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint8_t* p = image.pixel(x, y);
        p[0] = std::uint8_t(x * 37 + y * 11);
        p[1] = std::uint8_t(x * 5 + y * 91);
        p[2] = std::uint8_t((x ^ y) * 13);
        p[3] = 255;
      }
    const auto path = sarvik::testing::screenshots_folder() / name;
    std::ofstream(path, std::ios::binary) << *png::encode_rgba(width, height, image.rgba.data());
    return path.string();
  }

  sarvik::testing::TempDir tmp_;
  sarvik::testing::ScopedEnv data_home_;
  std::shared_ptr<db::DbState> db_;
  std::shared_ptr<ScriptedScanOcr> ocr_ = std::make_shared<ScriptedScanOcr>();
  platform::Platform platform_ = platform::null_platform();
};

}  // namespace sarvik::redaction::testing
