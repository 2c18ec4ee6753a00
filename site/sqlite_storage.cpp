#include "site/sqlite_storage.h"

#include <fcntl.h>
#include <unistd.h>

namespace ds::site {
namespace {

constexpr const char* kSchema = R"sql(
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
PRAGMA user_version = 1;
)sql";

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
    "SELECT id, email, name, is_admin, password_hash, game_profile_id, created_at "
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
    return a;
}

}  // namespace

SqliteStorage::SqliteStorage(const std::filesystem::path& file) {
    // Password hashes live here: a new file is the owner's alone, and SQLite
    // gives its journal files the same mode.
    if (int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    db_.reset(db);
    if (rc != SQLITE_OK) {
        std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        throw StorageError("cannot open " + file.string() + ": " + why);
    }
    // The site and the account command may use the file at the same time.
    sqlite3_busy_timeout(db, 5000);
    exec("PRAGMA journal_mode = WAL");
    exec("PRAGMA foreign_keys = ON");
    exec(kSchema);
}

void SqliteStorage::exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string why = err ? err : sqlite3_errmsg(db_.get());
        sqlite3_free(err);
        throw StorageError(why);
    }
}

std::int64_t SqliteStorage::add_score(const NewScore& s) {
    std::lock_guard lock(mutex_);
    Transaction tx(db_.get());
    Statement(db_.get(),
              "INSERT INTO scores (name, score, club_name, club_user_id, created_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(1, s.name)
        .bind(2, s.score)
        .bind(3, s.club_name)
        .bind(4, s.club_user_id)
        .bind(5, s.created_at)
        .run();
    std::int64_t id = sqlite3_last_insert_rowid(db_.get());
    Statement rank(db_.get(),
                   "SELECT COUNT(*) FROM scores WHERE score > ?1 OR (score = ?1 AND id <= ?2)");
    rank.bind(1, s.score).bind(2, id);
    rank.step();
    std::int64_t position = rank.integer(0);
    tx.commit();
    return position;
}

std::vector<ScoreEntry> SqliteStorage::top_scores(int limit) {
    std::lock_guard lock(mutex_);
    Statement st(db_.get(), "SELECT name, score FROM scores ORDER BY score DESC, id ASC LIMIT ?1");
    st.bind(1, std::int64_t{limit});
    std::vector<ScoreEntry> out;
    while (st.step()) out.push_back({st.text(0), st.integer(1)});
    return out;
}

std::int64_t SqliteStorage::add_ticket(const NewTicket& t) {
    std::lock_guard lock(mutex_);
    Statement(db_.get(),
              "INSERT INTO tickets (name, email, subject, message, message_type, created_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .bind(1, t.name)
        .bind(2, t.email)
        .bind(3, t.subject)
        .bind(4, t.message)
        .bind(5, t.message_type)
        .bind(6, t.created_at)
        .run();
    return sqlite3_last_insert_rowid(db_.get());
}

std::optional<ClubAccount> SqliteStorage::add_club_account(const NewClubAccount& a) {
    std::lock_guard lock(mutex_);
    Statement st(db_.get(),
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
    return ClubAccount{sqlite3_last_insert_rowid(db_.get()),
                       a.email,
                       a.name,
                       a.is_admin,
                       a.password_hash,
                       a.game_profile_id,
                       a.created_at};
}

std::optional<ClubAccount> SqliteStorage::club_account_by_email(std::string_view email) {
    std::lock_guard lock(mutex_);
    Statement st(db_.get(), (std::string(kAccountColumns) + "WHERE email = ?1").c_str());
    st.bind(1, email);
    return read_account(st);
}

std::optional<ClubAccount> SqliteStorage::club_account_by_id(std::int64_t id) {
    std::lock_guard lock(mutex_);
    Statement st(db_.get(), (std::string(kAccountColumns) + "WHERE id = ?1").c_str());
    st.bind(1, id);
    return read_account(st);
}

void SqliteStorage::add_club_token(std::int64_t account_id, std::string_view digest) {
    std::lock_guard lock(mutex_);
    Statement(db_.get(), "INSERT INTO club_tokens (digest, account_id) VALUES (?1, ?2)")
        .bind(1, digest)
        .bind(2, account_id)
        .run();
}

bool SqliteStorage::has_club_token(std::int64_t account_id, std::string_view digest) {
    std::lock_guard lock(mutex_);
    Statement st(db_.get(), "SELECT 1 FROM club_tokens WHERE digest = ?1 AND account_id = ?2");
    st.bind(1, digest).bind(2, account_id);
    return st.step();
}

void SqliteStorage::add_session(std::string_view digest, std::int64_t account_id, std::int64_t now,
                                std::int64_t expires_at) {
    std::lock_guard lock(mutex_);
    Transaction tx(db_.get());
    Statement(db_.get(), "DELETE FROM sessions WHERE expires_at <= ?1").bind(1, now).run();
    Statement(db_.get(),
              "INSERT INTO sessions (digest, account_id, expires_at) VALUES (?1, ?2, ?3)")
        .bind(1, digest)
        .bind(2, account_id)
        .bind(3, expires_at)
        .run();
    tx.commit();
}

std::optional<std::int64_t> SqliteStorage::session_account(std::string_view digest,
                                                           std::int64_t now) {
    std::lock_guard lock(mutex_);
    Statement st(db_.get(),
                 "SELECT account_id FROM sessions WHERE digest = ?1 AND expires_at > ?2");
    st.bind(1, digest).bind(2, now);
    if (!st.step()) return std::nullopt;
    return st.integer(0);
}

}  // namespace ds::site
