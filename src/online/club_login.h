#pragma once
// The Clube Ondrake login: its own one-off requests to the site (not the
// service client's), with the command-line curl as its fallback, and how a
// club account is written to the settings store. The password travels only
// in the request body; it is never logged, printed or stored.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.h"
#include "settings/savedata.h"
#include "shell/deployment.h"

namespace ds {

/// Logs in: the login step, then the session step, each a request of its
/// own; any failure on that way is dropped and the login is made through the
/// curl child instead. Gives the session answer (with the login's token added
/// where it lacks one) or the login answer with its token, or fails with the
/// fallback's failure.
Result<Json> _login_club_account(const Deployment& site, const std::string& email,
                                 const std::string& senha);

/// The login through the curl child alone (20 s at most): its answer when it
/// succeeds, else its failure.
Result<Json> _login_club_account_via_curl(const Deployment& site, const std::string& email,
                                          const std::string& senha);

/// An answer body decoded into an object: fails with "Unexpected response
/// from login API: {first 200 characters}" when it is no JSON, and with
/// "Unexpected response from login API." when it is JSON but no object.
Result<Json> parse_payload(std::string_view body);

/// "status" "sucesso" in any letter case, or a present "logged_in".
bool is_success(const Json& answer);

/// A club account as read from a profile P and an answer A.
struct ClubAccount {
    std::int64_t user_id = 0;
    std::string name;
    std::string email;
    bool is_admin = false;
    std::string auth_token;
    std::string game_profile_id;
    std::string linked_at;
};

enum class ClubAccountFound {
    none,           ///< no name or no id: nothing is linked
    unreadable_id,  ///< a name and an id, but the id is no whole number
    found,
};

struct ClubAccountReading {
    ClubAccountFound found = ClubAccountFound::none;
    ClubAccount account;
};

/// Reads the account from P first and A after it, value by value.
ClubAccountReading read_club_account(const Json& profile, const Json& answer);

/// Writes the account's seven keys in their order (each write saves the
/// file), then `player_name` = its name when `player_name` is empty.
void store_club_account(SaveData& save, const ClubAccount& account);

/// *Storing the club profile*: reads, and writes only what was found.
ClubAccountFound store_club_profile(SaveData& save, const Json& profile, const Json& answer);

}  // namespace ds
