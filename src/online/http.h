#pragma once
// The one transport of every request to the game site: the common request
// headers, a libcurl session and the command-line curl child, under one
// policy. Only HTTPS (redirects included), the certificate always verified,
// limits on the connection, on each wait for data and on the whole request,
// the answer capped before and after decompression, and every failure a
// value: nothing thrown leaves it.
#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/child_process.h"
#include "text/json_text.h"
#include "text/trim.h"

namespace ds::http {

struct Header {
    const char* name;
    const char* value;
};

/// The common request headers, in the order they are sent.
const std::array<Header, 3>& common_headers();
/// "Name: value".
std::string header_line(const Header& header);
/// The common headers as curl options: "-H" and the header line, for each.
std::vector<std::string> curl_header_options();
/// The header line of a request with a JSON body.
inline constexpr const char* kJsonContentType = "Content-Type: application/json";

/// The session's limit, in seconds, for the connection set-up and for each
/// wait for data: milliseconds / 1000 with the fraction kept, at least 1.
double session_timeout_seconds(int timeout_ms);
/// curl's --connect-timeout and --max-time: whole seconds, at least 1.
int curl_timeout_seconds(int timeout_ms);

/// A JSON answer is never larger than this, compressed or not.
inline constexpr std::size_t kMaxJsonBytes = 1024 * 1024;
/// Deeper nesting than any answer of the site or any queue file holds.
inline constexpr int kMaxJsonDepth = 64;

struct Limits {
    double connect_seconds = 5.0;           ///< the connection with its TLS handshake
    double idle_seconds = 5.0;              ///< each wait for more data
    double total_seconds = 10.0;            ///< the whole request, redirects included
    std::size_t max_bytes = kMaxJsonBytes;  ///< the body, before and after decompression
};

/// A JSON request that waits `wait_seconds` to connect and for each piece of
/// data, and twice that for the whole request.
Limits json_limits(double wait_seconds);

/// Called about every 50 ms while a request waits, with the seconds since it
/// began; false cancels the request. This is the seam for a screen that tells
/// the player about the wait and lets Escape end it.
using KeepWaiting = std::function<bool(double elapsed_seconds)>;

/// The text of a request that was cancelled (by the player or a stop signal).
inline constexpr const char* kCancelledText = "The wait was cancelled";

/// Owner of one libcurl easy handle; move-only.
class CurlEasy {
public:
    CurlEasy() = default;
    /// A new handle; empty when libcurl cannot make one.
    static CurlEasy make();
    ~CurlEasy() { reset(); }
    CurlEasy(CurlEasy&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    CurlEasy& operator=(CurlEasy&& other) noexcept;
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    CURL* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset();

private:
    explicit CurlEasy(CURL* handle) : handle_(handle) {}
    CURL* handle_ = nullptr;
};

/// Owner of a libcurl header list; move-only.
class CurlHeaders {
public:
    CurlHeaders() = default;
    ~CurlHeaders() { curl_slist_free_all(list_); }
    CurlHeaders(CurlHeaders&& other) noexcept : list_(other.list_) { other.list_ = nullptr; }
    CurlHeaders& operator=(CurlHeaders&& other) noexcept;
    CurlHeaders(const CurlHeaders&) = delete;
    CurlHeaders& operator=(const CurlHeaders&) = delete;

    /// Adds one "Name: value" line; false when libcurl is out of memory.
    bool append(const std::string& line);
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

struct Response {
    long status = 0;   ///< the HTTP status of the last answer (after redirects)
    std::string body;  ///< decompressed; empty when a sink took it
};

/// Takes the body piece by piece (at most 8192 bytes each) with the size the
/// answer announced (0 when unknown); an error ends the transfer with it.
using BodySink = std::function<Status(std::string_view piece, std::uint64_t total)>;

struct Request {
    std::string url{};
    std::optional<std::string> body{};        ///< a POST when set, else a GET
    std::vector<std::string> header_lines{};  ///< "Name: value", in the order sent
    Limits limits{};
    /// Takes the body instead of Response::body; it sees no body of an
    /// answer with a status of 400 or more.
    BodySink sink{};
};

/// True for an address that starts with "https://" (in any letter case).
bool is_https(std::string_view url);

/// One libcurl handle for one user action: every request follows the policy
/// above, cookies the site sets go back with later requests of the same
/// session, answers may come compressed, and the site's certificate is
/// verified (against `ca_file` when it names one, else the system's store).
/// A stop signal or the keep-waiting seam ends a request at once; once
/// cancelled, every later request of the session fails as cancelled too.
class Session {
public:
    explicit Session(std::string ca_file = {});

    void set_keep_waiting(KeepWaiting keep_waiting) { keep_waiting_ = std::move(keep_waiting); }
    const KeepWaiting& keep_waiting() const { return keep_waiting_; }

    /// One request; a status of 400 or more is still an answer.
    Result<Response> perform(const Request& request);
    /// A GET with the common headers, as a JSON request of `wait_seconds`.
    Result<Response> get(const std::string& url, double wait_seconds);
    /// A POST of `body` as "application/json" with the common headers.
    Result<Response> post_json(const std::string& url, const std::string& body,
                               double wait_seconds);
    /// A POST of `body` with exactly these header lines, in their order.
    Result<Response> post(const std::string& url, const std::string& body,
                          const std::vector<std::string>& header_lines, double wait_seconds);
    /// Ends the session; later requests fail.
    void close() { easy_.reset(); }
    bool is_open() const { return static_cast<bool>(easy_); }
    /// The player (or a stop signal) ended a wait of this session.
    bool cancelled() const { return cancelled_; }
    /// The last request failed for passing its whole-request limit or its
    /// size cap: trying it again would only cost the same again.
    bool last_over_limit() const { return over_limit_; }
    /// The common headers, and the JSON content type for a request with a body.
    static std::vector<std::string> standard_header_lines(bool with_body);

private:
    Result<Response> perform_unguarded(const Request& request);

    CurlEasy easy_;
    std::string ca_file_;
    KeepWaiting keep_waiting_;
    bool cancelled_ = false;
    bool over_limit_ = false;
};

struct CurlRun {
    std::vector<std::string> args{};               ///< without argv[0]
    std::optional<std::string> stdin_data{};       ///< written to its standard input
    double time_limit_seconds = 10.0;              ///< killed when it runs longer
    std::size_t max_output_bytes = kMaxJsonBytes;  ///< killed when it writes more
    std::string ca_file{};                         ///< reaches it as CURL_CA_BUNDLE
    KeepWaiting keep_waiting{};                    ///< false kills it
};

struct CurlOutcome {
    std::string out;
    std::string err;
    bool timed_out = false;
    bool too_large = false;
    bool cancelled = false;
};

/// Runs the system's command-line curl, started directly, never through a
/// shell. The CA file travels in its environment, so its command line stays
/// as given. A curl that cannot be started is an error with the system's text.
Result<CurlOutcome> run_curl(const CurlRun& run);

/// `text` without white space at either end.
inline std::string_view trim(std::string_view text) { return trim_blanks(text); }
/// Decodes JSON text from outside: nesting deeper than kMaxJsonDepth is
/// refused before the reader sees it, and no failure throws.
Result<Json> parse_json(std::string_view text);
/// One-line JSON text as the curl child sends it: ", " and ": " between parts,
/// members in their order, non-ASCII characters as they are.
std::string json_body(const Json& value);

}  // namespace ds::http
