// The store's cases, each run against the SQLite file and a PostgreSQL
// server of the test's own, so both backends keep the same meaning.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "pg_fixture.h"
#include "site/crypto.h"
#include "site/pg_storage.h"
#include "site/sqlite_storage.h"
#include "site_fixture.h"

namespace ds::site::test {
namespace {

enum class Backend { sqlite, postgresql };

void PrintTo(Backend b, std::ostream* os) {
    *os << (b == Backend::sqlite ? "sqlite" : "postgresql");
}

std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::sqlite ? "sqlite" : "postgresql";
}

class StorageTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::postgresql) {
            pg_ = std::make_unique<PgServer>();
            address_ = pg_->new_database();
        } else {
            address_ = (dir_.path() / "site.db").string();
        }
        store_ = open_storage(address_);
    }

    /// A second store on the same data, as a second site process opens it.
    std::unique_ptr<Storage> reopen() { return open_storage(address_); }

    NewScore score(const std::string& name, std::int64_t points) {
        return NewScore{name, points, "", std::nullopt, 1'700'000'000};
    }

    ClubAccount account(const std::string& email) {
        NewClubAccount a{email, "Ana", false, "hash-" + email, random_hex(8), 1'700'000'000};
        auto made = store_->add_club_account(a);
        if (!made) throw std::runtime_error("account exists: " + email);
        return *made;
    }

    TempDir dir_;
    std::unique_ptr<PgServer> pg_;
    std::string address_;
    std::unique_ptr<Storage> store_;
};

TEST_P(StorageTest, PositionsCountFromTheBestWithTiesEarlierFirst) {
    struct Case {
        const char* name;
        std::int64_t score;
        std::int64_t position;
    };
    const Case cases[] = {
        {"a", 50, 1}, {"b", 30, 2}, {"c", 50, 2}, {"d", 70, 1}, {"e", 0, 5},
        {"f", 30, 5}, {"g", 50, 4}, {"h", 0, 8},  {"i", 71, 1}, {"j", 30, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store_->add_score(score(c.name, c.score)), c.position);
    }
    std::vector<std::pair<std::string, std::int64_t>> got;
    for (const auto& e : store_->top_scores(7)) got.emplace_back(e.name, e.score);
    std::vector<std::pair<std::string, std::int64_t>> want = {
        {"i", 71}, {"d", 70}, {"a", 50}, {"c", 50}, {"g", 50}, {"b", 30}, {"f", 30}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(store_->top_scores(100).size(), std::size(cases));
    EXPECT_TRUE(store_->top_scores(0).empty());
}

TEST_P(StorageTest, TextsAreStoredAsGivenAndNeverReadAsStatements) {
    // Each would end or change a statement built from its text.
    const std::string texts[] = {
        "x' OR '1'='1", "'); DROP TABLE scores; --", "$1", "?1", "\\", "Ana \"Duna\" Ção 🐪",
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        NewScore s = score(t, 5);
        s.club_name = t;
        store_->add_score(s);
        EXPECT_EQ(store_->top_scores(100).back().name, t);
        NewTicket ticket{t, t, t, t, t, 1};
        EXPECT_GT(store_->add_ticket(ticket), 0);
    }
    EXPECT_EQ(store_->top_scores(100).size(), std::size(texts));
}

TEST_P(StorageTest, ClubAccountsAreFoundOnlyByTheirOwnAddress) {
    ClubAccount obrien = account("o'brien@example.com");
    ClubAccount ana = account("ana@example.com");
    EXPECT_NE(obrien.id, ana.id);
    EXPECT_FALSE(store_->add_club_account({"ana@example.com", "Other", false, "h", "p2", 1}))
        << "the address is taken";
    EXPECT_FALSE(
        store_->add_club_account({"new@example.com", "Other", false, "h", ana.game_profile_id, 1}))
        << "the game profile is taken";

    auto found = store_->club_account_by_email("o'brien@example.com");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, obrien.id);
    EXPECT_EQ(found->password_hash, "hash-o'brien@example.com");
    EXPECT_EQ(found->linked_at, 1'700'000'000);
    for (const char* forged : {"x' OR '1'='1", "' OR 1=1 --", "%", "ana@example.com' --"}) {
        SCOPED_TRACE(forged);
        EXPECT_FALSE(store_->club_account_by_email(forged));
    }
    EXPECT_FALSE(store_->club_account_by_id(ana.id + 100));

    NewClubAccount admin{"boss@example.com", "Boss", true, "h", "p3", 7};
    auto made = store_->add_club_account(admin);
    ASSERT_TRUE(made);
    auto again = store_->club_account_by_id(made->id);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->is_admin);
    EXPECT_FALSE(store_->club_account_by_id(ana.id)->is_admin);
}

TEST_P(StorageTest, TokensAndSessionsBelongToOneAccountAndExpire) {
    ClubAccount ana = account("ana@example.com");
    ClubAccount bo = account("bo@example.com");
    store_->add_club_token(ana.id, "digest-a");
    EXPECT_TRUE(store_->has_club_token(ana.id, "digest-a"));
    EXPECT_FALSE(store_->has_club_token(bo.id, "digest-a"));
    EXPECT_FALSE(store_->has_club_token(ana.id, "digest-b"));

    store_->add_session("s-old", ana.id, 100, 200);
    store_->add_session("s-bo", bo.id, 100, 1000);
    EXPECT_EQ(store_->session_account("s-old", 199), ana.id);
    EXPECT_FALSE(store_->session_account("s-old", 200)) << "expired at its end";
    EXPECT_EQ(store_->session_account("s-bo", 999), bo.id);
    EXPECT_FALSE(store_->session_account("s-none", 0));
    // A new session drops the ones that ended, so the old digest can come back.
    store_->add_session("s-new", ana.id, 300, 900);
    store_->add_session("s-old", bo.id, 300, 900);
    EXPECT_EQ(store_->session_account("s-old", 301), bo.id);
}

TEST_P(StorageTest, TicketNumbersStartAtOneAndAreNeverGivenTwice) {
    NewTicket t{"Player", "p@example.com", "Hi", "Text", "bug", 1};
    EXPECT_EQ(store_->add_ticket(t), 1);
    EXPECT_EQ(store_->add_ticket(t), 2);
    auto second = reopen();
    EXPECT_EQ(second->add_ticket(t), 3);
    EXPECT_EQ(store_->add_ticket(t), 4);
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
            Storage& s = t % 2 ? *other : *store_;
            for (int i = 0; i < kEach; ++i)
                positions[t].push_back(
                    s.add_score(score("t" + std::to_string(t) + "-" + std::to_string(i), 10)));
        });
    for (auto& th : threads) th.join();
    std::vector<std::int64_t> all;
    for (auto& p : positions) all.insert(all.end(), p.begin(), p.end());
    std::sort(all.begin(), all.end());
    std::vector<std::int64_t> want(kThreads * kEach);
    for (std::size_t i = 0; i < want.size(); ++i) want[i] = static_cast<std::int64_t>(i) + 1;
    EXPECT_EQ(all, want) << "each equal score comes after all the earlier ones";
    EXPECT_EQ(store_->top_scores(1000).size(), want.size());
    EXPECT_EQ(store_->add_score(score("late", 11)), 1);
    EXPECT_EQ(other->add_score(score("last", 10)), kThreads * kEach + 2);
}

INSTANTIATE_TEST_SUITE_P(Backends, StorageTest,
                         ::testing::Values(Backend::sqlite, Backend::postgresql), backend_name);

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

TEST(PgStorageTest, ACutConnectionFailsOneCallAndIsMadeAgain) {
    PgServer pg;
    std::string address = pg.new_database();
    PgStorage store(address, PgOptions{2, std::chrono::milliseconds(3000)});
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
    // Each cut connection fails the one call that finds it cut, and no more.
    EXPECT_LE(std::count(stored.begin(), stored.end(), false), 2);
    EXPECT_TRUE(stored[4] && stored[5]);
    EXPECT_EQ(store.top_scores(10).size(),
              1u + static_cast<std::size_t>(std::count(stored.begin(), stored.end(), true)));
}

}  // namespace
}  // namespace ds::site::test
