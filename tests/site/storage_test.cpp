// The store's cases, each run against the SQLite file and a PostgreSQL
// server of the test's own, so both backends keep the same meaning.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "pg_fixture.h"
#include "site/pg_storage.h"
#include "site_fixture.h"

namespace ds::site::test {
namespace {

namespace fs = std::filesystem;

struct Backend {
    const char* name;
    /// The address of a new, empty store, as `serve --db` takes it.
    std::function<std::string(const fs::path& dir)> address;
};

void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

// One server for the process; each case has a database of its own.
PgServer& shared_pg() {
    static PgServer server;
    return server;
}

std::vector<Backend> backends() {
    return {{"sqlite", [](const fs::path& dir) { return (dir / "site.db").string(); }},
            {"postgresql", [](const fs::path&) { return shared_pg().new_database(); }}};
}

class StorageTest : public ::testing::TestWithParam<Backend> {
protected:
    std::int64_t add(const std::string& name, std::int64_t score) {
        return store->add_score({name, score, "", std::nullopt, ++clock});
    }
    ClubAccount account(const std::string& email) {
        return *store->add_club_account({email, "N", false, "hash", "p-" + email, 1});
    }

    /// A second store on the same data, as a second site process opens it.
    std::unique_ptr<Storage> reopen() { return open_storage(address); }

    TempDir dir;
    std::string address = GetParam().address(dir.path());
    std::unique_ptr<Storage> store = open_storage(address);
    std::int64_t clock = 1000;
};

TEST_P(StorageTest, PositionsHoldAcrossBucketsAndDeletes) {
    struct Case {
        const char* name;
        std::int64_t score;
        std::int64_t position;
    };
    // 255, 256 and 257 straddle a bucket of counts; the huge one stands alone.
    const Case cases[] = {
        {"a", 256, 1},   {"b", 255, 2},        {"c", 257, 1}, {"d", 256, 3}, {"e", 1, 5},
        {"f", 18000, 1}, {"g", 2147483647, 1}, {"h", 255, 7}, {"i", 512, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(add(c.name, c.score), c.position);
    }
    auto best = store->list_scores({});
    ASSERT_EQ(best.size(), 9u);
    EXPECT_EQ(best[0].name, "g");
    ASSERT_TRUE(store->delete_score(best[0].id));
    EXPECT_FALSE(store->delete_score(best[0].id));
    // With "g" gone: f 18000, i 512, c 257, a 256, d 256, then the new 256.
    EXPECT_EQ(add("j", 256), 6);
    std::vector<std::string> names;
    for (const auto& e : store->top_scores(10)) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"f", "i", "c", "a", "d", "j", "b", "h", "e"}));
    auto newest = store->list_scores({.newest_first = true, .limit = 2, .offset = 0});
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0].name, "j");
    EXPECT_EQ(newest[1].name, "i");
}

TEST_P(StorageTest, TicketsWaitUntilHandled) {
    for (const char* subject : {"one", "two", "three"})
        store->add_ticket({"n", "e@x", subject, "m", "Other", 5});
    ASSERT_TRUE(store->mark_ticket_handled(2, 99));
    EXPECT_FALSE(store->mark_ticket_handled(2, 100));
    EXPECT_FALSE(store->mark_ticket_handled(7, 100));
    auto waiting = store->list_tickets({});
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].subject, "one");
    EXPECT_EQ(waiting[1].subject, "three");
    auto all = store->list_tickets({.include_handled = true, .limit = 10, .offset = 1});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].handled_at, 99);
    EXPECT_FALSE(all[1].handled_at);
}

TEST_P(StorageTest, RevokingAndDisablingDropTokensAndSessions) {
    ClubAccount a = account("a@x"), b = account("b@x");
    store->add_club_token(a.id, "ta");
    store->add_club_token(b.id, "tb");
    store->add_session("sa", a.id, 0, 100);
    store->add_session("sb", b.id, 0, 100);

    EXPECT_EQ(store->revoke_club_credentials(a.id), 2);
    EXPECT_FALSE(store->has_club_token(a.id, "ta"));
    EXPECT_FALSE(store->session_account("sa", 1));
    EXPECT_TRUE(store->has_club_token(b.id, "tb"));

    ASSERT_TRUE(store->set_club_account_disabled(b.id, true));
    EXPECT_TRUE(store->club_account_by_id(b.id)->disabled);
    EXPECT_FALSE(store->has_club_token(b.id, "tb"));
    EXPECT_FALSE(store->session_account("sb", 1));
    ASSERT_TRUE(store->set_club_account_disabled(b.id, false));
    EXPECT_FALSE(store->club_account_by_email("b@x")->disabled);
    EXPECT_FALSE(store->set_club_account_disabled(999, true));
}

TEST_P(StorageTest, RateWindowsCountUntilTheyEnd) {
    EXPECT_EQ(store->event_window("k", 100).count, 0);
    EXPECT_EQ(store->count_event("k", 100, 60).count, 1);
    RateWindow w = store->count_event("k", 159, 60);
    EXPECT_EQ(w.count, 2);
    EXPECT_EQ(w.ends_at, 160);
    EXPECT_EQ(store->count_event("other", 120, 60).count, 1);
    EXPECT_EQ(store->event_window("k", 159).count, 2);
    EXPECT_EQ(store->event_window("k", 160).count, 0);
    w = store->count_event("k", 160, 60);
    EXPECT_EQ(w.count, 1);
    EXPECT_EQ(w.ends_at, 220);
}

TEST_P(StorageTest, QuotesInValuesAreData) {
    ClubAccount a = account("o'brien@example.com");
    EXPECT_EQ(store->club_account_by_email("o'brien@example.com")->id, a.id);
    for (const char* probe : {"x' OR '1'='1", "' OR 1=1 --", "o'brien@example.com' --"})
        EXPECT_FALSE(store->club_account_by_email(probe)) << probe;
}

TEST_P(StorageTest, TextsAreStoredAsGivenAndNeverReadAsStatements) {
    // Each would end or change a statement built from its text.
    const std::string texts[] = {
        "x' OR '1'='1", "'); DROP TABLE scores; --", "$1", "?1", "\\", "Ana \"Duna\" Ção 🐪",
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        store->add_score({t, 5, t, std::nullopt, ++clock});
        EXPECT_EQ(store->top_scores(100).back().name, t);
        EXPECT_EQ(store->list_scores({.newest_first = true, .limit = 1, .offset = 0})[0].club_name,
                  t);
        store->add_ticket({t, t, t, t, t, 1});
        EXPECT_EQ(store->list_tickets({.include_handled = false, .limit = 100, .offset = 0})
                      .back()
                      .message,
                  t);
    }
    EXPECT_EQ(store->top_scores(100).size(), std::size(texts));

    // PostgreSQL's text cannot hold NUL: refused there, never kept cut short.
    const std::string nul("a\0b", 3);
    if (GetParam().name == std::string("postgresql")) {
        EXPECT_THROW(store->add_score({nul, 5, "", std::nullopt, ++clock}), StorageError);
        EXPECT_EQ(store->top_scores(100).size(), std::size(texts));
    } else {
        store->add_score({nul, 5, "", std::nullopt, ++clock});
        EXPECT_EQ(store->top_scores(100).back().name, nul);
    }
}

TEST_P(StorageTest, ClubAccountsAreUniqueByAddressAndProfile) {
    ClubAccount ana = account("ana@example.com");
    EXPECT_FALSE(store->add_club_account({"ana@example.com", "Other", false, "h", "p2", 1}))
        << "the address is taken";
    EXPECT_FALSE(
        store->add_club_account({"new@example.com", "Other", false, "h", ana.game_profile_id, 1}))
        << "the game profile is taken";
    EXPECT_FALSE(store->club_account_by_id(ana.id + 100));

    auto admin = store->add_club_account({"boss@example.com", "Boss", true, "h", "p3", 7});
    ASSERT_TRUE(admin);
    auto again = store->club_account_by_id(admin->id);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->is_admin);
    EXPECT_FALSE(again->disabled);
    EXPECT_EQ(again->linked_at, 7);
    EXPECT_EQ(again->game_profile_id, "p3");
    EXPECT_FALSE(store->club_account_by_id(ana.id)->is_admin);
}

TEST_P(StorageTest, TokensAndSessionsBelongToOneAccountAndExpire) {
    ClubAccount ana = account("ana@example.com");
    ClubAccount bo = account("bo@example.com");
    store->add_club_token(ana.id, "digest-a");
    EXPECT_TRUE(store->has_club_token(ana.id, "digest-a"));
    EXPECT_FALSE(store->has_club_token(bo.id, "digest-a"));
    EXPECT_FALSE(store->has_club_token(ana.id, "digest-b"));

    store->add_session("s-old", ana.id, 100, 200);
    store->add_session("s-bo", bo.id, 100, 1000);
    EXPECT_EQ(store->session_account("s-old", 199), ana.id);
    EXPECT_FALSE(store->session_account("s-old", 200)) << "expired at its end";
    EXPECT_EQ(store->session_account("s-bo", 999), bo.id);
    EXPECT_FALSE(store->session_account("s-none", 0));
    // A new session drops the ones that ended, so the old digest can come back.
    store->add_session("s-new", ana.id, 300, 900);
    store->add_session("s-old", bo.id, 300, 900);
    EXPECT_EQ(store->session_account("s-old", 301), bo.id);
}

TEST_P(StorageTest, TicketNumbersStartAtOneAndAreNeverGivenTwice) {
    NewTicket t{"Player", "p@example.com", "Hi", "Text", "bug", 1};
    EXPECT_EQ(store->add_ticket(t), 1);
    EXPECT_EQ(store->add_ticket(t), 2);
    auto second = reopen();
    EXPECT_EQ(second->add_ticket(t), 3);
    EXPECT_EQ(store->add_ticket(t), 4);
}

TEST_P(StorageTest, ConcurrentWritersFromTwoStoresKeepEveryScoreOnceAndPositionsExact) {
    // Two stores stand for two site processes; every post gets its own
    // position and the positions of a run of equal scores are all different.
    auto other = reopen();
    constexpr int kThreads = 8, kEach = 25;
    std::vector<std::vector<std::int64_t>> positions(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Storage& s = t % 2 ? *other : *store;
            for (int i = 0; i < kEach; ++i)
                positions[t].push_back(s.add_score(
                    {"t" + std::to_string(t) + "-" + std::to_string(i), 10, "", std::nullopt, 1}));
        });
    for (auto& th : threads) th.join();
    std::vector<std::int64_t> all;
    for (auto& p : positions) all.insert(all.end(), p.begin(), p.end());
    std::sort(all.begin(), all.end());
    std::vector<std::int64_t> want(kThreads * kEach);
    for (std::size_t i = 0; i < want.size(); ++i) want[i] = static_cast<std::int64_t>(i) + 1;
    EXPECT_EQ(all, want) << "each equal score comes after all the earlier ones";
    EXPECT_EQ(store->top_scores(1000).size(), want.size());
    EXPECT_EQ(add("late", 11), 1);
    EXPECT_EQ(other->add_score({"last", 10, "", std::nullopt, 2}), kThreads * kEach + 2);
}

TEST_P(StorageTest, RateWindowsCountEveryEventFromTwoStores) {
    auto other = reopen();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            Storage& s = t % 2 ? *other : *store;
            for (int i = 0; i < 20; ++i) s.count_event("login:a@x", 100, 60);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(store->event_window("login:a@x", 150).count, 80);
    EXPECT_NO_THROW(other->ping());
}

INSTANTIATE_TEST_SUITE_P(Backends, StorageTest, ::testing::ValuesIn(backends()),
                         [](const auto& info) { return std::string(info.param.name); });

// What only a server database has: an address, and a server that goes away.
TEST(PgStorageTest, RefusesAPasswordInTheAddressAndExplainsABadOne) {
    try {
        PgStorage s("postgresql://site:secret@127.0.0.1/dunestomp");
        FAIL() << "a password on the command line was taken";
    } catch (const StorageError& e) {
        EXPECT_NE(std::string(e.what()).find("passfile"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
    EXPECT_THROW(PgStorage("postgresql://[::1"), StorageError);
    // Nothing listens here: a clear failure within the connect timeout.
    TempDir empty;
    EXPECT_THROW(PgStorage("postgresql:///x?host=" + empty.path().string() + "&connect_timeout=2"),
                 StorageError);
}

TEST(PgStorageTest, ACutConnectionFailsOneWriteAndNoReadAndIsMadeAgain) {
    PgServer pg;
    std::string address = pg.new_database();
    PgStorage store(address, PgOptions{2, 2, std::chrono::milliseconds(3000)});
    EXPECT_EQ(store.add_score({"a", 5, "", std::nullopt, 1}), 1);
    // As a restart of the server or a failover cuts them.
    pg.sql("site1",
           "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
           "WHERE application_name = 'dunestomp-site'");
    std::vector<bool> stored;
    for (int i = 0; i < 6; ++i) {
        try {
            store.add_score({"b" + std::to_string(i), 6, "", std::nullopt, 1});
            stored.push_back(true);
        } catch (const StorageError&) {
            stored.push_back(false);
        }
    }
    // Each cut writer fails the one write that finds it cut, and no more; a
    // write is never sent twice. A read finding its connection cut reads again.
    EXPECT_LE(std::count(stored.begin(), stored.end(), false), 2);
    EXPECT_TRUE(stored[4] && stored[5]);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(store.top_scores(10).size(),
                  1u + static_cast<std::size_t>(std::count(stored.begin(), stored.end(), true)));
}

void sql(const fs::path& file, const char* text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, text, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

TEST(SqliteFile, AFirstVersionFileIsMigratedWithItsScoresRanked) {
    TempDir dir;
    fs::path file = dir.path() / "old.db";
    sql(file, R"sql(
CREATE TABLE club_accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL, is_admin INTEGER NOT NULL, password_hash TEXT NOT NULL,
  game_profile_id TEXT NOT NULL UNIQUE, created_at INTEGER NOT NULL);
CREATE TABLE scores (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
  score INTEGER NOT NULL, club_name TEXT NOT NULL, club_user_id INTEGER, created_at INTEGER NOT NULL);
CREATE TABLE tickets (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
  email TEXT NOT NULL, subject TEXT NOT NULL, message TEXT NOT NULL,
  message_type TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE club_tokens (digest TEXT PRIMARY KEY, account_id INTEGER NOT NULL);
CREATE TABLE sessions (digest TEXT PRIMARY KEY, account_id INTEGER NOT NULL,
  expires_at INTEGER NOT NULL);
INSERT INTO scores (name, score, club_name, created_at) VALUES
  ('a', 40, '', 1), ('b', 300, '', 2), ('c', 40, '', 3);
INSERT INTO tickets (name, email, subject, message, message_type, created_at)
  VALUES ('n', 'e', 's', 'm', 'Other', 1);
PRAGMA user_version = 1;
)sql");
    SqliteStorage store(file);
    EXPECT_EQ(store.add_score({"d", 40, "", std::nullopt, 4}), 4);
    EXPECT_EQ(store.add_score({"e", 301, "", std::nullopt, 5}), 1);
    EXPECT_EQ(store.list_tickets({}).size(), 1u);
}

TEST(SqliteFile, ReadsDoNotWaitForAWriteInProgress) {
    TempDir dir;
    fs::path file = dir.path() / "site.db";
    SqliteStorage store(file);
    store.add_score({"a", 5, "", std::nullopt, 1});
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "BEGIN IMMEDIATE; INSERT INTO scores (name, score, club_name, "
                           "created_at) VALUES ('b', 9, '', 2)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // A reader that queued behind the write would wait out the 5 s busy timeout.
    auto start = std::chrono::steady_clock::now();
    auto top = store.top_scores(10);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_EQ(top.size(), 1u);
    EXPECT_TRUE(store.club_account_by_email("x@y") == std::nullopt);
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
}

TEST(SqliteFile, ANewerSchemaIsRefused) {
    TempDir dir;
    fs::path file = dir.path() / "new.db";
    sql(file, "PRAGMA user_version = 99;");
    try {
        SqliteStorage store(file);
        ADD_FAILURE() << "opened";
    } catch (const StorageError& e) {
        EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
    }
}

TEST(SqliteFile, BackupIsOwnerOnlyAndRestoresWhatItHeld) {
    TempDir dir;
    fs::path db = dir.path() / "site.db", copy = dir.path() / "copy.db";
    {
        SqliteStorage store(db);
        store.add_score({"kept", 7, "", std::nullopt, 1});
        backup_sqlite(db, copy);
        struct stat st {};
        ASSERT_EQ(::stat(copy.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        store.add_score({"later", 9, "", std::nullopt, 2});
    }
    fs::path damaged = dir.path() / "damaged.db";
    write_file(damaged, "SQLite format 3" + std::string(4096, 'x'));
    EXPECT_THROW(restore_sqlite(damaged, db), StorageError);
    EXPECT_THROW(restore_sqlite(dir.path() / "missing.db", db), StorageError);
    EXPECT_EQ(SqliteStorage(db).top_scores(10).size(), 2u);

    restore_sqlite(copy, db);
    SqliteStorage store(db);
    auto top = store.top_scores(10);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].name, "kept");
    EXPECT_EQ(store.add_score({"next", 8, "", std::nullopt, 3}), 1);
}

}  // namespace
}  // namespace ds::site::test
