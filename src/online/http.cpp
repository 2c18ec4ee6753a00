#include "online/http.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <new>
#include <sstream>

#include "platform/curl_program.h"
#include "text/json_text.h"

namespace ds::http {

namespace {

using Steady = std::chrono::steady_clock;

void init_libcurl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

/// What the callbacks of one transfer share with `perform`.
struct Transfer {
    CURL* handle = nullptr;
    std::string body;
    double idle_limit = 1.0;
    Steady::time_point last_activity = Steady::now();
    curl_off_t last_down = 0;
    curl_off_t last_up = 0;
    bool connected = false;
    bool idle_expired = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& t = *static_cast<Transfer*>(user);
    try {
        t.body.append(data, size * count);
    } catch (...) {
        return 0;  // libcurl ends the transfer with a write error
    }
    return size * count;
}

// libcurl limits only the connection set-up and the whole transfer, so the
// wait for each piece of data is watched here. The watch starts once the
// connection (with its TLS handshake) stands, which the set-up limit covers.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) noexcept {
    auto& t = *static_cast<Transfer*>(user);
    const auto now = Steady::now();
    if (!t.connected) {
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(t.handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        if (pretransfer > 0) {
            t.connected = true;
            t.last_activity = now;
        }
        return 0;
    }
    if (down != t.last_down || up != t.last_up) {
        t.last_down = down;
        t.last_up = up;
        t.last_activity = now;
        return 0;
    }
    if (std::chrono::duration<double>(now - t.last_activity).count() > t.idle_limit) {
        t.idle_expired = true;
        return 1;
    }
    return 0;
}

std::string seconds_text(double seconds) {
    std::ostringstream out;
    out << seconds;
    return out.str();
}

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
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
}

std::vector<std::string> Session::standard_header_lines(bool with_body) {
    std::vector<std::string> lines;
    for (const auto& header : common_headers()) lines.push_back(header_line(header));
    if (with_body) lines.emplace_back(kJsonContentType);
    return lines;
}

Result<Response> Session::get(const std::string& url, double timeout_seconds) {
    return perform(url, nullptr, standard_header_lines(false), timeout_seconds);
}

Result<Response> Session::post_json(const std::string& url, const std::string& body,
                                    double timeout_seconds) {
    return perform(url, &body, standard_header_lines(true), timeout_seconds);
}

Result<Response> Session::post(const std::string& url, const std::string& body,
                               const std::vector<std::string>& header_lines, double timeout_seconds) {
    return perform(url, &body, header_lines, timeout_seconds);
}

Result<Response> Session::perform(const std::string& url, const std::string* body,
                                  const std::vector<std::string>& header_lines,
                                  double timeout_seconds) {
    CURL* h = easy_.get();
    if (h == nullptr) return fail("the HTTP session is closed");

    CurlHeaders headers;
    bool listed = true;
    for (const auto& line : header_lines) listed = listed && headers.append(line);
    if (!listed) return fail("out of memory for the request headers");

    Transfer t;
    t.handle = h;
    t.idle_limit = timeout_seconds;
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (body != nullptr) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::ceil(timeout_seconds * 1000.0)));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode code = curl_easy_perform(h);

    // Nothing of this call's stack may stay reachable from the handle.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

    if (t.idle_expired)
        return fail("Read timed out: no data from " + url + " for " + seconds_text(timeout_seconds) +
                    " s");
    if (code != CURLE_OK)
        return fail(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code));
    Response response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(t.body);
    return response;
}

Result<platform::ChildOutcome> run_curl(const std::vector<std::string>& args,
                                        std::optional<std::string> stdin_data,
                                        double time_limit_seconds, const std::string& ca_file) {
    platform::ChildRun run;
    run.argv.reserve(args.size() + 1);
    run.argv.emplace_back(platform::kCurlProgram);
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.stdin_data = std::move(stdin_data);
    run.timeout_seconds = time_limit_seconds;
    if (!ca_file.empty()) run.env.emplace_back("CURL_CA_BUNDLE", ca_file);
    return platform::run_child(run);
}

Result<Json> parse_json(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
}

std::string json_body(const Json& value) {
    return to_json_text(value, {.escape_non_ascii = false});
}

}  // namespace ds::http
