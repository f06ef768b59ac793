/*
 * Runs one HTTP exchange at a time over libcurl's multi interface, so that its own loop can
 * enforce head, body and idle deadlines while the caller blocks. send sets up the kept easy
 * handle, then alternates perform and poll; during perform libcurl calls on_header and on_body,
 * which judge the head, pass on or collect body bytes, and record in the Exchange why they
 * stopped. The loop reads those flags before libcurl's result code. A transfer failure before the
 * head is complete becomes a failed Result, a later one a response carrying body_error.
 */
#include "src/api/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace ulvane::api {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl's global set-up must be done before the first handle exists and should not run on two
// threads at once, hence the once flag.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// curl_slist_append copies the line, but CURLOPT_HTTPHEADER does not copy the list, so this object
// has to outlive the transfer.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const char* line) { list = curl_slist_append(list, line); }
};

// What the callbacks of one exchange share with the loop.
struct Exchange {
  CURL* easy = nullptr;
  const HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  Clock::time_point last_byte;
  std::optional<Clock::time_point> body_deadline;
  bool head_done = false;
  bool stopped_by_head = false;
  bool stopped_by_receiver = false;
  std::string body;
};

// The head is judged inside the transfer, as soon as it is complete: one read can carry the
// head and the start of the body, and no body byte may reach the receiver before its status
// was accepted. False when the request's on_head ends the exchange.
bool accept_head(Exchange& ex) {
  ex.head_done = true;
  curl_easy_getinfo(ex.easy, CURLINFO_RESPONSE_CODE, &ex.response->status);
  // The body's time starts when the head is complete, not with the request: a head after 2 s and a
  // body_timeout of 3 s give a deadline 5 s after the start.
  if (ex.request->body_timeout) ex.body_deadline = Clock::now() + *ex.request->body_timeout;
  if (ex.request->on_head && !ex.request->on_head(ex.response->status)) {
    ex.stopped_by_head = true;
    return false;
  }
  return true;
}

// libcurl passes one header line per call, and the blank line closes a head. Returning a count
// other than n aborts the transfer, which is how a refused head stops it.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  ex->last_byte = Clock::now();
  std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &status);
    // An interim 1xx head is followed by another.
    if (status >= 200 && !ex->head_done && !accept_head(*ex)) return 0;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  ex->last_byte = Clock::now();
  if (!ex->head_done && !accept_head(*ex)) return CURL_WRITEFUNC_ERROR;
  if (ex->request->on_data) {
    if (!ex->request->on_data(std::string_view(data, n))) {
      ex->stopped_by_receiver = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  ex->body.append(data, n);
  return n;
}

std::string send_error(const std::string& url, std::string_view detail) {
  return fmt::format("error sending request for url ({}): {}", url, detail);
}

}  // namespace

struct HttpClient::Handles {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  ~Handles() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }

  static Result<std::unique_ptr<Handles>> make() {
    global_init();
    auto handles = std::make_unique<Handles>();
    handles->multi = curl_multi_init();
    handles->easy = curl_easy_init();
    if (!handles->multi || !handles->easy) return fail("failed to create the HTTP client");
    return handles;
  }
};

Result<std::shared_ptr<HttpClient>> HttpClient::create(const HttpSettings& settings) {
  auto handles = Handles::make();
  if (!handles) return std::move(handles).take_error();
  return std::shared_ptr<HttpClient>(new HttpClient(settings, std::move(*handles)));
}

// Creates no handles, so there is no failure to report here; the copy's first send makes them and
// can fail instead.
std::shared_ptr<HttpClient> HttpClient::fresh_copy() const {
  return std::shared_ptr<HttpClient>(new HttpClient(settings_, nullptr));
}

HttpClient::HttpClient(const HttpSettings& settings, std::unique_ptr<Handles> handles)
    : settings_(settings), handles_(std::move(handles)) {}

HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  // Held for the entire exchange, callbacks included, as the handles serve one transfer at a time;
  // a second caller waits until the first returns.
  std::lock_guard lock(mutex_);
  if (!handles_) {
    auto made = Handles::make();
    if (!made) return std::move(made).take_error();
    handles_ = std::move(*made);
  }
  CURL* easy = handles_->easy;
  CURLM* multi = handles_->multi;

  HttpResponse response;
  Exchange ex;
  ex.easy = easy;
  ex.request = &request;
  ex.response = &response;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  // Reset keeps the multi handle's connection cache, so the connection is reused.
  curl_easy_reset(easy);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for timeouts, which do not mix with several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings_.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex);

  HeaderList headers;
  // libcurl would otherwise add a form content type to body-less POSTs and an
  // "Expect: 100-continue" round trip to larger bodies.
  headers.add("Expect:");
  if (request.json_body) {
    headers.add("content-type: application/json");
  } else {
    headers.add("Content-Type:");
  }
  std::string accept_line;
  if (request.accept) {
    accept_line = "Accept: " + *request.accept;
    headers.add(accept_line.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);

  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
    } else {
      // Replaces just the method word. With a body, the POSTFIELDS below give the request the form
      // of a POST; without one, say a bare DELETE, it goes out like a GET.
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // libcurl reads the body from the request, which outlives the exchange.
    if (request.json_body) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.json_body->size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.json_body->c_str());
    } else if (request.method == "POST") {
      // Without an explicit empty body libcurl would take the POST data from its read callback, by
      // default standard input.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    }
  }

  const auto start = Clock::now();
  ex.last_byte = start;
  std::optional<Clock::time_point> head_deadline;
  if (request.head_timeout) head_deadline = start + *request.head_timeout;

  curl_multi_add_handle(multi, easy);
  // Takes the easy handle out on every return below, so the next send can add it again. Being
  // declared after headers and ex, it is destroyed before them, while the transfer may still point
  // at both.
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi, easy};

  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) return fail(send_error(request.url, curl_multi_strerror(mc)));

    std::optional<CURLcode> done;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) done = msg->data.result;
    }

    // A refused head counts as an answer, not a failure: the caller gets the status with an empty
    // body, although libcurl sees an aborted transfer.
    if (ex.stopped_by_head) return response;
    if (done) {
      CURLcode code = *done;
      if (ex.stopped_by_receiver) {
        response.aborted_by_receiver = true;
        return response;
      }
      if (code != CURLE_OK) {
        std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
        if (!ex.head_done) return fail(send_error(request.url, detail));
        response.body_error = detail;
        return response;
      }
      if (!ex.head_done && !accept_head(ex)) return response;
      response.body = std::move(ex.body);
      return response;
    }

    const auto now = Clock::now();
    std::optional<Clock::time_point> deadline;
    auto consider = [&](std::optional<Clock::time_point> t) {
      if (t && (!deadline || *t < *deadline)) deadline = t;
    };
    // The earliest limit wins. The head limit drops out once the head is done, while the idle
    // limit moves with the data: last byte at 20 s and idle_timeout 45 s give 65 s.
    if (!ex.head_done) consider(head_deadline);
    consider(ex.body_deadline);
    if (request.idle_timeout) consider(ex.last_byte + *request.idle_timeout);

    if (deadline && now >= *deadline) {
      if (!ex.head_done) {
        bool idle = request.idle_timeout && now >= ex.last_byte + *request.idle_timeout;
        return fail(
            send_error(request.url, idle ? "connection idle for too long" : "operation timed out"));
      }
      bool idle = request.idle_timeout && now >= ex.last_byte + *request.idle_timeout;
      response.body_error = idle ? "connection idle for too long" : "operation timed out";
      return response;
    }

    int wait_ms = 100;
    if (deadline) {
      // Rounded up so that 0.4 ms left waits 1 ms instead of spinning with 0; 250 ms left is cut
      // to 100. Socket activity ends the poll sooner.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
      wait_ms = static_cast<int>(std::clamp<long long>(left, 1, 100));
    }
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }
}

}  // namespace ulvane::api
