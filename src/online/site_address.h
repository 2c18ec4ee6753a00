#pragma once
// Every address of the game site, built in this one place from the
// deployment's site_url (GAME_SITE_URL) or from an API base given to a
// client. An address that is not https is refused here, so no request ever
// leaves in the clear.
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/deployment.h"

namespace ds::site {

enum class Page {
    leaderboard,  ///< GAME_API_URL + "/leaderboard.php"
    ticket,       ///< GAME_API_URL + "/ticket.php"
    login,        ///< GAME_SITE_URL + "/auth/api_login.php"
    session,      ///< GAME_SITE_URL + "/auth/session.php"
    version,      ///< GAME_SITE_URL + "/update/version.txt"
    package,      ///< GAME_SITE_URL + "/update/update_package.zip"
};

/// GAME_API_URL of the deployment (its site_url + "/api").
std::string api_base(const Deployment& deployment);

/// The address of `page` under the deployment's site_url.
Result<std::string> address(const Deployment& deployment, Page page);

/// The address of an API page (leaderboard, ticket) under `api_base`, with
/// every trailing "/" of it removed.
Result<std::string> api_address(std::string_view api_base, Page page);

/// `base` without trailing "/", or the reason it cannot serve as a base.
Result<std::string> checked_base(std::string_view base);

}  // namespace ds::site
