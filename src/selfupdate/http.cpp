#include "selfupdate/http.h"

#include <algorithm>

#include "online/http.h"
#include "online/site_address.h"

namespace ds {

std::string update_address(const Deployment& deployment, bool package) {
    auto address = site::address(deployment, package ? site::Page::package : site::Page::version);
    return address ? *address : std::string();
}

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
    get.total_timeout_s =
        2.0 * static_cast<double>(std::max(read_timeout_s, get.connect_timeout_s));
    get.ca_file = std::move(ca_file);
    return get;
}

Status http_get(const HttpGet& request, const BodySink& sink) {
    http::Session session(request.ca_file);
    http::Request r;
    r.url = request.url;
    r.header_lines = request.headers;
    r.limits = {static_cast<double>(request.connect_timeout_s),
                static_cast<double>(request.read_timeout_s), request.total_timeout_s,
                request.max_bytes};
    r.sink = [&sink](std::string_view piece, std::uint64_t total) { return sink(piece, total); };
    auto answered = session.perform(r);
    if (!answered) return answered.error();
    if (answered->status >= 400)
        return fail(std::to_string(answered->status) + " error for url: " + request.url);
    if (answered->status >= 300)
        return fail(std::to_string(answered->status) +
                    " redirect not followed for url: " + request.url);
    return Status::success();
}

Result<std::string> http_get_text(const HttpGet& request, std::size_t max_bytes) {
    HttpGet capped = request;
    capped.max_bytes = std::min(request.max_bytes, max_bytes);
    std::string body;
    auto st = http_get(capped, [&](std::string_view piece, std::uint64_t) -> Status {
        body.append(piece);
        return Status::success();
    });
    if (!st) return st.error();
    return body;
}

}  // namespace ds
