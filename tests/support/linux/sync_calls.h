#pragma once
// fsync and rename of the whole test program, interposed: the order of the
// calls shows whether new contents reach the disk before a rename puts them
// in place, and a hook before each call lets a test take the folder as a
// power cut at that moment would leave it (power_cut.h).
//
// Linking this library defines fsync and rename in the test program; the
// program's own definitions win over the C library's for every call made in
// it, those of the libraries it links included.
#include <functional>
#include <string>
#include <vector>

namespace ds::test::sync_calls {

/// Clears what was noted and notes every call from now on: "fsync NAME" and
/// "rename FROM TO", file names without their folders.
void start();
/// Stops noting; what was noted since start().
std::vector<std::string> stop();
/// Runs before each fsync and rename, in the calling thread (an empty hook: nothing).
void before_each(std::function<void()> hook);
/// Runs after each fsync that succeeded, with its descriptor (an empty hook: nothing).
void after_each_sync(std::function<void(int fd)> hook);

}  // namespace ds::test::sync_calls
