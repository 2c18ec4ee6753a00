// The operator's side of the real program: moderation, backup and restore,
// the request log, and SIGHUP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <regex>
#include <sstream>

#include "pg_fixture.h"
#include "site/certs.h"
#include "site_fixture.h"

namespace ds::site::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kProgram = DS_SITE_PROGRAM;

int run(std::vector<std::string> argv, std::string* output = nullptr) {
    if (argv[0] != kProgram && argv[0] != "setpriv") argv.insert(argv.begin(), kProgram);
    Child child(argv);
    child.close_stdin();
    std::string out = child.read_all(20000);
    if (output) *output = out;
    return child.wait(20000).value_or(-999);
}

std::vector<json> json_lines(const std::string& text) {
    std::vector<json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(json::parse(line, nullptr, false));
    return out;
}

TEST(SiteOperations, ModerationCommandsChangeTheStore) {
    TempDir dir;
    const std::string db = (dir.path() / "site.db").string();
    std::int64_t account_id = 0;
    {
        SqliteStorage store(db);
        store.add_score({"first", 50, "", std::nullopt, 1});
        store.add_score({"\x1b[2Jwiper\xc2\x9b", 70, "", std::nullopt, 2});
        store.add_ticket({"Ana", "ana@x", "Sound", "It is\nquiet", "Bug", 3});
        account_id = store.add_club_account({"o'brien@x.org", "O", false, "h", "p", 4})->id;
        store.add_club_token(account_id, "t1");
        store.add_session("s1", account_id, 0, 1LL << 40);
    }
    std::string out;
    ASSERT_EQ(run({"scores", "--db", db}, &out), 0);
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "a terminal escape reached the output";
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);
    auto scores = json_lines(out);
    ASSERT_EQ(scores.size(), 2u);
    EXPECT_EQ(scores[0]["name"], "\x1b[2Jwiper\xc2\x9b");
    EXPECT_EQ(scores[1]["name"], "first");

    struct Step {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const std::string wiper = std::to_string(scores[0]["id"].get<std::int64_t>());
    const Step steps[] = {
        {{"delete-score", "--id", wiper}, 0, "deleted score"},
        {{"delete-score", "--id", wiper}, 1, ""},
        {{"delete-score", "--id", "x"}, 2, ""},
        {{"ticket-handled", "--id", "1"}, 0, "ticket 1 handled"},
        {{"ticket-handled", "--id", "1"}, 1, ""},
        {{"revoke-club-account", "--email", "O'Brien@x.org"}, 0, "revoked 2 token(s)"},
        {{"disable-club-account", "--email", "o'brien@x.org"}, 0, "disabled"},
        {{"disable-club-account", "--email", "nobody@x.org"}, 1, ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.args[0] + " " + s.args.back());
        std::vector<std::string> argv = {s.args[0], "--db", db};
        argv.insert(argv.end(), s.args.begin() + 1, s.args.end());
        EXPECT_EQ(run(argv, &out), s.status);
        EXPECT_NE(out.find(s.says), std::string::npos) << out;
    }
    ASSERT_EQ(run({"scores", "--db", db}, &out), 0);
    EXPECT_EQ(json_lines(out).size(), 1u);
    ASSERT_EQ(run({"tickets", "--db", db}, &out), 0);
    EXPECT_TRUE(out.empty()) << out;
    ASSERT_EQ(run({"tickets", "--db", db, "--all"}, &out), 0);
    auto tickets = json_lines(out);
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0]["message"], "It is\nquiet");
    EXPECT_TRUE(tickets[0]["handled_at"].is_number());

    SqliteStorage store(db);
    EXPECT_TRUE(store.club_account_by_id(account_id)->disabled);
    EXPECT_FALSE(store.has_club_token(account_id, "t1"));
    ASSERT_EQ(run({"enable-club-account", "--db", db, "--email", "o'brien@x.org"}), 0);
    EXPECT_FALSE(store.club_account_by_id(account_id)->disabled);
}

TEST(SiteOperations, BackupAndRestoreCommands) {
    TempDir dir;
    const std::string db = (dir.path() / "site.db").string();
    const std::string copy = (dir.path() / "copy.db").string();
    SqliteStorage(db).add_score({"kept", 10, "", std::nullopt, 1});
    ASSERT_EQ(run({"backup", "--db", db, "--to", copy}), 0);
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    SqliteStorage(db).add_score({"lost", 20, "", std::nullopt, 2});

    write_file(dir.path() / "junk.db", "not a database at all");
    EXPECT_EQ(run({"restore", "--db", db, "--from", (dir.path() / "junk.db").string()}), 1);
    EXPECT_EQ(SqliteStorage(db).top_scores(10).size(), 2u);
    EXPECT_EQ(run({"backup", "--db", "postgresql://localhost/site", "--to", copy}), 1);

    ASSERT_EQ(run({"restore", "--db", db, "--from", copy}), 0);
    auto top = SqliteStorage(db).top_scores(10);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].name, "kept");
}

TEST(SiteOperations, AReadOnlyDatabaseFailsAndLeavesNothingThatBreaksTheNextStart) {
    TempDir dir;
    give_to_unprivileged(dir.path());
    const fs::path db = dir.path() / "site.db";
    { SqliteStorage(db).add_score({"kept", 3, "", std::nullopt, 1}); }
    give_to_unprivileged(db);
    fs::permissions(db, fs::perms::owner_read);
    // As its own unprivileged user, as the site runs (root may write anything).
    EXPECT_EQ(run(as_unprivileged({kProgram, "scores", "--db", db.string()})), 1);
    for (const char* side : {"-shm", "-wal", "-journal"})
        EXPECT_FALSE(fs::exists(db.string() + side)) << side;
    fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write);
    std::string out;
    EXPECT_EQ(run(as_unprivileged({kProgram, "scores", "--db", db.string()}), &out), 0);
    EXPECT_NE(out.find("kept"), std::string::npos) << out;
}

TEST(SiteOperations, SighupReloadsTheCertificateAndReopensTheLog) {
    TempDir dir;
    const fs::path certs = dir.path() / "certs", fresh = dir.path() / "fresh";
    ASSERT_EQ(make_certs(certs), "");
    ASSERT_EQ(make_certs(fresh), "");
    fs::create_directories(dir.path() / "update");
    const fs::path log = dir.path() / "site.log";
    Child site({kProgram, "serve", "--db", (dir.path() / "site.db").string(), "--cert",
                (certs / "server.pem").string(), "--key", (certs / "server-key.pem").string(),
                "--update-dir", (dir.path() / "update").string(), "--port", "0", "--log",
                log.string()});
    auto line = site.read_line(20000);
    ASSERT_TRUE(line && line->rfind("listening on ", 0) == 0);
    const std::string url = line->substr(13);

    Client old_ca(certs / "ca.pem");
    // A path that would forge a line and drive the terminal, were it written as sent.
    EXPECT_EQ(old_ca.get(url + "/api/x%0aforged%1b[31m.php").status, 404);
    std::string logged = read_file(log);
    EXPECT_EQ(logged.find("\nforged"), std::string::npos) << logged;
    EXPECT_EQ(logged.find('\x1b'), std::string::npos) << logged;
    EXPECT_TRUE(std::regex_search(
        logged, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z 127\.0\.0\.1 GET )"
                           R"(/dunestomp/api/x%0Aforged%1B\[31m\.php 404\n)")))
        << logged;
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A request that is not HTTP is logged with its client too.
    {
        const int port = std::stoi(url.substr(url.rfind(':') + 1));
        RawClient raw(port);
        raw.send("NOT\x01HTTP\r\n\r\n");
        EXPECT_EQ(status_of(raw.read_answer(5000)), 400);
    }
    EXPECT_TRUE(std::regex_search(read_file(log), std::regex(R"(Z 127\.0\.0\.1 .* 400\n)")))
        << read_file(log);

    // A renewed certificate and a rotated log.
    fs::copy_file(fresh / "server.pem", certs / "server.pem", fs::copy_options::overwrite_existing);
    fs::copy_file(fresh / "server-key.pem", certs / "server-key.pem",
                  fs::copy_options::overwrite_existing);
    fs::rename(log, dir.path() / "site.log.1");
    ::kill(site.pid(), SIGHUP);
    bool reloaded = false;
    for (int i = 0; i < 200 && !reloaded; ++i) {
        reloaded = read_file(log).find("reloaded the certificate and key") != std::string::npos;
        if (!reloaded) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(reloaded);
    Client new_ca(fresh / "ca.pem");
    EXPECT_EQ(new_ca.get(url + "/api/leaderboard.php").status, 200);
    EXPECT_NE(Client(certs / "ca.pem").get(url + "/api/leaderboard.php").code, CURLE_OK);
    EXPECT_NE(read_file(log).find(" GET /dunestomp/api/leaderboard.php 200"), std::string::npos);

    ::kill(site.pid(), SIGTERM);
    EXPECT_EQ(site.wait(10000), 0);
}

}  // namespace
}  // namespace ds::site::test
