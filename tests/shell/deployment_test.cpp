// Deployment settings: the build's values, overridden by deployment.json.
#include <fstream>

#include <gtest/gtest.h>

#include "shell/deployment.h"
#include "support/fakes.h"

namespace ds {
namespace {

TEST(Deployment, BuildValuesAreComplete) {
    const auto d = Deployment::from_build();
    EXPECT_EQ(d.settings_key.size(), 44u);
    EXPECT_EQ(d.settings_key, test::test_settings_key());
    EXPECT_FALSE(d.site_url.empty());
    EXPECT_EQ(d.api_url(), d.site_url + "/api");
}

TEST(Deployment, InstallationFileOverridesWhatItNamesAndBadFilesAreIgnored) {
    test::TempCwd cwd;
    const auto build = Deployment::from_build();
    EXPECT_EQ(Deployment::load(cwd.path()).site_url, build.site_url) << "no file";

    std::ofstream(cwd.path() / kDeploymentFile)
        << R"({"site_url": "https://games.test/dunestomp"})";
    auto d = Deployment::load(cwd.path());
    EXPECT_EQ(d.site_url, "https://games.test/dunestomp");
    EXPECT_EQ(d.settings_key, build.settings_key);

    std::ofstream(cwd.path() / kDeploymentFile) << R"({"site_ca_file": "certs/ca.pem"})";
    EXPECT_EQ(Deployment::load(cwd.path()).site_ca_file, (cwd.path() / "certs/ca.pem").string())
        << "a relative authority file lies in the program folder";
    // Absolute on this system ("/..." on Linux, "C:/..." on Windows).
    const std::string absolute = cwd.path().root_path().generic_string() + "etc/site/ca.pem";
    std::ofstream(cwd.path() / kDeploymentFile) << R"({"site_ca_file": ")" + absolute + R"("})";
    EXPECT_EQ(Deployment::load(cwd.path()).site_ca_file, absolute);

    std::ofstream(cwd.path() / kDeploymentFile) << "not json";
    testing::internal::CaptureStdout();
    d = Deployment::load(cwd.path());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("deployment.json"), std::string::npos);
    EXPECT_EQ(d.site_url, build.site_url);
}

}  // namespace
}  // namespace ds
