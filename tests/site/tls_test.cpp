// What travels outside the JSON requests: the certificate and the update files.
#include <gtest/gtest.h>

#include <random>

#include "site/certs.h"
#include "site_fixture.h"

namespace ds::site::test {
namespace {

TEST(SiteTls, TheCertificateVerifiesWithItsAuthorityOnly) {
    LocalSite site;
    const std::string url = site.url() + "/api/leaderboard.php";
    Answer trusted = Client(site.ca_file()).get(url);
    EXPECT_EQ(trusted.code, CURLE_OK) << curl_easy_strerror(trusted.code);
    EXPECT_EQ(trusted.status, 200);

    TempDir other;
    ASSERT_EQ(make_certs(other.path()), "");
    struct Case {
        const char* what;
        std::filesystem::path ca;
    };
    const Case refusals[] = {
        {"the system's trust store", {}},
        {"another local authority", other.path() / "ca.pem"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.what);
        Answer a = Client(c.ca).get(url);
        EXPECT_EQ(a.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(a.code);
    }
}

TEST(SiteTls, TheServerCertificateNamesLocalhost) {
    LocalSite site;
    // Reach 127.0.0.1 under the name localhost, so the name is what is checked.
    CURL* probe = curl_easy_init();
    ASSERT_NE(probe, nullptr);
    std::string resolve = "localhost:" + std::to_string(site.port()) + ":127.0.0.1";
    curl_slist* hosts = curl_slist_append(nullptr, resolve.c_str());
    std::string url =
        "https://localhost:" + std::to_string(site.port()) + "/dunestomp/api/leaderboard.php";
    curl_easy_setopt(probe, CURLOPT_URL, url.c_str());
    curl_easy_setopt(probe, CURLOPT_RESOLVE, hosts);
    curl_easy_setopt(probe, CURLOPT_CAINFO, site.ca_file().c_str());
    curl_easy_setopt(probe, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(
        probe, CURLOPT_WRITEFUNCTION,
        +[](char*, std::size_t size, std::size_t n, void*) { return size * n; });
    CURLcode code = curl_easy_perform(probe);
    long status = 0;
    curl_easy_getinfo(probe, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(probe);
    curl_slist_free_all(hosts);
    EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
    EXPECT_EQ(status, 200);
}

TEST(SiteUpdateFiles, ServesWhatThePublisherDropped) {
    LocalSite site;
    std::string package(300 * 1024, '\0');
    std::mt19937 gen(7);
    for (char& c : package) c = static_cast<char>(gen());
    const std::string signature =
        "untrusted comment: signature\nRWQAAAAAAAAAAA==\ntrusted comment: t\nAAAA==\n";
    write_file(site.update_dir() / "version.txt", "1.2.0\n");
    write_file(site.update_dir() / "update_package.zip", package);
    write_file(site.update_dir() / "update_package.zip.minisig", signature);
    write_file(site.update_dir() / "secret.txt", "not for the public");

    auto client = site.client();
    struct Case {
        const char* name;
        std::string body;
        const char* type;
    };
    const Case files[] = {
        {"version.txt", "1.2.0\n", "text/plain; charset=utf-8"},
        {"update_package.zip", package, "application/zip"},
        {"update_package.zip.minisig", signature, "application/octet-stream"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        Answer a = client->get(site.url() + "/update/" + f.name);
        ASSERT_EQ(a.code, CURLE_OK) << curl_easy_strerror(a.code);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.content_type, f.type);
        EXPECT_TRUE(a.body == f.body) << "body of " << a.body.size() << " bytes differs";
    }

    // A new release dropped in is served at once; other files never are.
    write_file(site.update_dir() / "version.txt", "1.3.0");
    EXPECT_EQ(client->get(site.url() + "/update/version.txt").body, "1.3.0");
    for (const char* name : {"secret.txt", "..%2Fsite.db", "%2E%2E/site.db"})
        EXPECT_EQ(client->get(site.url() + "/update/" + name).status, 404) << name;

    std::filesystem::remove(site.update_dir() / "update_package.zip");
    Answer gone = client->get(site.url() + "/update/update_package.zip");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.json()["success"], false);
}

}  // namespace
}  // namespace ds::site::test
