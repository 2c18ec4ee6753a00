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

/// A filed score as the operator sees it.
struct StoredScore {
    std::int64_t id = 0;
    std::string name;
    std::int64_t score = 0;
    std::string club_name;
    std::optional<std::int64_t> club_user_id;
    std::int64_t created_at = 0;
};

struct ScoreListing {
    bool newest_first = false;  ///< otherwise best first, as ranked
    std::int64_t limit = 50;
    std::int64_t offset = 0;
};

struct NewTicket {
    std::string name, email, subject, message, message_type;
    std::int64_t created_at = 0;
};

struct StoredTicket {
    std::int64_t id = 0;
    std::string name, email, subject, message, message_type;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> handled_at;  ///< nothing while it waits
};

struct TicketListing {
    bool include_handled = false;
    std::int64_t limit = 50;
    std::int64_t offset = 0;  ///< oldest first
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
    bool disabled = false;       ///< no login, token or session holds
};

/// Events counted under one key in a window that opens at the first of
/// them (rate limits).
struct RateWindow {
    std::int64_t count = 0;    ///< events so far in the window
    std::int64_t ends_at = 0;  ///< seconds since 1970; 0 when no window runs
};

class Storage {
public:
    virtual ~Storage() = default;

    /// Files a score and gives its position: 1 for the best, ties ranked by
    /// age (the earlier score first). The position costs the same however
    /// many scores are kept.
    virtual std::int64_t add_score(const NewScore& score) = 0;
    /// The best `limit` scores, best first, ties earlier first. Never waits
    /// for a score being filed.
    virtual std::vector<ScoreEntry> top_scores(int limit) = 0;
    /// For the operator.
    virtual std::vector<StoredScore> list_scores(const ScoreListing& listing) = 0;
    /// False when there is no such score.
    virtual bool delete_score(std::int64_t id) = 0;

    /// Files a ticket and gives its number; numbers start at 1 and are never
    /// given twice.
    virtual std::int64_t add_ticket(const NewTicket& ticket) = 0;
    virtual std::vector<StoredTicket> list_tickets(const TicketListing& listing) = 0;
    /// False when there is no such ticket or it was handled before.
    virtual bool mark_ticket_handled(std::int64_t id, std::int64_t now) = 0;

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
    /// Drops every club token and session of the account; gives how many.
    virtual std::int64_t revoke_club_credentials(std::int64_t account_id) = 0;
    /// Disabling also revokes the account's tokens and sessions, in the
    /// same transaction. False when there is no such account.
    virtual bool set_club_account_disabled(std::int64_t account_id, bool disabled) = 0;

    /// Counts one event under `key` (up to 300 bytes) in the window running
    /// at `now`, or in a new one of `window_seconds` from `now`; gives the
    /// window with this event in it. Ended windows are dropped as it goes.
    virtual RateWindow count_event(std::string_view key, std::int64_t now,
                                   std::int64_t window_seconds) = 0;
    /// The window running for `key` at `now`, without counting.
    virtual RateWindow event_window(std::string_view key, std::int64_t now) = 0;

    /// Throws StorageError unless the store answers (the health check).
    virtual void ping() = 0;
};

}  // namespace ds::site
