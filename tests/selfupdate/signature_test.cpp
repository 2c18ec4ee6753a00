#include "selfupdate/signature.h"

#include <gtest/gtest.h>

#include "selfupdate/minisign_fixture.h"
#include "support/fakes.h"

namespace fs = std::filesystem;

namespace ds {
namespace {

// Public: the table of cases below spoils the fixture's files from lambdas.
class SignatureTest : public ::testing::Test {
public:
    void SetUp() override {
        keys_ = test::make_minisign_keys(dir_.path(), "publisher");
        std::ofstream(package_, std::ios::binary) << std::string(100000, 'p') << "end";
    }
    Status verify() const {
        return verify_package(package_, test::read_all(signature_), keys_.key_line);
    }
    void write_signature(const std::string& text) const {
        std::ofstream(signature_, std::ios::binary) << text;
    }
    // Replaces the first occurrence of `from` in the signature file.
    void edit_signature(const std::string& from, const std::string& to) const {
        std::string text = test::read_all(signature_);
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos);
        write_signature(text.replace(at, from.size(), to));
    }

    test::TempCwd dir_;
    test::MinisignKeys keys_;
    fs::path package_ = dir_.path() / "update_package.zip";
    fs::path signature_ = dir_.path() / "update_package.zip.minisig";
};

TEST_F(SignatureTest, PackageSignedByThePublisherPasses) {
    test::minisign_sign(keys_, package_);
    const Status status = verify();
    EXPECT_TRUE(status) << status.error().message;
    // The key may be pasted with the line break of its file.
    EXPECT_TRUE(
        verify_package(package_, test::read_all(signature_), "  " + keys_.key_line + "\r\n"));
}

TEST_F(SignatureTest, EachRefusedSignatureSaysWhy) {
    struct Case {
        const char* what;
        std::function<void(SignatureTest&)> spoil;
        const char* reason;
    };
    const Case cases[] = {
        {"another key",
         [](SignatureTest& t) {
             auto other = test::make_minisign_keys(t.dir_.path(), "stranger");
             test::minisign_sign(other, t.package_);
         },
         "the package was signed with another key"},
        {"a tampered byte",
         [](SignatureTest& t) {
             test::minisign_sign(t.keys_, t.package_);
             std::fstream f(t.package_, std::ios::binary | std::ios::in | std::ios::out);
             f.seekp(5000);
             f.put('q');
         },
         "the package does not match its signature"},
        {"no signature", [](SignatureTest&) {}, "the signature is missing"},
        {"a truncated signature file",
         [](SignatureTest& t) {
             test::minisign_sign(t.keys_, t.package_);
             const std::string text = test::read_all(t.signature_);
             t.write_signature(text.substr(0, text.size() / 2));
         },
         "the signature file is incomplete"},
        {"a signature line cut short",
         [](SignatureTest& t) {
             test::minisign_sign(t.keys_, t.package_);
             std::string text = test::read_all(t.signature_);
             const auto line2 = text.find('\n') + 1;
             t.write_signature(text.erase(line2 + 20, 8));
         },
         "the signature file is damaged"},
        {"a comment alone",
         [](SignatureTest& t) { t.write_signature("untrusted comment: signature\n"); },
         "the signature file is incomplete"},
        {"a legacy signature",
         [](SignatureTest& t) { test::minisign_sign(t.keys_, t.package_, true); },
         "the signature is of the legacy kind that does not hash the file first"},
        {"an altered trusted comment",
         [](SignatureTest& t) {
             test::minisign_sign(t.keys_, t.package_);
             t.edit_signature("dunestomp update", "dunestomp UPDATE");
         },
         "the trusted comment does not match its signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(signature_);
        std::ofstream(package_, std::ios::binary) << std::string(100000, 'p') << "end";
        c.spoil(*this);
        const Status status = verify();
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message, c.reason);
    }
}

TEST_F(SignatureTest, MissingOrMalformedKeyRefusesEveryPackage) {
    test::minisign_sign(keys_, package_);
    struct Case {
        std::string key;
        const char* reason;
    };
    const Case cases[] = {
        {"", "no update public key is set"},
        {"  \n", "no update public key is set"},
        {keys_.key_line.substr(0, 40), "the update public key is not a minisign public key"},
        {"-----BEGIN PUBLIC KEY-----", "the update public key is not a minisign public key"},
        // The whole .pub file is not its key line.
        {test::read_all(keys_.public_file), "the update public key is not a minisign public key"},
    };
    for (const auto& c : cases) {
        const Status status = verify_package(package_, test::read_all(signature_), c.key);
        ASSERT_FALSE(status) << c.key;
        EXPECT_EQ(status.error().message, c.reason) << c.key;
    }
}

}  // namespace
}  // namespace ds
