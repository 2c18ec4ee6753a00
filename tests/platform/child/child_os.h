#pragma once
// What the test child does differently on each system.
#include <filesystem>
#include <string>
#include <vector>

namespace child {

/// The program itself, given its arguments as UTF-8 (called by main).
int run(const std::vector<std::string>& args);
/// Standard input and output carry bytes unchanged.
void binary_stdio();
std::filesystem::path from_utf8(const std::string& text);
std::string utf8_path(const std::filesystem::path& path);
/// An environment variable's value as UTF-8; empty when it is not set.
std::string variable(const std::string& name);
/// Starts `argv` with our standard output as its own, without waiting.
bool start_sharing_output(const std::vector<std::string>& argv);

}  // namespace child
