#include "site/sqlite_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace ds::site {
namespace {

// Each step takes the schema from the version before it; user_version
// says how many have run.
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE IF NOT EXISTS club_accounts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    email TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    is_admin INTEGER NOT NULL,
    password_hash TEXT NOT NULL,
    game_profile_id TEXT NOT NULL UNIQUE,
    created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS scores (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    score INTEGER NOT NULL,
    club_name TEXT NOT NULL,
    club_user_id INTEGER REFERENCES club_accounts(id),
    created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS scores_by_rank ON scores(score DESC, id);
CREATE TABLE IF NOT EXISTS tickets (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    email TEXT NOT NULL,
    subject TEXT NOT NULL,
    message TEXT NOT NULL,
    message_type TEXT NOT NULL,
    created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS club_tokens (
    digest TEXT PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES club_accounts(id));
CREATE TABLE IF NOT EXISTS sessions (
    digest TEXT PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES club_accounts(id),
    expires_at INTEGER NOT NULL);
)sql",
    // Ranks from counts per score value and per bucket of 256 values, so a
    // new score's position sums a bounded number of rows.
    R"sql(
ALTER TABLE tickets ADD COLUMN handled_at INTEGER;
CREATE INDEX tickets_waiting ON tickets(handled_at, id);
ALTER TABLE club_accounts ADD COLUMN disabled INTEGER NOT NULL DEFAULT 0;
CREATE INDEX club_tokens_by_account ON club_tokens(account_id);
CREATE INDEX sessions_by_account ON sessions(account_id);
CREATE INDEX sessions_by_expiry ON sessions(expires_at);
CREATE TABLE score_counts (score INTEGER PRIMARY KEY, n INTEGER NOT NULL);
CREATE TABLE score_bucket_counts (bucket INTEGER PRIMARY KEY, n INTEGER NOT NULL);
INSERT INTO score_counts SELECT score, COUNT(*) FROM scores GROUP BY score;
INSERT INTO score_bucket_counts SELECT score >> 8, COUNT(*) FROM scores GROUP BY score >> 8;
CREATE TABLE rate_limits (
    key TEXT PRIMARY KEY,
    count INTEGER NOT NULL,
    ends_at INTEGER NOT NULL);
CREATE INDEX rate_limits_by_end ON rate_limits(ends_at);
)sql",
};
static_assert(std::size(kMigrations) == kSqliteSchemaVersion);

[[noreturn]] void fail(sqlite3* db, const char* what) {
    throw StorageError(std::string(what) + ": " + sqlite3_errmsg(db));
}

// A prepared statement; values only ever reach SQL through bind.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail(db, "prepare");
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, std::int64_t v) {
        check(sqlite3_bind_int64(stmt_, i, v));
        return *this;
    }
    Statement& bind(int i, std::string_view v) {
        check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int i, const std::optional<std::int64_t>& v) {
        check(v ? sqlite3_bind_int64(stmt_, i, *v) : sqlite3_bind_null(stmt_, i));
        return *this;
    }

    /// True while there is a row; false when done.
    bool step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(db_, "step");
    }
    /// Runs a statement that gives no rows; false on a broken constraint.
    bool run_unless_constraint() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_DONE) return true;
        if ((rc & 0xff) == SQLITE_CONSTRAINT) return false;
        fail(db_, "step");
    }
    void run() {
        if (step()) throw StorageError("statement gave rows");
    }

    /// Ends a statement whose rows are not all read.
    void finish() { sqlite3_reset(stmt_); }
    sqlite3_stmt* raw() const { return stmt_; }

    std::int64_t integer(int col) { return sqlite3_column_int64(stmt_, col); }
    std::string text(int col) {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
                 : std::string();
    }

private:
    void check(int rc) {
        if (rc != SQLITE_OK) fail(db_, "bind");
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Rolls back unless committed, so a throw leaves no half-done change.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) { Statement(db, "BEGIN IMMEDIATE").run(); }
    ~Transaction() {
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        Statement(db_, "COMMIT").run();
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

constexpr const char* kAccountColumns =
    "SELECT id, email, name, is_admin, password_hash, game_profile_id, created_at, disabled "
    "FROM club_accounts ";

std::optional<ClubAccount> read_account(Statement& st) {
    if (!st.step()) return std::nullopt;
    ClubAccount a;
    a.id = st.integer(0);
    a.email = st.text(1);
    a.name = st.text(2);
    a.is_admin = st.integer(3) != 0;
    a.password_hash = st.text(4);
    a.game_profile_id = st.text(5);
    a.linked_at = st.integer(6);
    a.disabled = st.integer(7) != 0;
    return a;
}

void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string why = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        throw StorageError(why);
    }
}

std::int64_t schema_version(sqlite3* db) {
    Statement st(db, "PRAGMA user_version");
    st.step();
    return st.integer(0);
}

SqliteStorage::Connection open_connection(const std::filesystem::path& file, int flags) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    SqliteStorage::Connection db(raw);
    if (rc != SQLITE_OK) {
        std::string why = raw ? sqlite3_errmsg(raw) : "out of memory";
        throw StorageError("cannot open " + file.string() + ": " + why);
    }
    // The site, its commands and a backup may use the file at the same time.
    sqlite3_busy_timeout(raw, 5000);
    return db;
}

// Refuses a file this process cannot write before SQLite makes its shared
// memory file beside it, which would keep the read-only mode and fail every
// later start.
void check_writable(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw StorageError("cannot write " + file.string() + ": " + std::strerror(errno));
    ::close(fd);
    for (const char* side : {"-wal", "-shm"}) {
        std::string path = file.string() + side;
        if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), R_OK | W_OK) != 0)
            throw StorageError("cannot write " + path + ": " + std::strerror(errno));
    }
}

void migrate(sqlite3* db, const std::filesystem::path& file) {
    for (;;) {
        Transaction tx(db);
        std::int64_t version = schema_version(db);
        if (version > kSqliteSchemaVersion)
            throw StorageError(file.string() + " has schema version " + std::to_string(version) +
                               ", newer than this site's " + std::to_string(kSqliteSchemaVersion));
        if (version == kSqliteSchemaVersion) return;
        exec(db, kMigrations[version]);
        exec(db, ("PRAGMA user_version = " + std::to_string(version + 1)).c_str());
        tx.commit();
    }
}

constexpr const char* kScoreColumns =
    "SELECT id, name, score, club_name, club_user_id, created_at FROM scores ";

// Keeps the counts the ranking reads; `by` is +1 or -1.
void count_score(sqlite3* db, std::int64_t score, std::int64_t by) {
    Statement(db,
              "INSERT INTO score_counts (score, n) VALUES (?1, ?2) "
              "ON CONFLICT (score) DO UPDATE SET n = n + ?2")
        .bind(1, score)
        .bind(2, by)
        .run();
    Statement(db,
              "INSERT INTO score_bucket_counts (bucket, n) VALUES (?1 >> 8, ?2) "
              "ON CONFLICT (bucket) DO UPDATE SET n = n + ?2")
        .bind(1, score)
        .bind(2, by)
        .run();
    if (by < 0) {
        Statement(db, "DELETE FROM score_counts WHERE score = ?1 AND n <= 0").bind(1, score).run();
        Statement(db, "DELETE FROM score_bucket_counts WHERE bucket = ?1 >> 8 AND n <= 0")
            .bind(1, score)
            .run();
    }
}

std::int64_t revoke(sqlite3* db, std::int64_t account_id) {
    Statement(db, "DELETE FROM club_tokens WHERE account_id = ?1").bind(1, account_id).run();
    std::int64_t n = sqlite3_changes(db);
    Statement(db, "DELETE FROM sessions WHERE account_id = ?1").bind(1, account_id).run();
    return n + sqlite3_changes(db);
}

}  // namespace

// A read connection borrowed from the pool for one call.
class SqliteStorage::Reader {
public:
    Reader(SqliteStorage& owner, Connection db) : owner_(owner), db_(std::move(db)) {}
    ~Reader() {
        std::lock_guard lock(owner_.read_mutex_);
        owner_.readers_.push_back(std::move(db_));
        owner_.read_free_.notify_one();
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    sqlite3* get() const { return db_.get(); }

private:
    SqliteStorage& owner_;
    Connection db_;
};

SqliteStorage::Reader SqliteStorage::read() {
    std::unique_lock lock(read_mutex_);
    read_free_.wait(lock, [this] { return !readers_.empty(); });
    Connection db = std::move(readers_.back());
    readers_.pop_back();
    return Reader(*this, std::move(db));
}

SqliteStorage::SqliteStorage(const std::filesystem::path& file, int readers) {
    // Password hashes live here: a new file is the owner's alone, and SQLite
    // gives its journal files the same mode.
    check_writable(file);
    writer_ = open_connection(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (sqlite3_db_readonly(writer_.get(), "main") == 1)
        throw StorageError("cannot write " + file.string());
    exec(writer_.get(), "PRAGMA journal_mode = WAL");
    exec(writer_.get(), "PRAGMA foreign_keys = ON");
    migrate(writer_.get(), file);
    for (int i = 0; i < std::max(readers, 1); ++i) {
        readers_.push_back(open_connection(file, SQLITE_OPEN_READONLY));
        exec(readers_.back().get(), "PRAGMA foreign_keys = ON");
    }
}

SqliteStorage::~SqliteStorage() = default;

std::int64_t SqliteStorage::add_score(const NewScore& s) {
    std::lock_guard lock(write_mutex_);
    sqlite3* db = writer_.get();
    Transaction tx(db);
    Statement(db,
              "INSERT INTO scores (name, score, club_name, club_user_id, created_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(1, s.name)
        .bind(2, s.score)
        .bind(3, s.club_name)
        .bind(4, s.club_user_id)
        .bind(5, s.created_at)
        .run();
    count_score(db, s.score, 1);
    // The new score is the latest of its value, so it comes after every
    // higher score and every earlier equal one.
    Statement rank(db,
                   "SELECT (SELECT COALESCE(SUM(n), 0) FROM score_bucket_counts "
                   "        WHERE bucket > ?1 >> 8) + "
                   "       (SELECT COALESCE(SUM(n), 0) FROM score_counts "
                   "        WHERE score >= ?1 AND score <= ((?1 >> 8) << 8) + 255)");
    rank.bind(1, s.score);
    rank.step();
    std::int64_t position = rank.integer(0);
    tx.commit();
    return position;
}

std::vector<ScoreEntry> SqliteStorage::top_scores(int limit) {
    auto db = read();
    Statement st(db.get(), "SELECT name, score FROM scores ORDER BY score DESC, id ASC LIMIT ?1");
    st.bind(1, std::int64_t{limit});
    std::vector<ScoreEntry> out;
    while (st.step()) out.push_back({st.text(0), st.integer(1)});
    return out;
}

std::vector<StoredScore> SqliteStorage::list_scores(const ScoreListing& l) {
    auto db = read();
    std::string sql = std::string(kScoreColumns) +
                      (l.newest_first ? "ORDER BY id DESC" : "ORDER BY score DESC, id ASC") +
                      " LIMIT ?1 OFFSET ?2";
    Statement st(db.get(), sql.c_str());
    st.bind(1, l.limit).bind(2, l.offset);
    std::vector<StoredScore> out;
    while (st.step()) {
        StoredScore s{st.integer(0), st.text(1),   st.integer(2),
                      st.text(3),    std::nullopt, st.integer(5)};
        if (sqlite3_column_type(st.raw(), 4) != SQLITE_NULL) s.club_user_id = st.integer(4);
        out.push_back(std::move(s));
    }
    return out;
}

bool SqliteStorage::delete_score(std::int64_t id) {
    std::lock_guard lock(write_mutex_);
    sqlite3* db = writer_.get();
    Transaction tx(db);
    Statement find(db, "SELECT score FROM scores WHERE id = ?1");
    find.bind(1, id);
    if (!find.step()) return false;
    std::int64_t score = find.integer(0);
    Statement(db, "DELETE FROM scores WHERE id = ?1").bind(1, id).run();
    count_score(db, score, -1);
    tx.commit();
    return true;
}

std::int64_t SqliteStorage::add_ticket(const NewTicket& t) {
    std::lock_guard lock(write_mutex_);
    Statement(writer_.get(),
              "INSERT INTO tickets (name, email, subject, message, message_type, created_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .bind(1, t.name)
        .bind(2, t.email)
        .bind(3, t.subject)
        .bind(4, t.message)
        .bind(5, t.message_type)
        .bind(6, t.created_at)
        .run();
    return sqlite3_last_insert_rowid(writer_.get());
}

std::vector<StoredTicket> SqliteStorage::list_tickets(const TicketListing& l) {
    auto db = read();
    Statement st(db.get(),
                 "SELECT id, name, email, subject, message, message_type, created_at, handled_at "
                 "FROM tickets WHERE ?1 OR handled_at IS NULL ORDER BY id LIMIT ?2 OFFSET ?3");
    st.bind(1, std::int64_t{l.include_handled ? 1 : 0}).bind(2, l.limit).bind(3, l.offset);
    std::vector<StoredTicket> out;
    while (st.step()) {
        StoredTicket t{st.integer(0), st.text(1), st.text(2),    st.text(3),
                       st.text(4),    st.text(5), st.integer(6), std::nullopt};
        if (sqlite3_column_type(st.raw(), 7) != SQLITE_NULL) t.handled_at = st.integer(7);
        out.push_back(std::move(t));
    }
    return out;
}

bool SqliteStorage::mark_ticket_handled(std::int64_t id, std::int64_t now) {
    std::lock_guard lock(write_mutex_);
    Statement(writer_.get(),
              "UPDATE tickets SET handled_at = ?2 WHERE id = ?1 AND handled_at IS NULL")
        .bind(1, id)
        .bind(2, now)
        .run();
    return sqlite3_changes(writer_.get()) == 1;
}

std::optional<ClubAccount> SqliteStorage::add_club_account(const NewClubAccount& a) {
    std::lock_guard lock(write_mutex_);
    Statement st(writer_.get(),
                 "INSERT INTO club_accounts "
                 "(email, name, is_admin, password_hash, game_profile_id, created_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    st.bind(1, a.email)
        .bind(2, a.name)
        .bind(3, std::int64_t{a.is_admin ? 1 : 0})
        .bind(4, a.password_hash)
        .bind(5, a.game_profile_id)
        .bind(6, a.created_at);
    if (!st.run_unless_constraint()) return std::nullopt;
    return ClubAccount{sqlite3_last_insert_rowid(writer_.get()),
                       a.email,
                       a.name,
                       a.is_admin,
                       a.password_hash,
                       a.game_profile_id,
                       a.created_at,
                       false};
}

std::optional<ClubAccount> SqliteStorage::club_account_by_email(std::string_view email) {
    auto db = read();
    Statement st(db.get(), (std::string(kAccountColumns) + "WHERE email = ?1").c_str());
    st.bind(1, email);
    return read_account(st);
}

std::optional<ClubAccount> SqliteStorage::club_account_by_id(std::int64_t id) {
    auto db = read();
    Statement st(db.get(), (std::string(kAccountColumns) + "WHERE id = ?1").c_str());
    st.bind(1, id);
    return read_account(st);
}

void SqliteStorage::add_club_token(std::int64_t account_id, std::string_view digest) {
    std::lock_guard lock(write_mutex_);
    Statement(writer_.get(), "INSERT INTO club_tokens (digest, account_id) VALUES (?1, ?2)")
        .bind(1, digest)
        .bind(2, account_id)
        .run();
}

bool SqliteStorage::has_club_token(std::int64_t account_id, std::string_view digest) {
    auto db = read();
    Statement st(db.get(), "SELECT 1 FROM club_tokens WHERE digest = ?1 AND account_id = ?2");
    st.bind(1, digest).bind(2, account_id);
    return st.step();
}

void SqliteStorage::add_session(std::string_view digest, std::int64_t account_id, std::int64_t now,
                                std::int64_t expires_at) {
    std::lock_guard lock(write_mutex_);
    sqlite3* db = writer_.get();
    Transaction tx(db);
    Statement(db, "DELETE FROM sessions WHERE expires_at <= ?1").bind(1, now).run();
    Statement(db, "INSERT INTO sessions (digest, account_id, expires_at) VALUES (?1, ?2, ?3)")
        .bind(1, digest)
        .bind(2, account_id)
        .bind(3, expires_at)
        .run();
    tx.commit();
}

std::optional<std::int64_t> SqliteStorage::session_account(std::string_view digest,
                                                           std::int64_t now) {
    auto db = read();
    Statement st(db.get(), "SELECT account_id FROM sessions WHERE digest = ?1 AND expires_at > ?2");
    st.bind(1, digest).bind(2, now);
    if (!st.step()) return std::nullopt;
    return st.integer(0);
}

std::int64_t SqliteStorage::revoke_club_credentials(std::int64_t account_id) {
    std::lock_guard lock(write_mutex_);
    Transaction tx(writer_.get());
    std::int64_t n = revoke(writer_.get(), account_id);
    tx.commit();
    return n;
}

bool SqliteStorage::set_club_account_disabled(std::int64_t account_id, bool disabled) {
    std::lock_guard lock(write_mutex_);
    sqlite3* db = writer_.get();
    Transaction tx(db);
    Statement(db, "UPDATE club_accounts SET disabled = ?2 WHERE id = ?1")
        .bind(1, account_id)
        .bind(2, std::int64_t{disabled ? 1 : 0})
        .run();
    if (sqlite3_changes(db) != 1) return false;
    if (disabled) revoke(db, account_id);
    tx.commit();
    return true;
}

RateWindow SqliteStorage::count_event(std::string_view key, std::int64_t now,
                                      std::int64_t window_seconds) {
    std::lock_guard lock(write_mutex_);
    sqlite3* db = writer_.get();
    Transaction tx(db);
    Statement(db, "DELETE FROM rate_limits WHERE ends_at <= ?1").bind(1, now).run();
    Statement st(db,
                 "INSERT INTO rate_limits (key, count, ends_at) VALUES (?1, 1, ?2 + ?3) "
                 "ON CONFLICT (key) DO UPDATE SET count = count + 1 "
                 "RETURNING count, ends_at");
    st.bind(1, key).bind(2, now).bind(3, window_seconds);
    st.step();
    RateWindow w{st.integer(0), st.integer(1)};
    st.finish();
    tx.commit();
    return w;
}

RateWindow SqliteStorage::event_window(std::string_view key, std::int64_t now) {
    auto db = read();
    Statement st(db.get(),
                 "SELECT count, ends_at FROM rate_limits WHERE key = ?1 AND ends_at > ?2");
    st.bind(1, key).bind(2, now);
    if (!st.step()) return {};
    return {st.integer(0), st.integer(1)};
}

void SqliteStorage::ping() {
    auto db = read();
    Statement st(db.get(), "SELECT COUNT(*) FROM sqlite_schema");
    st.step();
}

namespace {

// A new owner-only file beside `target`, for a copy renamed into place.
std::filesystem::path private_temp_beside(const std::filesystem::path& target) {
    std::string tmpl = target.string() + ".tmp-XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        throw StorageError("cannot create a file beside " + target.string() + ": " +
                           std::strerror(errno));
    ::fchmod(fd, 0600);
    ::close(fd);
    return tmpl;
}

void copy_database(sqlite3* from, sqlite3* to) {
    sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main");
    if (!b) fail(to, "backup");
    int rc;
    // Small steps let the site's writes go on between them.
    do {
        rc = sqlite3_backup_step(b, 256);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(5);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) fail(to, "backup");
}

void remove_with_side_files(const std::filesystem::path& file) {
    std::error_code ec;
    for (const char* side : {"", "-journal", "-wal", "-shm"})
        std::filesystem::remove(file.string() + side, ec);
}

}  // namespace

void backup_sqlite(const std::filesystem::path& db, const std::filesystem::path& to) {
    if (!std::filesystem::exists(db)) throw StorageError(db.string() + " does not exist");
    auto from = open_connection(db, SQLITE_OPEN_READONLY);
    auto tmp = private_temp_beside(to);
    try {
        {
            auto copy = open_connection(tmp, SQLITE_OPEN_READWRITE);
            copy_database(from.get(), copy.get());
            // A copy in rollback mode is one file, whole when renamed.
            exec(copy.get(), "PRAGMA journal_mode = DELETE");
        }
        int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            if (fd >= 0) ::close(fd);
            throw StorageError("cannot sync " + tmp.string());
        }
        ::close(fd);
        std::filesystem::rename(tmp, to);
    } catch (const std::filesystem::filesystem_error& e) {
        remove_with_side_files(tmp);
        throw StorageError(e.what());
    } catch (...) {
        remove_with_side_files(tmp);
        throw;
    }
}

void restore_sqlite(const std::filesystem::path& backup, const std::filesystem::path& db) {
    if (!std::filesystem::exists(backup)) throw StorageError(backup.string() + " does not exist");
    auto from = open_connection(backup, SQLITE_OPEN_READONLY);
    {
        Statement check(from.get(), "PRAGMA integrity_check");
        if (!check.step() || check.text(0) != "ok")
            throw StorageError(backup.string() + " is damaged");
    }
    std::int64_t version = schema_version(from.get());
    if (version < 1 || version > kSqliteSchemaVersion)
        throw StorageError(backup.string() + " is not a site database this site knows (version " +
                           std::to_string(version) + ")");
    check_writable(db);
    {
        auto to = open_connection(db, SQLITE_OPEN_READWRITE);
        copy_database(from.get(), to.get());
    }
    // Brings an older backup's schema up to date.
    SqliteStorage(db, 1);
}

}  // namespace ds::site
