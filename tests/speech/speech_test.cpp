// Speech output: the screen reader (a stand-in library that logs what it is
// given) when its process runs, otherwise a recording system voice.
#include "speech/speech.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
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
        processes_.serve(env_);
        env_.now = [this] { return now_; };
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
        for (std::string line; std::getline(in, line);)
            texts.push_back(line.substr(line.find(' ') + 1));
        return texts;
    }

    test::TempCwd cwd_;
    fs::path log_ = cwd_.path() / "speech.log";
    test::VoiceRecorder voice_;
    test::FakeProcesses processes_;
    double now_ = 100.0;
    SpeechEnv env_;
};

TEST_F(SpeechTest, ScreenReaderIsChosenPerTextAsItsProcessComesAndGoes) {
    place_library(cwd_.path() / "_internal");
    Speech speech(env_);
    ASSERT_TRUE(speech.nvda_available());

    speech.speak("before");
    processes_.set({"bash", "NVDA.EXE"});
    now_ += 0.4;
    speech.speak("not yet looked for");
    now_ += 0.1;
    speech.speak("during");
    speech.speak("olá — 😀");  // beyond the BMP: a surrogate pair in UTF-16
    processes_.set({"bash"});
    speech.speak("after");

    ASSERT_TRUE(speech.wait_until_handed_over(2.0));
    EXPECT_EQ(voice_.spoken(), (std::vector<std::string>{"before", "not yet looked for", "after"}))
        << "a screen reader that starts is used within half a second; one that ends, at once";
    EXPECT_EQ(screen_reader_texts(), (std::vector<std::string>{"during", "olá — 😀"}));
}

// The check costs one look at the process found last time; the whole list
// is read only while the screen reader is not running, at most every half
// second, and shared by every speech output of one environment.
TEST_F(SpeechTest, ProcessListIsReadOnlyWhenTheScreenReaderIsNotKnownToRun) {
    place_library(cwd_.path());
    Speech first(env_);
    Speech second(env_);
    for (int i = 0; i < 10; ++i) first.speak("no reader");
    EXPECT_EQ(processes_.scans(), 1);
    now_ += 0.5;
    second.speak("still none");
    EXPECT_EQ(processes_.scans(), 2);

    processes_.set({"nvda.exe"});
    now_ += 0.5;
    for (int i = 0; i < 100; ++i) (i % 2 ? first : second).speak("reader");
    EXPECT_EQ(processes_.scans(), 3) << "found once, then confirmed by one look per text";
    EXPECT_EQ(screen_reader_texts().size(), 100u);
}

// The screen reader runs when any process name contains its name, in any
// case; nothing else counts.
TEST_F(SpeechTest, ScreenReaderProcessNameRule) {
    place_library(cwd_.path());
    const std::pair<const char*, bool> cases[] = {
        {"nvda.exe", true},    {"NVDA.EXE", true},        {"Nvda.Exe", true},
        {"my-nvda.exe", true}, {"nvda.exe-helper", true}, {"nvda", false},
        {"nvda.ex", false},    {"nvdaexe", false},        {"nvda_exe", false},
    };
    for (const auto& [name, counts] : cases) {
        env_.screen_reader = new_screen_reader_watch();
        processes_.set({"bash", name});
        Speech speech(env_);
        EXPECT_EQ(speech.is_nvda_running(), counts) << name;
    }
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
        for (const char* folder : {".", "_internal", "base"})
            fs::remove(cwd_.path() / folder / env_.library_name);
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

// Neither a screen reader nor a voice: texts are taken and go nowhere,
// without an error line for each and without anything to wait for.
TEST_F(SpeechTest, WithNeitherBackendTextsGoNowhereQuietly) {
    env_.make_voice = nullptr;
    Speech speech(env_);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    speech.speak("unheard");
    speech.speak_with_sapi("unheard too");
    EXPECT_TRUE(speech.wait_until_handed_over(0.0));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(voice_.voices_made(), 0);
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

// A voice that holds every text until the test opens its gate, as a hung
// service does, and notes the thread of every call.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::vector<std::pair<std::string, unsigned>> calls;
    std::vector<std::thread::id> threads;
    void set_open() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
};

class GatedVoice final : public platform::SystemVoice {
public:
    explicit GatedVoice(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    Status speak(const std::string& text, unsigned flags) override {
        std::unique_lock lock(gate_->mutex);
        gate_->threads.push_back(std::this_thread::get_id());
        gate_->cv.notify_all();  // for a test that waits until the voice is in its call
        if ((flags & platform::kSpeakAsync) != 0) gate_->cv.wait(lock, [&] { return gate_->open; });
        gate_->calls.emplace_back(text, flags);
        return Status::success();
    }

private:
    std::shared_ptr<Gate> gate_;
};

class HungVoiceTest : public ::testing::Test {
protected:
    HungVoiceTest() {
        env_.make_voice = [gate = gate_] { return std::make_unique<GatedVoice>(gate); };
        env_.list_processes = [] { return std::vector<platform::ProcessName>{}; };
        env_.library_name = "no-such-library.so";
        env_.now = [this] { return now_; };
    }
    // Whatever the test left waiting may finish, so the gate outlives nothing.
    ~HungVoiceTest() override { gate_->set_open(); }

    std::vector<std::pair<std::string, unsigned>> calls() {
        std::lock_guard lock(gate_->mutex);
        return gate_->calls;
    }
    static double seconds_since(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    }

    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    double now_ = 10.0;
    SpeechEnv env_;
};

TEST_F(HungVoiceTest, WaitsForEveryTextToReachTheVoiceAndGivesUpAtItsLimit) {
    Speech speech(env_);
    speech.speak("Thanks for playing!");
    EXPECT_FALSE(speech.wait_until_handed_over(0.05)) << "the voice still holds the text";
    gate_->set_open();
    EXPECT_TRUE(speech.wait_until_handed_over(2.0));
}

// Callers only hand texts over: nothing they do waits for a voice that does
// not answer, not even dropping their speech output.
TEST_F(HungVoiceTest, CallersNeverWaitForAHungVoice) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        Speech speech(env_);
        for (int k = 0; k < 20; ++k) speech.speak("text " + std::to_string(k));
    }
    EXPECT_LT(seconds_since(start), 0.5);

    // The goodbye wait keeps its limit, counted from the start of the call
    // the voice is stuck in (made after `start`), and once the service has
    // not answered for that long already, it does not wait again.
    Speech goodbye(env_);
    goodbye.speak("Thanks for playing!");
    auto waited = std::chrono::steady_clock::now();
    EXPECT_FALSE(goodbye.wait_until_handed_over(0.3));
    EXPECT_GE(seconds_since(start), 0.29);
    EXPECT_LT(seconds_since(waited), 1.0);
    waited = std::chrono::steady_clock::now();
    EXPECT_FALSE(goodbye.wait_until_handed_over(0.3));
    EXPECT_LT(seconds_since(waited), 0.1) << "the service has been stuck for longer than the limit";
}

// Every voice call is made on one thread that is not the caller's, in the
// order the texts came; a text only purges what already reached its voice.
TEST_F(HungVoiceTest, OneVoiceThreadPurgesOnlyWhatReachedTheVoice) {
    Speech a(env_);
    Speech b(env_);
    a.speak("title");  // purges, then holds the voice thread at the gate
    a.speak("item");   // in the same moment: no purge of its own
    now_ += 0.5;
    b.speak("other");    // another output's first text purges its own voice
    a.speak("waiting");  // "item" has not reached the voice yet: no purge
    gate_->set_open();
    ASSERT_TRUE(a.wait_until_handed_over(2.0));
    ASSERT_TRUE(b.wait_until_handed_over(2.0));
    now_ += 0.5;
    a.speak("later");  // the voice has "waiting" now: it is cut off
    ASSERT_TRUE(a.wait_until_handed_over(2.0));

    using Call = std::pair<std::string, unsigned>;
    EXPECT_EQ(calls(), (std::vector<Call>{{"", kSpeakPurge},
                                          {"title", kSpeakAsync},
                                          {"item", kSpeakAsync},
                                          {"", kSpeakPurge},
                                          {"other", kSpeakAsync},
                                          {"waiting", kSpeakAsync},
                                          {"", kSpeakPurge},
                                          {"later", kSpeakAsync}}));
    std::lock_guard lock(gate_->mutex);
    for (const auto& id : gate_->threads) {
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_EQ(id, gate_->threads.front());
    }
}

// A text given less than 10 ms after the one the voice is in the middle of
// belongs to the same moment and waits its turn; 10 ms or more later, or on
// a clock that went back, it cuts the first one off.
TEST_F(HungVoiceTest, SameMomentRuleWhileTheVoiceIsInTheFirstCall) {
    const std::pair<double, bool> cases[] = {
        {0.009, false}, {0.0099, false}, {0.010, true}, {0.5, true}, {-0.001, true}};
    for (const auto& [gap, cuts] : cases) {
        auto gate = std::make_shared<Gate>();
        double now = 0.0;
        SpeechEnv env = env_;
        env.voice_thread = new_voice_thread();
        env.make_voice = [gate] { return std::make_unique<GatedVoice>(gate); };
        env.now = [&now] { return now; };
        {
            Speech speech(env);
            speech.speak("first");
            {
                // The voice thread holds "first" inside the voice's call.
                std::unique_lock lock(gate->mutex);
                ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(2),
                                              [&] { return gate->threads.size() == 2; }));
            }
            now = gap;
            speech.speak("second");
            gate->set_open();
            ASSERT_TRUE(speech.wait_until_handed_over(2.0));
        }
        std::lock_guard lock(gate->mutex);
        using Call = std::pair<std::string, unsigned>;
        std::vector<Call> expected{{"", kSpeakPurge}, {"first", kSpeakAsync}};
        if (cuts) expected.emplace_back("", kSpeakPurge);
        expected.emplace_back("second", kSpeakAsync);
        EXPECT_EQ(gate->calls, expected) << "second text " << gap << " s after the first";
    }
}

// Texts beyond what a hung voice can ever take are given up, oldest first,
// so its queue stays bounded; the newest are spoken once it answers again.
TEST_F(HungVoiceTest, QueueForAHungVoiceStaysBounded) {
    Speech speech(env_);
    for (int i = 0; i < 1000; ++i) speech.speak("text " + std::to_string(i));
    gate_->set_open();
    ASSERT_TRUE(speech.wait_until_handed_over(5.0));
    std::vector<std::string> spoken;
    for (const auto& [text, flags] : calls())
        if (flags == kSpeakAsync) spoken.push_back(text);
    ASSERT_FALSE(spoken.empty());
    EXPECT_LE(spoken.size(), 102u);
    EXPECT_EQ(spoken.back(), "text 999");
    EXPECT_TRUE(std::is_sorted(spoken.begin() + 1, spoken.end(), [](const auto& x, const auto& y) {
        return std::stoi(x.substr(5)) < std::stoi(y.substr(5));
    }));
}

}  // namespace
}  // namespace ds
