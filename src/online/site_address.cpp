#include "online/site_address.h"

#include "online/http.h"

namespace ds::site {

namespace {

std::string_view path_of(Page page) {
    switch (page) {
        case Page::leaderboard:
            return "/leaderboard.php";
        case Page::ticket:
            return "/ticket.php";
        case Page::login:
            return "/auth/api_login.php";
        case Page::session:
            return "/auth/session.php";
        case Page::version:
            return "/update/version.txt";
        case Page::package:
            return "/update/update_package.zip";
            return "/update/update_package.zip.minisig";
    }
    return "";
}

bool under_api(Page page) { return page == Page::leaderboard || page == Page::ticket; }

}  // namespace

std::string api_base(const Deployment& deployment) { return deployment.site_url + "/api"; }

Result<std::string> checked_base(std::string_view base) {
    std::string out(base);
    while (!out.empty() && out.back() == '/') out.pop_back();
    if (out.empty()) return fail("no address of the game site is set");
    if (!http::is_https(out)) return fail("refused: the game site's address is not https: " + out);
    return out;
}

Result<std::string> api_address(std::string_view api_base, Page page) {
    auto base = checked_base(api_base);
    if (!base) return base.error();
    return *base + std::string(path_of(page));
}

Result<std::string> address(const Deployment& deployment, Page page) {
    if (under_api(page)) return api_address(api_base(deployment), page);
    auto base = checked_base(deployment.site_url);
    if (!base) return base.error();
    return *base + std::string(path_of(page));
}

}  // namespace ds::site
