// Speech output: the screen reader (a stand-in library that logs what it is
// given) when its process runs, otherwise a recording system voice.
#include "shell/speech.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/fakes.h"

namespace ds {
namespace {

namespace fs = std::filesystem;
using platform::kSpeakAsync;
using platform::kSpeakPurge;

class SpeechTest : public ::testing::Test {
protected:
    SpeechTest() {
        setenv("DS_SPEECH_LOG", log_.string().c_str(), 1);
        env_.make_voice = voice_.factory();
        env_.list_processes = processes_.lister();
        env_.base_dir = cwd_.path() / "base";
        env_.library_name = "libnvdaControllerClient.so";
    }
    ~SpeechTest() override { unsetenv("DS_SPEECH_LOG"); }

    void place_library(const fs::path& folder) {
        fs::create_directories(folder);
        fs::copy_file(DS_FAKE_SCREEN_READER, folder / env_.library_name);
    }

    /// Texts that reached the screen reader, without their timestamps.
    std::vector<std::string> screen_reader_texts() const {
        std::vector<std::string> texts;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) texts.push_back(line.substr(line.find(' ') + 1));
        return texts;
    }

    test::TempCwd cwd_;
    fs::path log_ = cwd_.path() / "speech.log";
    test::VoiceRecorder voice_;
    test::FakeProcesses processes_;
    SpeechEnv env_;
};

TEST_F(SpeechTest, ScreenReaderIsChosenPerTextAsItsProcessComesAndGoes) {
    place_library(cwd_.path() / "_internal");
    Speech speech(env_);
    ASSERT_TRUE(speech.nvda_available());

    speech.speak("before");
    processes_.set({"bash", "NVDA.EXE"});
    speech.speak("during");
    speech.speak("olá — 😀");  // beyond the BMP: a surrogate pair in UTF-16
    processes_.set({"bash"});
    speech.speak("after");

    ASSERT_TRUE(voice_.wait_for_spoken(2));
    EXPECT_EQ(voice_.spoken(), (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(screen_reader_texts(), (std::vector<std::string>{"during", "olá — 😀"}));
}

TEST_F(SpeechTest, TextTheScreenReaderCannotTakeGoesToTheVoice) {
    place_library(cwd_.path());
    processes_.set({"nvda.exe"});
    Speech speech(env_);
    speech.speak("bad \xff byte");
    ASSERT_TRUE(voice_.wait_for_spoken(1));
    EXPECT_EQ(voice_.spoken(), (std::vector<std::string>{"bad \xff byte"}));
    EXPECT_TRUE(screen_reader_texts().empty());
}

// Where the library lies decides whether it is used; the first folder that
// has the file is the only one tried.
TEST_F(SpeechTest, LibrarySearchOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> real_in;
        std::string broken_in;
        bool available;
    };
    const std::vector<Case> cases = {
        {"working folder", {"."}, "", true},
        {"its _internal", {"_internal"}, "", true},
        {"base folder", {"base"}, "", true},
        {"nowhere, nor on the system's search path", {}, "", false},
        {"broken copy first ends the search", {"_internal", "base"}, ".", false},
        {"broken copy later is never reached", {"_internal"}, "base", true},
    };
    for (const auto& c : cases) {
        for (const char* folder : {".", "_internal", "base"}) fs::remove(cwd_.path() / folder / env_.library_name);
        for (const auto& folder : c.real_in) place_library(cwd_.path() / folder);
        if (!c.broken_in.empty()) {
            fs::create_directories(cwd_.path() / c.broken_in);
            std::ofstream(cwd_.path() / c.broken_in / env_.library_name) << "not a library";
        }
        Speech speech(env_);
        EXPECT_EQ(speech.nvda_available(), c.available) << c.name;
    }
}

// In none of the folders: the plain name goes through the system's search.
TEST_F(SpeechTest, LibraryFoundOnlyBySystemSearchLoadsByPlainName) {
    auto lib = load_dll(DS_SYSTEM_MATH_LIBRARY, env_.base_dir);
    ASSERT_TRUE(lib.ok()) << lib.error().message;
    EXPECT_NE(lib->symbol("cos"), nullptr);
}

TEST_F(SpeechTest, VoicePathPurgesThenSpeaksAsynchronously) {
    Speech speech(env_);
    EXPECT_FALSE(speech.nvda_available());
    speech.speak("hello");
    ASSERT_TRUE(voice_.wait_for_spoken(1));
    const auto calls = voice_.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].text, "");
    EXPECT_EQ(calls[0].flags, kSpeakPurge);
    EXPECT_EQ(calls[1].text, "hello");
    EXPECT_EQ(calls[1].flags, kSpeakAsync);
    EXPECT_EQ(calls[0].voice_id, calls[1].voice_id);
}

TEST_F(SpeechTest, TextsInARowReachTheVoiceInOrder) {
    Speech speech(env_);
    std::vector<std::string> texts;
    for (int i = 0; i < 50; ++i) texts.push_back("text " + std::to_string(i));
    for (const auto& t : texts) speech.speak(t);
    ASSERT_TRUE(voice_.wait_for_spoken(texts.size()));
    EXPECT_EQ(voice_.spoken(), texts);
}

TEST_F(SpeechTest, WorkerOutlivesItsSpeech) {
    { Speech(env_).speak("last words"); }
    ASSERT_TRUE(voice_.wait_for_spoken(1));
    EXPECT_EQ(voice_.spoken(), (std::vector<std::string>{"last words"}));
}

TEST_F(SpeechTest, FailedVoiceIsReplacedAndTheTextSpokenOnTheNewOne) {
    Speech speech(env_);
    ::testing::internal::CaptureStdout();
    voice_.fail_next(1);
    speech.speak("first");
    ASSERT_TRUE(voice_.wait_for_spoken(1));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Erro no SAPI: voice failed on purpose\n");
    EXPECT_EQ(voice_.voices_made(), 2);

    speech.speak("second");
    ASSERT_TRUE(voice_.wait_for_spoken(2));
    for (const auto& call : voice_.calls()) {
        if (call.text == "second") {
            EXPECT_EQ(call.voice_id, 1) << "later texts use the new voice";
        }
    }
}

TEST_F(SpeechTest, TextIsDroppedWhenTheNewVoiceFailsTooAndLaterTextsGoOn) {
    Speech speech(env_);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    voice_.fail_next(2);
    speech.speak("lost");
    speech.speak("heard");
    ASSERT_TRUE(voice_.wait_for_spoken(1));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Erro no SAPI: voice failed on purpose\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Erro no SAPI: voice failed on purpose\n");
    EXPECT_EQ(voice_.spoken(), (std::vector<std::string>{"heard"}));
}

}  // namespace
}  // namespace ds

namespace ds {
namespace {

// A voice that holds every text until the test opens its gate.
class GatedVoice final : public platform::SystemVoice {
public:
    explicit GatedVoice(std::shared_ptr<std::atomic<bool>> open) : open_(std::move(open)) {}
    Status speak(const std::string&, unsigned flags) override {
        if ((flags & platform::kSpeakAsync) != 0)
            while (!open_->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Status::success();
    }

private:
    std::shared_ptr<std::atomic<bool>> open_;
};

TEST(SpeechHandOver, WaitsForEveryTextToReachTheVoiceAndGivesUpAtItsLimit) {
    auto open = std::make_shared<std::atomic<bool>>(false);
    SpeechEnv env;
    env.make_voice = [open] { return std::make_unique<GatedVoice>(open); };
    env.list_processes = [] { return std::vector<std::string>{}; };
    env.library_name = "no-such-library.so";
    Speech speech(env);

    speech.speak("Thanks for playing!");
    EXPECT_FALSE(speech.wait_until_handed_over(0.05)) << "the voice still holds the text";
    open->store(true);
    EXPECT_TRUE(speech.wait_until_handed_over(2.0));
}

}  // namespace
}  // namespace ds
