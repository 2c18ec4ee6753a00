#include "selfupdate/http.h"

#include <exception>

#include <curl/curl.h>

#include "online/http.h"

namespace ds {
namespace {

struct Transfer {
    CURL* curl = nullptr;
    const BodySink* sink = nullptr;
    std::uint64_t total = 0;
    bool started = false;
    Status failure;  // what stopped the transfer from inside the callback
};

// A C callback: nothing may be thrown through libcurl.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    try {
        if (!t.started) {
            t.started = true;
            curl_off_t length = -1;
            if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                    CURLE_OK &&
                length > 0)
                t.total = static_cast<std::uint64_t>(length);
        }
        std::string_view rest(data, bytes);
        while (!rest.empty()) {
            const auto piece = rest.substr(0, kPieceSize);
            if (auto st = (*t.sink)(piece, t.total); !st) {
                t.failure = st;
                return 0;  // anything but `bytes` aborts the transfer
            }
            rest.remove_prefix(piece.size());
        }
        return bytes;
    } catch (const std::exception& e) {
        t.failure = fail(e.what());
    } catch (...) {
        t.failure = fail("unknown error");
    }
    return 0;
}

}  // namespace

HttpGet site_get(std::string url, const std::string& accept, long read_timeout_s,
                 std::string ca_file) {
    HttpGet get;
    get.url = std::move(url);
    // The common headers, with this request's own "Accept".
    for (const auto& h : http::common_headers())
        get.headers.push_back(std::string_view(h.name) == "Accept" ? "Accept: " + accept
                                                                   : http::header_line(h));
    get.connect_timeout_s = 10;
    get.read_timeout_s = read_timeout_s;
    get.ca_file = std::move(ca_file);
    return get;
}

Status http_get(const HttpGet& request, const BodySink& sink) {
    auto curl = http::CurlEasy::make();
    if (!curl) return fail("cannot start an HTTP request");
    http::CurlHeaders headers;
    for (const auto& h : request.headers)
        if (!headers.append(h)) return fail("cannot build the request headers");

    Transfer transfer;
    transfer.curl = curl.get();
    transfer.sink = &sink;
    char error_text[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The site is reached over HTTPS only, redirects included.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 30L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_s);
    // libcurl has no time-out per read; "under one byte a second for that
    // long" is the same bound on a stalled answer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.read_timeout_s);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // libcurl then hands the body over in pieces no larger than this.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kPieceSize));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(c);
    if (!transfer.failure) return transfer.failure;
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        return fail(std::to_string(status) + " error for url: " + request.url);
    }
    if (code != CURLE_OK) {
        std::string why = curl_easy_strerror(code);
        if (error_text[0] != '\0') why += std::string(": ") + error_text;
        return fail(why);
    }
    return Status::success();
}

Result<std::string> http_get_text(const HttpGet& request, std::size_t max_bytes) {
    std::string body;
    auto st = http_get(request, [&](std::string_view piece, std::uint64_t) -> Status {
        if (body.size() + piece.size() > max_bytes)
            return fail("the answer from " + request.url + " is too large");
        body.append(piece);
        return Status::success();
    });
    if (!st) return st.error();
    return body;
}

}  // namespace ds
