#pragma once
// The rules of the site's requests: a request body in, an answer out.
// Nothing here knows HTTP beyond the status; the server does the wiring.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

#include "site/storage.h"

namespace ds::site {

struct Reply {
    int status = 200;
    nlohmann::json body;
    /// A new login session whose id the server hands out as a cookie.
    std::optional<std::string> new_session;
    /// Seconds after which a refused request may be tried again.
    std::optional<std::int64_t> retry_after;
};

struct ApiOptions {
    std::function<std::int64_t()> now;  ///< seconds since 1970
    std::int64_t session_seconds = 24 * 3600;
    /// Failed club logins per account and per client address in a window;
    /// past them every login is refused, the right password too, until the
    /// window ends.
    std::int64_t login_failures = 10;
    std::int64_t login_window_seconds = 60;
    /// Scores posted per client address in a window.
    std::int64_t scores_per_address = 30;
    std::int64_t score_window_seconds = 60;
    /// Password hashes worked out at once (each takes 32 MiB).
    std::ptrdiff_t hashing_slots = 4;
};

/// How many scores the leaderboard list gives.
inline constexpr int kTopScores = 10;

class SiteApi {
public:
    /// Hashes a throw-away password once, so that a login for an unknown
    /// e-mail address costs as long as one with a wrong password.
    SiteApi(Storage& storage, ApiOptions options);

    Reply leaderboard();
    /// `client` is the address the request came from.
    Reply submit_score(std::string_view body, const std::string& client);
    Reply submit_ticket(std::string_view body);
    Reply login(std::string_view body, const std::string& client);
    /// `session_id` is the cookie's value, when the request carried one.
    Reply session(std::optional<std::string_view> session_id);

    /// The answer to a request that went wrong outside the rules (a status
    /// of 400 or more with no body of its own), in the form of `path`'s
    /// requests: the club login and session answer with "status" and
    /// "logged_in", the others with "success".
    static nlohmann::json error_body(std::string_view path, std::string_view message);

private:
    nlohmann::json profile(const ClubAccount& account) const;
    /// verify_password within the hashing slots; nothing when none came free.
    std::optional<bool> check_password(std::string_view password, const std::string& hash);

    Storage& storage_;
    ApiOptions options_;
    std::counting_semaphore<1024> hashing_;
    std::string dummy_hash_;
};

/// Canonical form of a club e-mail address: trimmed, ASCII letters in
/// lower case.
std::string canonical_email(std::string_view email);

}  // namespace ds::site
