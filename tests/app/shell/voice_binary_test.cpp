// A narrated recording through the real program: the simulated microphone
// plays speech into the recording's buffer, voice_finish hands it to the
// transcription job, and the speech stub's text lands in the step.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "app/shell/program.h"
#include "db/connection.h"
#include "support/stub_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using sarvik::testing::Program;
using sarvik::testing::StubServer;
using sarvik::testing::TempDir;

// The event stream of the running program, collected on a thread of its own.
class EventLog {
 public:
  explicit EventLog(const Program& program) : client_("127.0.0.1", program.port()) {
    client_.set_read_timeout(60, 0);
    reader_ = std::thread([this, token = program.token()] {
      client_.Get("/ipc/events", {{"X-Sarvik-Token", token}}, [this](const char* data, std::size_t len) {
        std::lock_guard<std::mutex> held(mutex_);
        text_.append(data, len);
        return true;
      });
    });
  }
  ~EventLog() {
    client_.stop();
    reader_.join();
  }

  // Waits until the stream holds `needle`; false after `limit`.
  bool wait_for(const std::string& needle, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (text().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::string text() {
    std::lock_guard<std::mutex> held(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
  httplib::Client client_;
  std::thread reader_;
};

TEST(VoiceBinary, ANarratedRecordingGetsItsTranscript) {
  TempDir root;
  // About 1.5 s of espeak-ng Mandarin between half a second of silence on each side.
  const std::string wav = (root / "voice.wav").string();
  const std::string script = "cd '" + root.path().string() +
                             "' && espeak-ng -v cmn -w raw.wav '打开文件夹' && "
                             "sox raw.wav -r 16000 -c 1 -b 16 -e signed-integer p.wav "
                             "silence 1 0.01 1% reverse silence 1 0.01 1% reverse && "
                             "sox -n -r 16000 -c 1 -b 16 -e signed-integer edge.wav trim 0 0.5 && "
                             "sox edge.wav p.wav edge.wav voice.wav";
  ASSERT_EQ(std::system(script.c_str()), 0);

  StubServer stub;
  stub.push(200, R"({"text":"打开文件夹"})");
  Program program(root, {"--headless", "--test-mode", "--port", "0"},
                  {"SARVIK_SIM_MIC_WAV=" + wav, "SARVIK_FREE_CHANNEL_KEYS=speech-pool-key-0001",
                   R"(SARVIK_TEST_ENDPOINTS={"https://open.bigmodel.cn": ")" + stub.url() + "\"}"});
  ASSERT_TRUE(program.wait_for_bridge());
  EventLog events(program);
  ASSERT_TRUE(events.wait_for(": stream open", 10s));

  EXPECT_EQ(program.invoke(R"({"cmd":"voice_set_correction_enabled","args":{"enabled":false}})"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(program.invoke(R"({"cmd":"save_recording","args":{"recording":{"id":"rec","title":"语音录制",)"
                           R"("app_name":"","target_app":"","steps":[]}}})"),
            R"({"ok":true,"value":null})");
  // The capture answers the narration's start, the clock the step offsets count from.
  const std::string started = program.invoke(R"({"cmd":"voice_mic_start","args":{"recordingId":"rec"}})");
  std::smatch at;
  ASSERT_TRUE(std::regex_match(started, at, std::regex(R"(\{"ok":true,"value":(\d+)\})"))) << started;
  std::this_thread::sleep_for(4s);  // the file plays in real time
  const std::string stopped = program.invoke(R"({"cmd":"voice_mic_stop","args":{}})");
  EXPECT_TRUE(stopped.starts_with(R"({"ok":true,"value":)")) << stopped;
  {
    // The step is taken after the speech ended.
    auto conn = sarvik::db::Connection::open((root / "data" / "com.sarvik.app" / "sarvik.db").string());
    ASSERT_TRUE(conn.ok()) << conn.error();
    ASSERT_TRUE(conn->execute_batch("INSERT INTO steps (id, recording_id, order_index, description, timestamp) "
                                    "VALUES ('s1', 'rec', 0, '打开资源管理器', " +
                                    std::to_string(std::stoll(at[1]) + 3500) + ")")
                    .ok());
  }
  EXPECT_EQ(program.invoke(R"({"cmd":"voice_finish","args":{"recordingId":"rec"}})"), R"({"ok":true,"value":null})");

  ASSERT_TRUE(events.wait_for("event: sarvik://job-done", 60s)) << events.text();
  const std::string seen = events.text();
  EXPECT_NE(seen.find("event: voice://done\ndata: {\"recordingId\":\"rec\",\"transcribed\":1,\"failed\":0,\"ok\":true,"
                      "\"summary\":\"语音转写完成：1 个步骤已补充语音说明\"}"),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find("\"op\":\"voice\""), std::string::npos) << seen;

  ASSERT_EQ(stub.request_count(), 1u);
  const auto request = stub.requests()[0];
  EXPECT_EQ(request.path, "/api/paas/v4/audio/transcriptions");
  EXPECT_EQ(request.header("Authorization"), "Bearer speech-pool-key-0001");
  const std::string loaded = program.invoke(R"({"cmd":"load_recording","args":{"id":"rec"}})");
  EXPECT_NE(loaded.find(R"("description":"打开资源管理器\n\n打开文件夹")"), std::string::npos) << loaded;
}

}  // namespace
