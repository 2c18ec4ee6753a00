// The store's cases, each run against every backend the build has.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>

#include "site_fixture.h"

namespace ds::site::test {
namespace {

namespace fs = std::filesystem;

struct Backend {
    const char* name;
    std::function<std::unique_ptr<Storage>(const fs::path& dir)> open;
};

void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

// A backend of another kind adds itself here.
std::vector<Backend> backends() {
    return {{"sqlite",
             [](const fs::path& dir) { return std::make_unique<SqliteStorage>(dir / "site.db"); }}};
}

class StorageTest : public ::testing::TestWithParam<Backend> {
protected:
    std::int64_t add(const std::string& name, std::int64_t score) {
        return store->add_score({name, score, "", std::nullopt, ++clock});
    }
    ClubAccount account(const std::string& email) {
        return *store->add_club_account({email, "N", false, "hash", "p-" + email, 1});
    }

    TempDir dir;
    std::unique_ptr<Storage> store = GetParam().open(dir.path());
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

INSTANTIATE_TEST_SUITE_P(Backends, StorageTest, ::testing::ValuesIn(backends()),
                         [](const auto& info) { return std::string(info.param.name); });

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
