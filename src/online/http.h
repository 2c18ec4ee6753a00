#pragma once
// The transport layer of every request to the game site: the common request
// headers, a libcurl session and the command-line curl child.
#include <curl/curl.h>

#include <array>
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
    long status = 0;   ///< the HTTP status
    std::string body;  ///< as sent, decompressed
};

/// One libcurl handle for one user action: every request carries the common
/// headers, cookies the site sets go back with later requests of the same
/// session, answers may come compressed, and the site's certificate is
/// verified (against `ca_file` when it names one, else the system's store).
class Session {
public:
    explicit Session(std::string ca_file = {});

    /// A GET of `url`; a status of 400 or more is still an answer.
    Result<Response> get(const std::string& url, double timeout_seconds);
    /// A POST of `body` as "application/json".
    Result<Response> post_json(const std::string& url, const std::string& body,
                               double timeout_seconds);
    /// A POST of `body` with exactly these header lines, in their order.
    Result<Response> post(const std::string& url, const std::string& body,
                          const std::vector<std::string>& header_lines, double timeout_seconds);
    /// Ends the session; later requests fail.
    void close() { easy_.reset(); }
    bool is_open() const { return static_cast<bool>(easy_); }

private:
    Result<Response> perform(const std::string& url, const std::string* body,
                             const std::vector<std::string>& header_lines, double timeout_seconds);
    /// The common headers, and the JSON content type for a request with a body.
    static std::vector<std::string> standard_header_lines(bool with_body);

    CurlEasy easy_;
    std::string ca_file_;
};

/// Runs the system's command-line curl with `args` (argv[0] is added), started
/// directly, never through a shell. `stdin_data` is written to its standard
/// input; it is killed after `time_limit_seconds`. A non-empty `ca_file`
/// reaches it as CURL_CA_BUNDLE, so its command line stays as given. A curl
/// that cannot be started is an error with the system's text.
Result<platform::ChildOutcome> run_curl(const std::vector<std::string>& args,
                                        std::optional<std::string> stdin_data,
                                        double time_limit_seconds, const std::string& ca_file);

/// `text` without white space at either end.
inline std::string_view trim(std::string_view text) { return trim_blanks(text); }
/// Decodes JSON text; the error is the reader's own message.
Result<Json> parse_json(std::string_view text);
/// One-line JSON text as the curl child sends it: ", " and ": " between parts,
/// members in their order, non-ASCII characters as they are.
std::string json_body(const Json& value);

}  // namespace ds::http
