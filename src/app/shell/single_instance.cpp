#include "app/shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/guard.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/paths.h"
#include "core/unique_fd.h"
#include "core/utf8.h"

namespace sarvik::shell {

namespace {

constexpr int kIoTimeoutSeconds = 2;
// How long a later launch keeps trying while the running instance is still
// starting (it holds the lock before its socket listens).
constexpr auto kConnectPatience = std::chrono::seconds(5);

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path) return error("the instance socket path is too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

void set_timeouts(int fd) {
  timeval tv{kIoTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// How long a launch waits for an instance that is shutting down: storing a
// long recording and stopping its jobs can take a while.
constexpr auto kClosingPatience = std::chrono::minutes(3);

// The answers to a forwarded launch.
constexpr char kTaken = 'k';
constexpr char kClosing = 'c';

bool try_lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

enum class Forwarded { taken, lock_is_ours };

// Hands `mine` to the running instance. When that instance is closing, or
// ends meanwhile, this waits for its lock and takes it instead.
Result<Forwarded> forward(const sockaddr_un& addr, InstanceMessage mine, int lock_fd) {
  // The running instance reads the message as JSON, which holds only UTF-8.
  for (const auto& arg : mine.args)
    if (!utf8::is_valid(arg)) return error("an argument is not valid UTF-8");
  // The folder is only a hint for relative links.
  mine.cwd = utf8::repair(mine.cwd);
  const std::string body = encode_instance_message(mine);
  if (body.size() > kMaxInstanceMessageBytes) return error("the launch's arguments are too long to forward");
  const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  while (true) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return error(system_error("socket"));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      if (!same_user(fd.get())) return error("the running instance belongs to another user");
      set_timeouts(fd.get());
      const std::uint32_t size = static_cast<std::uint32_t>(body.size());
      const char header[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                              static_cast<char>(size >> 8), static_cast<char>(size)};
      char ack = 0;
      if (!write_all(fd.get(), header, 4) || !write_all(fd.get(), body.data(), body.size()) ||
          !read_all(fd.get(), &ack, 1) || (ack != kTaken && ack != kClosing))
        return error("the running instance did not take the launch");
      if (ack == kTaken) return Forwarded::taken;
      const auto closing_deadline = std::chrono::steady_clock::now() + kClosingPatience;
      while (!try_lock(lock_fd)) {
        if (std::chrono::steady_clock::now() >= closing_deadline)
          return error("the running instance is closing and did not end");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return Forwarded::lock_is_ours;
    }
    // The instance may have ended between the lock and the socket.
    if (try_lock(lock_fd)) return Forwarded::lock_is_ours;
    if (std::chrono::steady_clock::now() >= deadline) return error(system_error("cannot reach the running instance"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::string encode_instance_message(const InstanceMessage& message) {
  json::OrderedValue v;
  v["args"] = message.args;
  v["cwd"] = message.cwd;
  return json::write(v);
}

Result<InstanceMessage> decode_instance_message(const std::string& text) {
  json::Value v = json::Value::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object() || !v.contains("args") || !v["args"].is_array() || !v.contains("cwd") ||
      !v["cwd"].is_string())
    return error("malformed launch message");
  InstanceMessage message;
  for (const auto& arg : v["args"]) {
    if (!arg.is_string()) return error("malformed launch message");
    message.args.push_back(arg.get<std::string>());
  }
  message.cwd = v["cwd"].get<std::string>();
  return message;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::filesystem::path& app_data_dir,
                                                                const InstanceMessage& mine, Handler handler) {
  SARVIK_TRY(paths::ensure_private_dir(app_data_dir));
  const auto lock_path = app_data_dir / "instance.lock";
  const auto socket_path = app_data_dir / "instance.sock";
  SARVIK_ASSIGN_OR_RETURN(sockaddr_un addr, socket_address(socket_path));

  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.valid()) return error(system_error("cannot open " + lock_path.string()));
  if (!try_lock(lock.get())) {
    if (errno != EWOULDBLOCK) return error(system_error("cannot lock " + lock_path.string()));
    auto forwarded = forward(addr, mine, lock.get());
    if (!forwarded) return error(kCannotForwardText + forwarded.error());
    if (*forwarded == Forwarded::taken) return std::unique_ptr<SingleInstance>();
  }

  // The lock is ours, so any socket file left is from an instance that ended.
  ::unlink(socket_path.c_str());
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return error(system_error("socket"));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return error(system_error("cannot bind " + socket_path.string()));
  // Others may not even connect; the uid check on accept covers the moment
  // before this takes effect.
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(listener.get(), 16) != 0) return error(system_error("listen"));
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
  if (!stop.valid()) return error(system_error("eventfd"));

  std::unique_ptr<SingleInstance> self(new SingleInstance());
  self->socket_path_ = socket_path;
  self->lock_fd_ = std::move(lock);
  self->listen_fd_ = std::move(listener);
  self->stop_fd_ = std::move(stop);
  self->handler_ = std::move(handler);
  self->thread_ = spawn_thread("single-instance", [raw = self.get()] { raw->serve(); });
  return self;
}

SingleInstance::~SingleInstance() {
  if (stop_fd_.valid()) {
    const std::uint64_t one = 1;
    (void)!::write(stop_fd_.get(), &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  // The socket file goes while the lock is still held, so a new instance
  // never has its fresh socket removed by this one.
  if (listen_fd_.valid()) ::unlink(socket_path_.c_str());
  listen_fd_.reset();
  stop_fd_.reset();
  lock_fd_.reset();
}

void SingleInstance::closing() { closing_ = true; }

void SingleInstance::serve() {
  while (true) {
    pollfd fds[2] = {{listen_fd_.get(), POLLIN, 0}, {stop_fd_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    UniqueFd conn(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.valid()) continue;
    run_guarded([&] { serve_one(conn.get()); });
  }
}

void SingleInstance::serve_one(int fd) {
  if (!same_user(fd)) return;
  set_timeouts(fd);
  unsigned char header[4];
  if (!read_all(fd, reinterpret_cast<char*>(header), 4)) return;
  const std::size_t size = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                           (std::size_t{header[2]} << 8) | std::size_t{header[3]};
  if (size > kMaxInstanceMessageBytes) return;
  std::string body(size, '\0');
  if (!read_all(fd, body.data(), size)) return;
  auto message = decode_instance_message(body);
  if (!message) return;
  // A closing instance would drop the launch: the launcher starts its own.
  const bool closing = closing_.load();
  const char ack = closing ? kClosing : kTaken;
  write_all(fd, &ack, 1);
  if (!closing && handler_) handler_(std::move(message).value());
}

}  // namespace sarvik::shell
