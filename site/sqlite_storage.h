#pragma once
// The site's store in one SQLite file.
#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "site/storage.h"

namespace ds::site {

/// The schema this build writes; older files are migrated when opened.
inline constexpr int kSqliteSchemaVersion = 2;

class SqliteStorage final : public Storage {
public:
    /// Opens (and when new, creates) the database file and brings its schema
    /// up to date. Throws StorageError, leaving nothing beside a file it
    /// cannot write.
    explicit SqliteStorage(const std::filesystem::path& file, int readers = 4);
    ~SqliteStorage() override;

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

    struct Close {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    using Connection = std::unique_ptr<sqlite3, Close>;

private:
    class Reader;
    Reader read();

    // One writer, as SQLite allows; readers have connections of their own,
    // so in WAL mode a read never waits for a write.
    std::mutex write_mutex_;
    Connection writer_;
    std::mutex read_mutex_;
    std::condition_variable read_free_;
    std::vector<Connection> readers_;
};

/// Copies the database online, through SQLite's backup API, into `to`,
/// made owner-only and renamed into place once whole. Throws StorageError.
void backup_sqlite(const std::filesystem::path& db, const std::filesystem::path& to);

/// Puts a backup made by backup_sqlite back into `db` after checking it.
/// Throws StorageError, leaving `db` as it was, when the backup is damaged
/// or of a newer schema.
void restore_sqlite(const std::filesystem::path& backup, const std::filesystem::path& db);

}  // namespace ds::site
