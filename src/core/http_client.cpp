#include "core/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>

namespace sarvik::http {

CancelFlag cancel_requested{false};

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a transfer or a wait looks at its cancel flag and its deadline.
constexpr milliseconds kPollSlice{100};

bool has_control_char(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// A key passed in the query (as one provider wants it) must not surface in
// an error text that reaches the user or a log.
std::string without_query(std::string text, std::string_view url) {
  const auto mark = url.find('?');
  if (mark == std::string_view::npos) return text;
  std::string_view query = url.substr(mark + 1);
  query = query.substr(0, query.find('#'));
  if (query.empty()) return text;
  for (auto at = text.find(query); at != std::string::npos; at = text.find(query, at + 3))
    text.replace(at, query.size(), "…");
  return text;
}

bool is_loopback_host(std::string_view host) {
  if (iequals(host, "localhost") || host == "[::1]" || host == "::1") return true;
  return host.rfind("127.", 0) == 0 && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

std::string describe_duration(milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

void init_library_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

// What the callbacks learn while one request runs.
struct Transfer {
  std::uint16_t status = 0;  // of the final (non-1xx) answer, once its status line arrived
  bool headers_done = false;
  Clock::time_point headers_at;
  std::vector<Header> headers;
  std::string body;
  bool too_large = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // "HTTP/1.1 200 OK" or "HTTP/2 200": a new answer begins (after a 1xx).
    t.headers.clear();
    t.headers_done = false;
    t.status = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4) {
      int code = 0;
      for (char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') return size * count;
        code = code * 10 + (c - '0');
      }
      if (code >= 200) t.status = static_cast<std::uint16_t>(code);
    }
  } else if (trim_blanks(line).empty()) {
    if (t.status != 0) {
      t.headers_done = true;
      t.headers_at = Clock::now();
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t.headers.push_back(
        {std::string(trim_blanks(line.substr(0, colon))), std::string(trim_blanks(line.substr(colon + 1)))});
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.body.size() + n > kMaxBodyBytes) {
    t.too_large = true;
    return 0;  // any short count ends the transfer
  }
  t.body.append(data, n);
  return n;
}

std::string curl_text(CURLcode code, const char* error_buffer) {
  if (error_buffer[0] != '\0') return error_buffer;
  return curl_easy_strerror(code);
}

}  // namespace

bool sleep_unless_cancelled(milliseconds duration, const CancelFlag& cancel) {
  const auto end = Clock::now() + duration;
  while (true) {
    if (cancel.load()) return false;
    const auto now = Clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(end - now, kPollSlice));
  }
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

void UrlRewrites::add(std::string prefix, std::string replacement) {
  rules_.emplace_back(std::move(prefix), std::move(replacement));
  std::stable_sort(rules_.begin(), rules_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

std::string UrlRewrites::apply(std::string_view url) const {
  for (const auto& [prefix, replacement] : rules_)
    if (url.substr(0, prefix.size()) == prefix) return replacement + std::string(url.substr(prefix.size()));
  return std::string(url);
}

namespace {
std::mutex& rewrites_mutex() {
  static std::mutex m;
  return m;
}
UrlRewrites& installed_rewrites() {
  static UrlRewrites r;
  return r;
}
}  // namespace

void set_url_rewrites(UrlRewrites rewrites) {
  std::lock_guard<std::mutex> held(rewrites_mutex());
  installed_rewrites() = std::move(rewrites);
}

UrlRewrites url_rewrites() {
  std::lock_guard<std::mutex> held(rewrites_mutex());
  return installed_rewrites();
}

struct Client::Handles {
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<CURLM, MultiDeleter> multi;
};

Client::Client(ClientOptions options, std::unique_ptr<Handles> handles)
    : options_(options), handles_(std::move(handles)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client> Client::create(ClientOptions options) {
  init_library_once();
  auto handles = std::make_unique<Handles>();
  handles->easy.reset(curl_easy_init());
  handles->multi.reset(curl_multi_init());
  if (!handles->easy || !handles->multi) return error("the transfer library could not set up a transfer");
  return Client(options, std::move(handles));
}

Result<Response> Client::send(const Request& request) {
  const std::string url = url_rewrites().apply(request.url);
  auto fail = [&](std::string text) { return error(without_query(std::move(text), url)); };

  if (has_control_char(url)) return fail("the URL holds a control character");
  if (request.method.empty() || has_control_char(request.method)) return fail("the method is not valid");
  for (const auto& h : request.headers) {
    if (h.name.empty() || has_control_char(h.name)) return fail("a header name holds a control character");
    if (has_control_char(h.value)) return fail("header `" + h.name + "` holds a control character");
  }

  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return fail("the transfer library could not parse the URL");
  if (auto rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return fail(std::string("invalid URL: ") + curl_url_strerror(rc));
  std::string scheme;
  std::string host;
  {
    char* part = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
      std::unique_ptr<char, CurlFree> owned(part);
      scheme = part;
    }
    part = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
      std::unique_ptr<char, CurlFree> owned(part);
      host = part;
    }
  }
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "http" && scheme != "https") return fail("unsupported URL scheme `" + scheme + "`");

  CURL* easy = handles_->easy.get();
  CURLM* multi = handles_->multi.get();
  // Reset keeps the open connections for the next attempt.
  curl_easy_reset(easy);

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (!next) return false;
    header_list.release();
    header_list.reset(next);
    return true;
  };
  for (const auto& h : request.headers) {
    // "Name:" alone would tell the library to drop the header; "Name;" sends it empty.
    if (!add_header(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) return fail("out of memory");
  }
  // An empty Expect keeps the library from waiting for "100 Continue" before
  // a large body, which many servers never send.
  if (!add_header("Expect:")) return fail("out of memory");

  Transfer t;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  const long timeout_ms = static_cast<long>(std::max<milliseconds::rep>(1, options_.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
  if (is_loopback_host(host)) curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  }

  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return fail("the transfer library could not start");
  enum class Stop { none, cancelled, timed_out } stop = Stop::none;
  const auto started = Clock::now();
  CURLMcode multi_code = CURLM_OK;
  while (true) {
    int running = 0;
    multi_code = curl_multi_perform(multi, &running);
    if (multi_code != CURLM_OK || running == 0) break;
    if (options_.cancel && options_.cancel->load()) {
      stop = Stop::cancelled;
      break;
    }
    const auto now = Clock::now();
    auto deadline = (t.headers_done ? t.headers_at : started) + options_.timeout;
    if (options_.total.count() > 0) deadline = std::min(deadline, started + options_.total);
    if (options_.deadline) deadline = std::min(deadline, *options_.deadline);
    if (now >= deadline) {
      stop = Stop::timed_out;
      break;
    }
    const auto wait = std::min<Clock::duration>(deadline - now, kPollSlice);
    const int wait_ms = static_cast<int>(std::chrono::ceil<milliseconds>(wait).count());
    curl_multi_poll(multi, nullptr, 0, std::max(1, wait_ms), nullptr);
  }
  CURLcode code = CURLE_OK;
  if (stop == Stop::none && multi_code == CURLM_OK) {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left))
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy) code = m->data.result;
  }
  curl_multi_remove_handle(multi, easy);
  // The bound that ended a timed-out exchange, as its text names it.
  const auto now = Clock::now();
  const milliseconds bound =
      options_.total.count() > 0 && now >= started + options_.total ? options_.total : options_.timeout;
  const bool job_ended = options_.deadline && now >= *options_.deadline;
  const std::string waited = job_ended ? "the job's time limit ran out" : "timed out after " + describe_duration(bound);

  if (stop == Stop::cancelled) return fail("request cancelled");
  if (multi_code != CURLM_OK) return fail(curl_multi_strerror(multi_code));
  if (t.status == 0) {
    if (stop == Stop::timed_out) return fail(waited + " waiting for the answer");
    if (code != CURLE_OK) return fail(curl_text(code, error_buffer));
    return fail("the answer carried no status");
  }

  Response response;
  response.status = t.status;
  response.headers = std::move(t.headers);
  if (stop == Stop::timed_out) {
    response.body = fail(waited + " reading the body");
  } else if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    response.body = fail("the body is larger than 16 MiB");
  } else if (code != CURLE_OK) {
    response.body = fail("the body could not be read whole: " + curl_text(code, error_buffer));
  } else {
    response.body = std::move(t.body);
  }
  return response;
}

}  // namespace sarvik::http
