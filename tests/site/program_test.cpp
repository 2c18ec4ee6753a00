// The real dunestomp-site program and the script that starts it for a game.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>

#include "site_fixture.h"

namespace ds::site::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kProgram = DS_SITE_PROGRAM;

int run(const std::vector<std::string>& argv, const std::string& input = "",
        std::string* output = nullptr) {
    Child child(argv);
    child.write_stdin(input);
    child.close_stdin();
    std::string out = child.read_all(20000);
    if (output) *output = out;
    return child.wait(20000).value_or(-999);
}

// Whether a process that is not our child has ended (a zombie counts).
bool ended(pid_t pid, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        auto close_paren = stat.rfind(')');
        if (stat.empty() || (close_paren != std::string::npos && stat[close_paren + 2] == 'Z'))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(SiteProgram, MakesCertsAddsAccountsAndServesUntilSigterm) {
    TempDir dir;
    const fs::path certs = dir.path() / "certs";
    const std::string db = (dir.path() / "site.db").string();
    ASSERT_EQ(run({kProgram, "make-certs", certs.string()}), 0);
    struct stat key {};
    ASSERT_EQ(::stat((certs / "server-key.pem").c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);

    std::string out;
    ASSERT_EQ(run({kProgram, "add-club-account", "--db", db, "--email", "Ana@Example.org", "--name",
                   "Ana Camelo", "--admin"},
                  "club password\n", &out),
              0);
    EXPECT_NE(out.find("club account 1 for ana@example.org"), std::string::npos) << out;
    struct stat db_file {};
    ASSERT_EQ(::stat(db.c_str(), &db_file), 0);
    EXPECT_EQ(db_file.st_mode & 0777, 0600u);

    struct Refusal {
        const char* what;
        std::vector<std::string> args;
        std::string password;
        int status;
    };
    const Refusal refusals[] = {
        {"the same address again",
         {"--email", "ana@example.org", "--name", "X"},
         "other pass\n",
         1},
        {"a short password", {"--email", "b@example.org", "--name", "B"}, "short\n", 2},
        {"no password", {"--email", "b@example.org", "--name", "B"}, "", 2},
        {"no name", {"--email", "b@example.org"}, "long enough\n", 2},
        {"no address", {"--email", "nobody", "--name", "B"}, "long enough\n", 2},
        {"a password on the command line",
         {"--email", "b@example.org", "--name", "B", "--password", "x"},
         "long enough\n",
         2},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> argv = {kProgram, "add-club-account", "--db", db};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        EXPECT_EQ(run(argv, r.password), r.status);
    }

    fs::create_directories(dir.path() / "update");
    Child site({kProgram, "serve", "--db", db, "--cert", (certs / "server.pem").string(), "--key",
                (certs / "server-key.pem").string(), "--update-dir",
                (dir.path() / "update").string(), "--port", "0"});
    auto line = site.read_line(20000);
    ASSERT_TRUE(line);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        *line, m, std::regex(R"(listening on (https://127\.0\.0\.1:\d+/dunestomp))")))
        << *line;
    const std::string url = m[1];

    // The real curl command, the body on its standard input as the game's
    // fallback sends it.
    std::string answer;
    EXPECT_EQ(run({"curl", "-s", "--cacert", (certs / "ca.pem").string(), "-X", "POST",
                   url + "/auth/api_login.php", "-H", "Content-Type: application/json",
                   "--data-binary", "@-"},
                  R"({"email": "ana@example.org", "senha": "club password"})", &answer),
              0);
    json login = json::parse(answer, nullptr, false);
    EXPECT_EQ(login["status"], "sucesso") << answer;
    EXPECT_EQ(login["club_name"], "Ana Camelo");
    EXPECT_EQ(login["club_is_admin"], true);

    ::kill(site.pid(), SIGTERM);
    EXPECT_EQ(site.wait(10000), 0);
}

TEST(SiteProgram, RefusesToServeWithoutItsFiles) {
    TempDir dir;
    const std::string db = (dir.path() / "site.db").string();
    ASSERT_EQ(run({kProgram, "make-certs", dir.path().string()}), 0);
    const std::string cert = (dir.path() / "server.pem").string();
    const std::string key = (dir.path() / "server-key.pem").string();
    const std::string update = dir.path().string();
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"a missing certificate", {"--cert", cert + ".none", "--key", key, "--update-dir", update}},
        {"the CA's certificate for the key",
         {"--cert", (dir.path() / "ca.pem").string(), "--key", key, "--update-dir", update}},
        {"a missing update folder",
         {"--cert", cert, "--key", key, "--update-dir", update + "/none"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {kProgram, "serve", "--db", db, "--port", "0"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(run(argv), 1);
    }
}

TEST(StartLocalSite, StartsTheSiteAndWritesDeploymentKeepingOtherMembers) {
    TempDir dir;
    const fs::path program = dir.path() / "game";
    const fs::path state = dir.path() / "site-state";
    fs::create_directories(program);
    write_file(program / "deployment.json",
               R"({"settings_key": "kept", "site_url": "https://old.example/dunestomp"})");

    std::string first_ca;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Child script({"bash", DS_START_LOCAL_SITE, program.string(), state.string()},
                     {"DUNESTOMP_SITE=" + kProgram});
        std::string out = script.read_all(30000);
        ASSERT_EQ(script.wait(30000), 0) << out;
        pid_t pid = std::stoi(out);
        ASSERT_GT(pid, 0);

        json deployment = json::parse(read_file(program / "deployment.json"), nullptr, false);
        EXPECT_EQ(deployment["settings_key"], "kept");
        const std::string url = deployment["site_url"];
        EXPECT_TRUE(std::regex_match(url, std::regex(R"(https://127\.0\.0\.1:\d+/dunestomp)")))
            << url;
        const fs::path ca = deployment["site_ca_file"].get<std::string>();
        EXPECT_TRUE(ca.is_absolute());
        EXPECT_EQ(ca, fs::canonical(state) / "certs" / "ca.pem");

        Answer a = Client(ca).get(url + "/api/leaderboard.php");
        EXPECT_EQ(a.code, CURLE_OK) << curl_easy_strerror(a.code);
        EXPECT_EQ(a.status, 200);

        // The certificates are made once.
        if (round == 0)
            first_ca = read_file(ca);
        else
            EXPECT_EQ(read_file(ca), first_ca);

        ::kill(pid, SIGTERM);
        EXPECT_TRUE(ended(pid, 10000));
    }
}

}  // namespace
}  // namespace ds::site::test
