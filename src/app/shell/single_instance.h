#pragma once
// One running instance per application-data folder. The first launch holds a
// lock file and listens on a Unix socket in that folder; a later launch finds
// the lock taken, sends its arguments and working folder over the socket and
// ends; a launch while the instance is closing waits for it to end and then
// becomes the instance. Only processes of the same user are heard (the peer's uid is checked
// on both sides), and a message is bounded in size.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"
#include "core/unique_fd.h"

namespace sarvik::shell {

struct InstanceMessage {
  std::vector<std::string> args;  // the later launch's full argument list
  std::string cwd;
};

inline constexpr std::size_t kMaxInstanceMessageBytes = 256 * 1024;

// The start of acquire's error when another instance holds the folder and
// this launch could not be handed to it: such a launch must stop, since a
// second instance would write the same database.
inline constexpr const char* kCannotForwardText =
    "another instance runs on this data folder and this launch cannot be handed to it: ";

class SingleInstance {
 public:
  using Handler = std::function<void(InstanceMessage)>;

  // Becomes the running instance for `app_data_dir` (calling `handler` on a
  // listener thread for every later launch), or hands `mine` to the instance
  // already running and gives null.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& app_data_dir,
                                                         const InstanceMessage& mine, Handler handler);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  const std::filesystem::path& socket_path() const { return socket_path_; }

  // From now on this instance is shutting down: a later launch is no longer
  // handed to it but waits until it has ended and then runs on its own.
  void closing();

 private:
  SingleInstance() = default;
  void serve();
  void serve_one(int fd);

  std::filesystem::path socket_path_;
  UniqueFd lock_fd_;
  UniqueFd listen_fd_;
  UniqueFd stop_fd_;
  Handler handler_;
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

// The wire form of a message, and its reading (which refuses anything else).
std::string encode_instance_message(const InstanceMessage& message);
Result<InstanceMessage> decode_instance_message(const std::string& text);

}  // namespace sarvik::shell
