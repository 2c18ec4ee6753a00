#include "support/linux/sync_calls.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <utility>

namespace ds::test {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_calls;
bool g_noting = false;
std::function<void()> g_before;
std::function<void(int)> g_after_sync;

void note(const std::function<std::string()>& call) {
    std::function<void()> before;
    {
        std::lock_guard lock(g_mutex);
        before = g_before;
        if (g_noting) g_calls.push_back(call());
    }
    if (before) before();
}

void synced(int fd) {
    std::function<void(int)> after;
    {
        std::lock_guard lock(g_mutex);
        after = g_after_sync;
    }
    if (after) after(fd);
}

std::string name_of(int fd) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? std::string("?") : target.filename().string();
}

}  // namespace

namespace sync_calls {

void start() {
    std::lock_guard lock(g_mutex);
    g_calls.clear();
    g_noting = true;
}

std::vector<std::string> stop() {
    std::lock_guard lock(g_mutex);
    g_noting = false;
    return std::exchange(g_calls, {});
}

void before_each(std::function<void()> hook) {
    std::lock_guard lock(g_mutex);
    g_before = std::move(hook);
}

void after_each_sync(std::function<void(int fd)> hook) {
    std::lock_guard lock(g_mutex);
    g_after_sync = std::move(hook);
}

}  // namespace sync_calls
}  // namespace ds::test

extern "C" int fsync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    ds::test::note([fd] { return "fsync " + ds::test::name_of(fd); });
    const int result = real(fd);
    if (result == 0) ds::test::synced(fd);
    return result;
}

extern "C" int rename(const char* from, const char* to) {
    static auto real =
        reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    ds::test::note([from, to] {
        return std::string("rename ") + std::filesystem::path(from).filename().string() + " " +
               std::filesystem::path(to).filename().string();
    });
    return real(from, to);
}
