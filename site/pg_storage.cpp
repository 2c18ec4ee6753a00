#include "site/pg_storage.h"

#include <libpq-fe.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "site/sqlite_storage.h"

namespace ds::site {
namespace {

constexpr const char* kSchema =
#include "site/pg_schema.inc"
    ;

// Any fixed numbers serve, as long as every site process takes the same ones.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7203311)";
// Posts take turns on this lock, so that every position is exact, as with
// one writer: ids follow commit order and no two posts count past each other.
constexpr const char* kScoreLock = "SELECT pg_advisory_xact_lock(7203312)";

constexpr const char* kUniqueViolation = "23505";

struct Finish {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct Clear {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, Finish>;

std::string error_of(PGconn* conn) {
    std::string why = PQerrorMessage(conn);
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    return why;
}

// A statement's values, always sent apart from its text.
class Params {
public:
    Params& add(std::string_view v) {
        // libpq takes C strings, and PostgreSQL's text cannot hold NUL: refuse
        // rather than keep a cut text.
        if (v.find('\0') != std::string_view::npos)
            throw StorageError("a text holds a NUL character, which the database cannot keep");
        values_.emplace_back(std::string(v));
        return *this;
    }
    Params& add(std::int64_t v) {
        values_.emplace_back(std::to_string(v));
        return *this;
    }
    Params& add(const std::optional<std::int64_t>& v) {
        if (v) return add(*v);
        values_.emplace_back(std::nullopt);
        return *this;
    }
    Params& add(bool v) {
        values_.emplace_back(v ? "true" : "false");
        return *this;
    }

    std::vector<const char*> pointers() const {
        std::vector<const char*> out;
        for (const auto& v : values_) out.push_back(v ? v->c_str() : nullptr);
        return out;
    }

private:
    std::vector<std::optional<std::string>> values_;
};

class Result {
public:
    explicit Result(PGresult* r) : r_(r) {}
    PGresult* get() const { return r_.get(); }
    int rows() const { return PQntuples(r_.get()); }
    std::string text(int row, int col) const {
        return std::string(PQgetvalue(r_.get(), row, col),
                           static_cast<std::size_t>(PQgetlength(r_.get(), row, col)));
    }
    std::int64_t integer(int row, int col) const {
        return std::strtoll(PQgetvalue(r_.get(), row, col), nullptr, 10);
    }
    bool boolean(int row, int col) const { return PQgetvalue(r_.get(), row, col)[0] == 't'; }

private:
    std::unique_ptr<PGresult, Clear> r_;
};

bool ok(const Result& r) {
    auto s = PQresultStatus(r.get());
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

bool unique_violation(const Result& r) {
    const char* state = PQresultErrorField(r.get(), PG_DIAG_SQLSTATE);
    return state && std::string_view(state) == kUniqueViolation;
}

Result exec(PGconn* conn, const char* sql, const Params& params) {
    auto values = params.pointers();
    return Result(PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0));
}

// One statement that must succeed.
Result run(PGconn* conn, const char* sql, const Params& params = {}) {
    Result r = exec(conn, sql, params);
    if (!ok(r)) throw StorageError(error_of(conn));
    return r;
}

// Rolls back unless committed, so a throw leaves no half-done change.
class Transaction {
public:
    explicit Transaction(PGconn* conn) : conn_(conn) { run(conn, "BEGIN"); }
    ~Transaction() {
        if (!done_) PQclear(PQexec(conn_, "ROLLBACK"));
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        run(conn_, "COMMIT");
        done_ = true;
    }

private:
    PGconn* conn_;
    bool done_ = false;
};

constexpr const char* kAccountColumns =
    "SELECT id, email, name, is_admin, password_hash, game_profile_id, created_at, disabled "
    "FROM club_accounts ";

std::optional<ClubAccount> read_account(const Result& r) {
    if (r.rows() == 0) return std::nullopt;
    return ClubAccount{r.integer(0, 0), r.text(0, 1), r.text(0, 2),    r.boolean(0, 3),
                       r.text(0, 4),    r.text(0, 5), r.integer(0, 6), r.boolean(0, 7)};
}

std::optional<std::int64_t> optional_integer(const Result& r, int row, int col) {
    if (PQgetisnull(r.get(), row, col)) return std::nullopt;
    return r.integer(row, col);
}

// Drops an account's tokens and sessions; gives how many.
std::int64_t revoke(PGconn* conn, std::int64_t account_id) {
    Result r = run(conn,
                   "WITH t AS (DELETE FROM club_tokens WHERE account_id = $1 RETURNING 1), "
                   "s AS (DELETE FROM sessions WHERE account_id = $1 RETURNING 1) "
                   "SELECT (SELECT COUNT(*) FROM t) + (SELECT COUNT(*) FROM s)",
                   Params().add(account_id));
    return r.integer(0, 0);
}

void check_no_password(const std::string& address) {
    char* why = nullptr;
    PQconninfoOption* opts = PQconninfoParse(address.c_str(), &why);
    if (!opts) {
        std::string text = why ? why : "out of memory";
        PQfreemem(why);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        throw StorageError("bad database address: " + text);
    }
    bool has_password = false;
    for (auto* o = opts; o->keyword; ++o)
        if (std::string_view(o->keyword) == "password" && o->val && *o->val) has_password = true;
    PQconninfoFree(opts);
    if (has_password)
        throw StorageError(
            "the database address holds a password; put it in a passfile "
            "(?passfile=FILE, owner-only) instead");
}

}  // namespace

// A fixed set of connections; each storage call leases one for its length.
class PgStorage::Pool {
public:
    Pool(const std::string& address, PgOptions options, int connections)
        : address_(address), options_(options) {
        check_no_password(address);
        for (int i = 0; i < std::max(1, connections); ++i) free_.push_back(connect());
    }

    class Lease {
    public:
        Lease(Pool& pool, Conn conn) : pool_(pool), conn_(std::move(conn)) {}
        ~Lease() { pool_.give_back(std::move(conn_)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        PGconn* get() const { return conn_.get(); }

    private:
        Pool& pool_;
        Conn conn_;
    };

    Lease lease() {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, options_.wait, [&] { return !free_.empty(); }))
            throw StorageError("no database connection came free in time");
        Conn conn = std::move(free_.back());
        free_.pop_back();
        lock.unlock();
        // A restarted server or a dropped link: one new try, bounded by the
        // connect timeout, before the call fails.
        if (PQstatus(conn.get()) != CONNECTION_OK) {
            PQreset(conn.get());
            if (PQstatus(conn.get()) == CONNECTION_OK) {
                prepare(conn.get());
            } else {
                std::string why = error_of(conn.get());
                give_back(std::move(conn));
                throw StorageError("cannot reach the database: " + why);
            }
        }
        return Lease(*this, std::move(conn));
    }

private:
    Conn connect() {
        // Defaults first: what the address itself says wins.
        std::string timeout = std::to_string(std::max<long long>(1, options_.wait.count() / 1000));
        const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
        const char* values[] = {timeout.c_str(), "dunestomp-site", address_.c_str(), nullptr};
        Conn conn(PQconnectdbParams(keys, values, 1));
        if (!conn) throw StorageError("out of memory");
        if (PQstatus(conn.get()) != CONNECTION_OK)
            throw StorageError("cannot connect to the database: " + error_of(conn.get()));
        prepare(conn.get());
        return conn;
    }

    // Every session gets the same limits, also after a reset.
    void prepare(PGconn* conn) {
        // Notices ("relation already exists, skipping") are no news for the log.
        PQsetNoticeProcessor(
            conn, [](void*, const char*) {}, nullptr);
        std::string ms = std::to_string(options_.wait.count());
        run(conn,
            "SELECT set_config('statement_timeout', $1, false), "
            "set_config('lock_timeout', $1, false), "
            "set_config('idle_in_transaction_session_timeout', $1, false)",
            Params().add(std::string_view(ms)));
    }

    void give_back(Conn conn) {
        {
            std::lock_guard lock(mutex_);
            free_.push_back(std::move(conn));
        }
        ready_.notify_one();
    }

    std::string address_;
    PgOptions options_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Conn> free_;
};

PgStorage::PgStorage(const std::string& address, PgOptions options)
    : pool_(std::make_unique<Pool>(address, options, options.writers)),
      readers_(std::make_unique<Pool>(address, options, options.readers)) {
    auto c = pool_->lease();
    Transaction tx(c.get());
    run(c.get(), kSchemaLock);
    Result r(PQexec(c.get(), kSchema));
    if (!ok(r)) throw StorageError("cannot make the tables: " + error_of(c.get()));
    tx.commit();
}

PgStorage::~PgStorage() = default;

template <class F>
auto PgStorage::read(F&& f) {
    {
        auto c = readers_->lease();
        try {
            return f(c.get());
        } catch (const StorageError&) {
            if (PQstatus(c.get()) == CONNECTION_OK) throw;
        }
    }
    auto c = readers_->lease();
    return f(c.get());
}

std::int64_t PgStorage::add_score(const NewScore& s) {
    auto c = pool_->lease();
    Transaction tx(c.get());
    run(c.get(), kScoreLock);
    run(c.get(),
        "INSERT INTO scores (name, score, club_name, club_user_id, created_at) "
        "VALUES ($1, $2, $3, $4, $5)",
        Params().add(s.name).add(s.score).add(s.club_name).add(s.club_user_id).add(s.created_at));
    run(c.get(),
        "INSERT INTO score_bucket_counts (bucket, n) VALUES ($1::bigint >> 8, 1) "
        "ON CONFLICT (bucket) DO UPDATE SET n = score_bucket_counts.n + 1",
        Params().add(s.score));
    // The new score is the latest of its value, so it comes after all of them.
    Result same = run(c.get(),
                      "INSERT INTO score_counts (score, n) VALUES ($1, 1) "
                      "ON CONFLICT (score) DO UPDATE SET n = score_counts.n + 1 RETURNING n",
                      Params().add(s.score));
    Result above = run(c.get(),
                       "SELECT COALESCE((SELECT SUM(n) FROM score_bucket_counts "
                       "WHERE bucket > ($1::bigint >> 8)), 0) + "
                       "COALESCE((SELECT SUM(n) FROM score_counts WHERE score > $1::bigint "
                       "AND score < ((($1::bigint >> 8) + 1) << 8)), 0)",
                       Params().add(s.score));
    std::int64_t position = above.integer(0, 0) + same.integer(0, 0);
    tx.commit();
    return position;
}

std::vector<ScoreEntry> PgStorage::top_scores(int limit) {
    return read([&](PGconn* conn) {
        Result r = run(conn, "SELECT name, score FROM scores ORDER BY score DESC, id ASC LIMIT $1",
                       Params().add(std::int64_t{limit}));
        std::vector<ScoreEntry> out;
        for (int i = 0; i < r.rows(); ++i) out.push_back({r.text(i, 0), r.integer(i, 1)});
        return out;
    });
}

std::vector<StoredScore> PgStorage::list_scores(const ScoreListing& l) {
    return read([&](PGconn* conn) {
        Result r =
            run(conn,
                l.newest_first
                    ? "SELECT id, name, score, club_name, club_user_id, created_at FROM scores "
                      "ORDER BY id DESC LIMIT $1 OFFSET $2"
                    : "SELECT id, name, score, club_name, club_user_id, created_at FROM scores "
                      "ORDER BY score DESC, id ASC LIMIT $1 OFFSET $2",
                Params().add(l.limit).add(l.offset));
        std::vector<StoredScore> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back({r.integer(i, 0), r.text(i, 1), r.integer(i, 2), r.text(i, 3),
                           optional_integer(r, i, 4), r.integer(i, 5)});
        return out;
    });
}

bool PgStorage::delete_score(std::int64_t id) {
    auto c = pool_->lease();
    Transaction tx(c.get());
    run(c.get(), kScoreLock);
    Result gone =
        run(c.get(), "DELETE FROM scores WHERE id = $1 RETURNING score", Params().add(id));
    if (gone.rows() == 0) return false;
    Params value;
    value.add(gone.integer(0, 0));
    run(c.get(), "UPDATE score_counts SET n = n - 1 WHERE score = $1", value);
    run(c.get(), "DELETE FROM score_counts WHERE score = $1 AND n = 0", value);
    run(c.get(), "UPDATE score_bucket_counts SET n = n - 1 WHERE bucket = $1::bigint >> 8", value);
    run(c.get(), "DELETE FROM score_bucket_counts WHERE bucket = $1::bigint >> 8 AND n = 0", value);
    tx.commit();
    return true;
}

std::int64_t PgStorage::add_ticket(const NewTicket& t) {
    auto c = pool_->lease();
    Result r = run(c.get(),
                   "INSERT INTO tickets (name, email, subject, message, message_type, created_at) "
                   "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
                   Params()
                       .add(t.name)
                       .add(t.email)
                       .add(t.subject)
                       .add(t.message)
                       .add(t.message_type)
                       .add(t.created_at));
    return r.integer(0, 0);
}

std::vector<StoredTicket> PgStorage::list_tickets(const TicketListing& l) {
    return read([&](PGconn* conn) {
        Result r =
            run(conn,
                "SELECT id, name, email, subject, message, message_type, created_at, handled_at "
                "FROM tickets WHERE $1 OR handled_at IS NULL ORDER BY id LIMIT $2 OFFSET $3",
                Params().add(l.include_handled).add(l.limit).add(l.offset));
        std::vector<StoredTicket> out;
        for (int i = 0; i < r.rows(); ++i)
            out.push_back({r.integer(i, 0), r.text(i, 1), r.text(i, 2), r.text(i, 3), r.text(i, 4),
                           r.text(i, 5), r.integer(i, 6), optional_integer(r, i, 7)});
        return out;
    });
}

bool PgStorage::mark_ticket_handled(std::int64_t id, std::int64_t now) {
    auto c = pool_->lease();
    return run(c.get(),
               "UPDATE tickets SET handled_at = $2 WHERE id = $1 AND handled_at IS NULL "
               "RETURNING id",
               Params().add(id).add(now))
               .rows() > 0;
}

std::optional<ClubAccount> PgStorage::add_club_account(const NewClubAccount& a) {
    auto c = pool_->lease();
    Result r = exec(c.get(),
                    "INSERT INTO club_accounts "
                    "(email, name, is_admin, password_hash, game_profile_id, created_at) "
                    "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
                    Params()
                        .add(a.email)
                        .add(a.name)
                        .add(a.is_admin)
                        .add(a.password_hash)
                        .add(a.game_profile_id)
                        .add(a.created_at));
    if (!ok(r)) {
        if (unique_violation(r)) return std::nullopt;
        throw StorageError(error_of(c.get()));
    }
    return ClubAccount{r.integer(0, 0), a.email,           a.name,       a.is_admin,
                       a.password_hash, a.game_profile_id, a.created_at, false};
}

std::optional<ClubAccount> PgStorage::club_account_by_email(std::string_view email) {
    return read([&](PGconn* conn) {
        return read_account(run(conn, (std::string(kAccountColumns) + "WHERE email = $1").c_str(),
                                Params().add(email)));
    });
}

std::optional<ClubAccount> PgStorage::club_account_by_id(std::int64_t id) {
    return read([&](PGconn* conn) {
        return read_account(
            run(conn, (std::string(kAccountColumns) + "WHERE id = $1").c_str(), Params().add(id)));
    });
}

void PgStorage::add_club_token(std::int64_t account_id, std::string_view digest) {
    auto c = pool_->lease();
    run(c.get(), "INSERT INTO club_tokens (digest, account_id) VALUES ($1, $2)",
        Params().add(digest).add(account_id));
}

bool PgStorage::has_club_token(std::int64_t account_id, std::string_view digest) {
    return read([&](PGconn* conn) {
        return run(conn, "SELECT 1 FROM club_tokens WHERE digest = $1 AND account_id = $2",
                   Params().add(digest).add(account_id))
                   .rows() > 0;
    });
}

void PgStorage::add_session(std::string_view digest, std::int64_t account_id, std::int64_t now,
                            std::int64_t expires_at) {
    auto c = pool_->lease();
    Transaction tx(c.get());
    run(c.get(), "DELETE FROM sessions WHERE expires_at <= $1", Params().add(now));
    run(c.get(), "INSERT INTO sessions (digest, account_id, expires_at) VALUES ($1, $2, $3)",
        Params().add(digest).add(account_id).add(expires_at));
    tx.commit();
}

std::optional<std::int64_t> PgStorage::session_account(std::string_view digest, std::int64_t now) {
    return read([&](PGconn* conn) -> std::optional<std::int64_t> {
        Result r =
            run(conn, "SELECT account_id FROM sessions WHERE digest = $1 AND expires_at > $2",
                Params().add(digest).add(now));
        if (r.rows() == 0) return std::nullopt;
        return r.integer(0, 0);
    });
}

std::int64_t PgStorage::revoke_club_credentials(std::int64_t account_id) {
    auto c = pool_->lease();
    return revoke(c.get(), account_id);
}

bool PgStorage::set_club_account_disabled(std::int64_t account_id, bool disabled) {
    auto c = pool_->lease();
    Transaction tx(c.get());
    if (run(c.get(), "UPDATE club_accounts SET disabled = $2 WHERE id = $1 RETURNING id",
            Params().add(account_id).add(disabled))
            .rows() == 0)
        return false;
    if (disabled) revoke(c.get(), account_id);
    tx.commit();
    return true;
}

RateWindow PgStorage::count_event(std::string_view key, std::int64_t now,
                                  std::int64_t window_seconds) {
    auto c = pool_->lease();
    // Each statement on its own, locking rows one at a time: a cleanup and a
    // count from two processes can then never wait on each other in a ring.
    run(c.get(), "DELETE FROM rate_windows WHERE ends_at <= $1", Params().add(now));
    // One statement, so two processes counting the same key both count.
    Result r = run(
        c.get(),
        "INSERT INTO rate_windows (key, count, ends_at) VALUES ($1, 1, $2::bigint + $3::bigint) "
        "ON CONFLICT (key) DO UPDATE SET "
        "count = CASE WHEN rate_windows.ends_at > $2 THEN rate_windows.count + 1 "
        "ELSE 1 END, "
        "ends_at = CASE WHEN rate_windows.ends_at > $2 THEN rate_windows.ends_at "
        "ELSE $2::bigint + $3::bigint END "
        "RETURNING count, ends_at",
        Params().add(key).add(now).add(window_seconds));
    return {r.integer(0, 0), r.integer(0, 1)};
}

RateWindow PgStorage::event_window(std::string_view key, std::int64_t now) {
    return read([&](PGconn* conn) -> RateWindow {
        Result r =
            run(conn, "SELECT count, ends_at FROM rate_windows WHERE key = $1 AND ends_at > $2",
                Params().add(key).add(now));
        if (r.rows() == 0) return RateWindow{};
        return RateWindow{r.integer(0, 0), r.integer(0, 1)};
    });
}

void PgStorage::ping() {
    return read([&](PGconn* conn) { run(conn, "SELECT 1"); });
}

bool is_pg_address(std::string_view address) {
    return address.rfind("postgresql://", 0) == 0 || address.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Storage> open_storage(const std::string& address) {
    if (is_pg_address(address)) return std::make_unique<PgStorage>(address);
    return std::make_unique<SqliteStorage>(address);
}

}  // namespace ds::site
