#include "online/http.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <sstream>

#include "platform/curl_program.h"
#include "platform/stop_signal.h"
#include "text/json_text.h"

namespace ds::http {

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kPollMs = 50;
constexpr long kMaxRedirects = 5;
constexpr std::size_t kPieceBytes = 8192;

void init_libcurl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

double seconds_since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

/// Asks the seam, and the stop signal, whether to go on; whatever the seam
/// throws counts as a cancel, since nothing may leave the transport.
bool go_on(const KeepWaiting& keep_waiting, double elapsed) noexcept {
    if (platform::stop_requested()) return false;
    if (!keep_waiting) return true;
    try {
        return keep_waiting(elapsed);
    } catch (...) {
        return false;
    }
}

/// Owner of a libcurl multi handle; the multi loop lets a request be watched
/// (and ended) every few milliseconds, which curl_easy_perform does not.
class CurlMulti {
public:
    CurlMulti() : multi_(curl_multi_init()) {}
    ~CurlMulti() {
        if (multi_ != nullptr) curl_multi_cleanup(multi_);
    }
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;
    CURLM* get() const { return multi_; }

private:
    CURLM* multi_;
};

/// Keeps an easy handle in a multi handle for one transfer.
class Attached {
public:
    Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
        ok_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
    }
    ~Attached() {
        if (ok_) curl_multi_remove_handle(multi_, easy_);
    }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    bool ok() const { return ok_; }

private:
    CURLM* multi_;
    CURL* easy_;
    bool ok_ = false;
};

/// What the write callback shares with `perform`.
struct Transfer {
    CURL* handle = nullptr;
    const Request* request = nullptr;
    std::string body;
    std::size_t taken = 0;  // decompressed bytes so far
    bool too_large = false;
    bool refused_status = false;  // a sink's answer of 400 or more
    Status sink_failure;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    try {
        if (t.taken + bytes > t.request->limits.max_bytes) {
            t.too_large = true;
            return 0;  // libcurl ends the transfer with a write error
        }
        t.taken += bytes;
        if (!t.request->sink) {
            t.body.append(data, bytes);
            return bytes;
        }
        long status = 0;
        curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400) {
            t.refused_status = true;
            return 0;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        const std::uint64_t total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
        std::string_view rest(data, bytes);
        while (!rest.empty()) {
            const auto piece = rest.substr(0, kPieceBytes);
            if (auto st = t.request->sink(piece, total); !st) {
                t.sink_failure = st;
                return 0;
            }
            rest.remove_prefix(piece.size());
        }
        return bytes;
    } catch (const std::exception& e) {
        t.sink_failure = fail(e.what());
    } catch (...) {
        t.sink_failure = fail("unknown error");
    }
    return 0;
}

std::string seconds_text(double seconds) {
    std::ostringstream out;
    out << seconds;
    return out.str();
}

std::string size_text(std::size_t bytes) {
    return bytes % (1024 * 1024) == 0 ? std::to_string(bytes / (1024 * 1024)) + " MiB"
                                      : std::to_string(bytes) + " bytes";
}

long milliseconds(double seconds) { return static_cast<long>(std::ceil(seconds * 1000.0)); }

}  // namespace

const std::array<Header, 3>& common_headers() {
    static const std::array<Header, 3> headers = {{
        {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120.0.0.0 Safari/537.36"},
        {"Accept", "application/json, text/plain, */*"},
        {"Connection", "close"},
    }};
    return headers;
}

std::string header_line(const Header& header) {
    return std::string(header.name) + ": " + header.value;
}

std::vector<std::string> curl_header_options() {
    std::vector<std::string> out;
    for (const auto& h : common_headers()) {
        out.emplace_back("-H");
        out.push_back(header_line(h));
    }
    return out;
}

double session_timeout_seconds(int timeout_ms) { return std::max(timeout_ms / 1000.0, 1.0); }

int curl_timeout_seconds(int timeout_ms) { return std::max(timeout_ms / 1000, 1); }

Limits json_limits(double wait_seconds) {
    return Limits{wait_seconds, wait_seconds, 2 * wait_seconds, kMaxJsonBytes};
}

bool is_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = url[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i])
            return false;
    }
    return true;
}

CurlEasy CurlEasy::make() {
    init_libcurl_once();
    return CurlEasy(curl_easy_init());
}

CurlEasy& CurlEasy::operator=(CurlEasy&& other) noexcept {
    if (this != &other) {
        reset();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

void CurlEasy::reset() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
    handle_ = nullptr;
}

CurlHeaders& CurlHeaders::operator=(CurlHeaders&& other) noexcept {
    if (this != &other) {
        curl_slist_free_all(list_);
        list_ = other.list_;
        other.list_ = nullptr;
    }
    return *this;
}

bool CurlHeaders::append(const std::string& line) {
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    if (grown == nullptr) return false;
    list_ = grown;
    return true;
}

Session::Session(std::string ca_file) : easy_(CurlEasy::make()), ca_file_(std::move(ca_file)) {
    CURL* h = easy_.get();
    if (h == nullptr) return;
    // An empty name turns the cookie engine on without reading a file.
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    // gzip and deflate decode in a 32 KiB window; brotli's may take 16 MiB.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Pieces no larger than this reach the write callback.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kPieceBytes));
}

std::vector<std::string> Session::standard_header_lines(bool with_body) {
    std::vector<std::string> lines;
    for (const auto& header : common_headers()) lines.push_back(header_line(header));
    if (with_body) lines.emplace_back(kJsonContentType);
    return lines;
}

Result<Response> Session::get(const std::string& url, double wait_seconds) {
    return perform({.url = url,
                    .header_lines = standard_header_lines(false),
                    .limits = json_limits(wait_seconds)});
}

Result<Response> Session::post_json(const std::string& url, const std::string& body,
                                    double wait_seconds) {
    return post(url, body, standard_header_lines(true), wait_seconds);
}

Result<Response> Session::post(const std::string& url, const std::string& body,
                               const std::vector<std::string>& header_lines, double wait_seconds) {
    return perform({.url = url,
                    .body = body,
                    .header_lines = header_lines,
                    .limits = json_limits(wait_seconds)});
}

Result<Response> Session::perform(const Request& request) {
    over_limit_ = false;
    try {
        return perform_unguarded(request);
    } catch (const std::bad_alloc&) {
        return fail("out of memory for the answer from " + request.url);
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("unknown error in the request to " + request.url);
    }
}

Result<Response> Session::perform_unguarded(const Request& request) {
    if (cancelled_) return fail(kCancelledText);
    CURL* h = easy_.get();
    if (h == nullptr) return fail("the HTTP session is closed");
    if (!is_https(request.url)) return fail("refused: not an https address: " + request.url);

    CurlHeaders headers;
    bool listed = true;
    for (const auto& line : request.header_lines) listed = listed && headers.append(line);
    if (!listed) return fail("out of memory for the request headers");

    const Limits& limits = request.limits;
    Transfer t;
    t.handle = h;
    t.request = &request;
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (request.body) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(limits.connect_seconds));
    // A backstop only: the loop below ends the request at its limit itself.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, milliseconds(limits.total_seconds + 1.0));
    // Refused before a byte is taken when the site announces more.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

    CurlMulti multi;
    if (multi.get() == nullptr) return fail("cannot start an HTTP request");
    std::optional<CURLcode> done;
    bool cancelled = false, idle_expired = false, total_expired = false, raw_too_large = false;
    {
        Attached attached(multi.get(), h);
        if (!attached.ok()) return fail("cannot start an HTTP request");
        const auto start = Steady::now();
        auto last_activity = start;
        bool connected = false;
        curl_off_t last_down = 0, last_up = 0;
        for (;;) {
            int running = 0;
            curl_multi_perform(multi.get(), &running);
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued))
                if (msg->msg == CURLMSG_DONE) done = msg->data.result;
            if (done || running == 0) break;

            const auto now = Steady::now();
            curl_off_t down = 0, up = 0, pretransfer = 0;
            curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &down);
            curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &up);
            // The wait for data is watched once the connection (with its TLS
            // handshake) stands, which the connection limit covers.
            if (!connected) {
                curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
                if (pretransfer > 0) {
                    connected = true;
                    last_activity = now;
                }
            } else if (down != last_down || up != last_up) {
                last_activity = now;
            }
            last_down = down;
            last_up = up;
            // Counted as it comes off the wire, before any decompression.
            if (static_cast<std::size_t>(down) > limits.max_bytes) {
                raw_too_large = true;
                break;
            }
            const double elapsed = std::chrono::duration<double>(now - start).count();
            if (connected &&
                std::chrono::duration<double>(now - last_activity).count() > limits.idle_seconds) {
                idle_expired = true;
                break;
            }
            if (elapsed > limits.total_seconds) {
                total_expired = true;
                break;
            }
            if (!go_on(keep_waiting_, elapsed)) {
                cancelled = true;
                break;
            }
            curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
        }
    }

    // Nothing of this call's stack may stay reachable from the handle.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

    if (cancelled) {
        cancelled_ = true;
        return fail(kCancelledText);
    }
    if (idle_expired)
        return fail("Read timed out: no data from " + request.url + " for " +
                    seconds_text(limits.idle_seconds) + " s");
    over_limit_ = total_expired || raw_too_large || t.too_large ||
                  (done && (*done == CURLE_FILESIZE_EXCEEDED ||
                            (*done == CURLE_OPERATION_TIMEDOUT && t.taken > 0)));
    if (total_expired || (done && *done == CURLE_OPERATION_TIMEDOUT && t.taken > 0))
        return fail("The answer from " + request.url + " took longer than " +
                    seconds_text(limits.total_seconds) + " s");
    if (raw_too_large || t.too_large || (done && *done == CURLE_FILESIZE_EXCEEDED))
        return fail("The answer from " + request.url + " is larger than " +
                    size_text(limits.max_bytes));
    if (!t.sink_failure) return t.sink_failure.error();
    Response response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    if (t.refused_status) return response;
    if (!done) return fail("the request to " + request.url + " ended without an answer");
    if (*done != CURLE_OK)
        return fail(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(*done));
    response.body = std::move(t.body);
    return response;
}

Result<CurlOutcome> run_curl(const CurlRun& run) {
    try {
        platform::ChildRun child;
        child.argv.reserve(run.args.size() + 1);
        child.argv.emplace_back(platform::kCurlProgram);
        child.argv.insert(child.argv.end(), run.args.begin(), run.args.end());
        child.stdin_data = run.stdin_data;
        child.timeout_seconds = run.time_limit_seconds;
        child.max_output_bytes = run.max_output_bytes;
        const auto start = Steady::now();
        child.keep_going = [&run, start] { return go_on(run.keep_waiting, seconds_since(start)); };
        if (!run.ca_file.empty()) child.env.emplace_back("CURL_CA_BUNDLE", run.ca_file);
        auto ran = platform::run_child(child);
        if (!ran) return ran.error();
        return CurlOutcome{std::move(ran->out), std::move(ran->err), ran->timed_out, ran->too_large,
                           ran->cancelled};
    } catch (const std::exception& e) {
        return fail(std::string("cannot run curl: ") + e.what());
    }
}

namespace {

/// The deepest nesting of arrays and objects in `text`, read in one pass
/// (strings skipped), stopping as soon as it passes `limit`.
int nesting_depth(std::string_view text, int limit) {
    int depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit) return deepest;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
    if (nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth)
        return fail("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return fail(e.what());
    } catch (const std::bad_alloc&) {
        return fail("out of memory for the JSON text");
    }
}

std::string json_body(const Json& value) {
    return to_json_text(value, {.escape_non_ascii = false});
}

}  // namespace ds::http
