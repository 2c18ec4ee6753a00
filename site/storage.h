#pragma once
// What the site keeps, behind one interface so that a server database can
// stand in for the SQLite file. Failures of the store itself (a disk error,
// a locked file) are not expected and are thrown as StorageError; the
// handlers turn them into an answer.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ds::site {

struct StorageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct NewScore {
    std::string name;
    std::int64_t score = 0;
    std::string club_name;
    std::optional<std::int64_t> club_user_id;  ///< only for a checked club link
    std::int64_t created_at = 0;               ///< seconds since 1970
};

struct ScoreEntry {
    std::string name;
    std::int64_t score = 0;
};

struct NewTicket {
    std::string name, email, subject, message, message_type;
    std::int64_t created_at = 0;
};

struct NewClubAccount {
    std::string email;  ///< already in canonical form (trimmed, lower case)
    std::string name;
    bool is_admin = false;
    std::string password_hash;  ///< from hash_password
    std::string game_profile_id;
    std::int64_t created_at = 0;
};

struct ClubAccount {
    std::int64_t id = 0;
    std::string email;
    std::string name;
    bool is_admin = false;
    std::string password_hash;
    std::string game_profile_id;
    std::int64_t linked_at = 0;  ///< when the game profile was made
};

class Storage {
public:
    virtual ~Storage() = default;

    /// Files a score and gives its position: 1 for the best, ties ranked by
    /// age (the earlier score first).
    virtual std::int64_t add_score(const NewScore& score) = 0;
    /// The best `limit` scores, best first, ties earlier first.
    virtual std::vector<ScoreEntry> top_scores(int limit) = 0;

    /// Files a ticket and gives its number; numbers start at 1 and are never
    /// given twice.
    virtual std::int64_t add_ticket(const NewTicket& ticket) = 0;

    /// Creates an account; nothing when the e-mail address is taken.
    virtual std::optional<ClubAccount> add_club_account(const NewClubAccount& account) = 0;
    virtual std::optional<ClubAccount> club_account_by_email(std::string_view email) = 0;
    virtual std::optional<ClubAccount> club_account_by_id(std::int64_t id) = 0;

    /// Club tokens and login sessions are kept only as digests (sha256_hex).
    virtual void add_club_token(std::int64_t account_id, std::string_view token_digest) = 0;
    virtual bool has_club_token(std::int64_t account_id, std::string_view token_digest) = 0;
    /// Also drops the sessions that expired before `now`.
    virtual void add_session(std::string_view session_digest, std::int64_t account_id,
                             std::int64_t now, std::int64_t expires_at) = 0;
    /// The account of a session that has not expired at `now`.
    virtual std::optional<std::int64_t> session_account(std::string_view session_digest,
                                                        std::int64_t now) = 0;
};

}  // namespace ds::site
