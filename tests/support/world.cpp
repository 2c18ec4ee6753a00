#include "support/world.h"

namespace ds::test {

namespace {
Deployment test_deployment() {
    Deployment d;
    d.site_url = "https://127.0.0.1:1/dunestomp";
    d.settings_key = test_settings_key();
    return d;
}
}  // namespace

World::World(Input& input, FakeClock& clock, std::uint64_t seed)
    : random_(seed), rt_{test_deployment(), clock, random_, input, SpeechEnv{}, nullptr} {
    rt_.speech.make_voice = voice_.factory();
    processes_.serve(rt_.speech);
    rt_.speech.base_dir = std::filesystem::current_path() / "no-base-dir";
    rt_.speech.library_name = "no-screen-reader-library.so";
    auto urls = urls_;
    rt_.open_url = [urls](const std::string& url) { urls->push_back(url); };
}

}  // namespace ds::test
