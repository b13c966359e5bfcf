#pragma once
// What the program does with a running recording when it ends: the window
// closed, SIGTERM, SIGINT or SIGHUP (the session or the terminal ending).

#include <chrono>
#include <iosfwd>
#include <memory>

#include "db/database.h"
#include "recorder/recordings.h"
#include "recording/recording_commands.h"

namespace sarvik::shell {

// How long the end of the program may wait for the recording to be stored:
// a session that ends gives its programs some seconds, not minutes.
inline constexpr std::chrono::seconds kFinishAtEndLimit{20};

// How long the rest of the end may take once the recording is stored:
// outgoing requests cancelled, the bridge and the workers stopped.
inline constexpr std::chrono::seconds kEndLimit{5};

// How long the end waits, once the program's own objects are gone, for the
// recognitions still running on the OCR threads after their callers were
// stopped (a page's layout does not ask whether to stop); past it the
// process ends without its static destructors.
inline constexpr std::chrono::seconds kRecognitionEndLimit{1};

enum class EndOfRecording { none, stored, failed };

// Ends the process with exit code 1 unless dropped within `limit`: armed once
// the recording is stored, so a call waiting on a peer, a bridge connection
// or a worker never keeps a closing session waiting.
class EndDeadline {
 public:
  EndDeadline(std::chrono::milliseconds limit, std::ostream& log);
  ~EndDeadline();
  EndDeadline(const EndDeadline&) = delete;
  EndDeadline& operator=(const EndDeadline&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Finishes the recording that is Recording or Paused, the way the stop
// button does (last run stopped, workers drained, stored, simplified), and
// says so on `log`. When that takes longer than `limit` the process ends at
// once with exit code 1, so a hung recorder never keeps a closing session
// waiting.
EndOfRecording finish_active_recording(recording::RecordingServices& services, recorder::RecordingManager& manager,
                                       db::DbState& db, std::ostream& log,
                                       std::chrono::milliseconds limit = kFinishAtEndLimit);

}  // namespace sarvik::shell
