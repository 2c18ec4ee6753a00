#pragma once
// The site's store in one SQLite file.
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "site/storage.h"

namespace ds::site {

class SqliteStorage final : public Storage {
public:
    /// Opens (and when new, creates) the database file. Throws StorageError.
    explicit SqliteStorage(const std::filesystem::path& file);

    std::int64_t add_score(const NewScore& score) override;
    std::vector<ScoreEntry> top_scores(int limit) override;
    std::int64_t add_ticket(const NewTicket& ticket) override;
    std::optional<ClubAccount> add_club_account(const NewClubAccount& account) override;
    std::optional<ClubAccount> club_account_by_email(std::string_view email) override;
    std::optional<ClubAccount> club_account_by_id(std::int64_t id) override;
    void add_club_token(std::int64_t account_id, std::string_view token_digest) override;
    bool has_club_token(std::int64_t account_id, std::string_view token_digest) override;
    void add_session(std::string_view session_digest, std::int64_t account_id, std::int64_t now,
                     std::int64_t expires_at) override;
    std::optional<std::int64_t> session_account(std::string_view session_digest,
                                                std::int64_t now) override;

private:
    struct Close {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };

    void exec(const char* sql);

    // One connection, used by one request at a time: the HTTP server's
    // threads take turns here.
    std::mutex mutex_;
    std::unique_ptr<sqlite3, Close> db_;
};

}  // namespace ds::site
