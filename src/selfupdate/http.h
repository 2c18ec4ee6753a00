#pragma once
// The update's requests, made through the site's one transport (its policy:
// HTTPS only, verified certificates with the deployment's CA file when one is
// set, redirects followed over HTTPS, every wait and the whole request
// limited, the size capped), bodies handed over in pieces of at most
// kPieceSize bytes.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "shell/deployment.h"

namespace ds {

inline constexpr std::size_t kPieceSize = 8192;
/// No package is larger; a site that sends more is cut off.
inline constexpr std::size_t kMaxPackageBytes = std::size_t{1} << 30;
/// The whole download of a package may take this long.
inline constexpr double kPackageTotalSeconds = 1800.0;

struct HttpGet {
    std::string url;
    std::vector<std::string> headers;  ///< "Name: value", in the order sent
    long connect_timeout_s = 10;
    /// The transfer fails when no byte arrives for this long.
    long read_timeout_s = 10;
    /// The whole request, redirects included.
    double total_timeout_s = 30.0;
    /// The body, before and after decompression.
    std::size_t max_bytes = 1024 * 1024;
    std::string ca_file;  ///< empty: the system's store
};

/// A GET to the game site with the common request headers and the given
/// "Accept"; 10 s to connect, `read_timeout_s` for each read, twice that
/// for the whole request.
HttpGet site_get(std::string url, const std::string& accept, long read_timeout_s,
                 std::string ca_file);

/// Receives each piece of the body with the size from "content-length" (0
/// when the answer has none); an error stops the transfer with that error.
using BodySink = std::function<Status(std::string_view piece, std::uint64_t total)>;

/// The address of a page of the site, or the empty text (which every request
/// refuses) when the deployment has no https address.
std::string update_address(const Deployment& deployment, bool package);

/// One GET. A status of 400 or more, a time-out or a connection that fails
/// is an error; the body of such an answer is not handed over.
Status http_get(const HttpGet& request, const BodySink& sink);

/// A GET whose body is kept in memory, up to `max_bytes`.
Result<std::string> http_get_text(const HttpGet& request, std::size_t max_bytes);

}  // namespace ds
