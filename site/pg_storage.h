#pragma once
// The site's store in a PostgreSQL database, shared by several site
// processes (on one machine or several) behind a proxy.
#include <chrono>
#include <memory>
#include <string>

#include "site/storage.h"

namespace ds::site {

struct PgOptions {
    /// Connections kept open for calls that write, and apart from them for
    /// calls that only read, so that reads never wait behind writes (which
    /// take turns on the scores anyway).
    int writers = 4;
    int readers = 4;
    /// How long a call waits for a free connection, and how long a statement
    /// may run, before it fails with StorageError.
    std::chrono::milliseconds wait{5000};
};

class PgStorage final : public Storage {
public:
    /// Connects to `address` (a postgresql:// URI or a libpq key=value
    /// string) and makes the tables that are missing. Throws StorageError,
    /// also for an address that carries a password (it belongs in a passfile,
    /// not on a command line that every local user can read).
    explicit PgStorage(const std::string& address, PgOptions options = {});
    ~PgStorage() override;

    std::int64_t add_score(const NewScore& score) override;
    std::vector<ScoreEntry> top_scores(int limit) override;
    std::vector<StoredScore> list_scores(const ScoreListing& listing) override;
    bool delete_score(std::int64_t id) override;
    std::int64_t add_ticket(const NewTicket& ticket) override;
    std::vector<StoredTicket> list_tickets(const TicketListing& listing) override;
    bool mark_ticket_handled(std::int64_t id, std::int64_t now) override;
    std::optional<ClubAccount> add_club_account(const NewClubAccount& account) override;
    std::optional<ClubAccount> club_account_by_email(std::string_view email) override;
    std::optional<ClubAccount> club_account_by_id(std::int64_t id) override;
    void add_club_token(std::int64_t account_id, std::string_view token_digest) override;
    bool has_club_token(std::int64_t account_id, std::string_view token_digest) override;
    void add_session(std::string_view session_digest, std::int64_t account_id, std::int64_t now,
                     std::int64_t expires_at) override;
    std::optional<std::int64_t> session_account(std::string_view session_digest,
                                                std::int64_t now) override;
    std::int64_t revoke_club_credentials(std::int64_t account_id) override;
    bool set_club_account_disabled(std::int64_t account_id, bool disabled) override;
    RateWindow count_event(std::string_view key, std::int64_t now,
                           std::int64_t window_seconds) override;
    RateWindow event_window(std::string_view key, std::int64_t now) override;
    void ping() override;

private:
    class Pool;
    /// Runs a read on a reader connection, once more on a fresh connection
    /// when the first was found cut: a read may run twice, a write never.
    template <class F>
    auto read(F&& f);

    std::unique_ptr<Pool> pool_;
    std::unique_ptr<Pool> readers_;
};

/// True for an address that names a PostgreSQL database rather than a file.
bool is_pg_address(std::string_view address);

/// The store an address names: a PostgreSQL database for a postgresql://
/// address, otherwise a SQLite file. Throws StorageError.
std::unique_ptr<Storage> open_storage(const std::string& address);

}  // namespace ds::site
