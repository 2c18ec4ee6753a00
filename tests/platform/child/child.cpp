// A small program that the child-process and process-list tests start, the
// same on every system, so the tests need no shell or system tool.
//   (no arguments)      writes "<working folder> 0" to the file that
//                       DS_CHILD_RECORD names (a program started bare, as
//                       the updater starts the game)
//   args ...            writes each argument followed by a zero byte
//   cat                 copies standard input to standard output
//   say OUT ERR CODE    writes OUT and ERR, ends with CODE
//   cwd                 writes the working folder
//   env NAME...         writes each variable's value (or "-") and a space
//   touch PATH          makes an empty file
//   sleep SECONDS
//   wait-while PATH     runs until the file PATH is gone (at most 60 s)
//   hold-output PATH    starts "wait-while PATH" with our own standard
//                       output, writes "started", ends at once
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child/child_os.h"

namespace {

bool wait_while(const std::filesystem::path& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::filesystem::exists(path) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
}

}  // namespace

int child::run(const std::vector<std::string>& args) {
    if (args.size() == 1 && !child::variable("DS_CHILD_RECORD").empty()) {
        const auto record = child::from_utf8(child::variable("DS_CHILD_RECORD"));
        auto partial = record;
        partial += ".tmp";
        std::ofstream(partial) << child::utf8_path(std::filesystem::current_path()) << " 0\n";
        std::filesystem::rename(partial, record);
        return 0;
    }
    if (args.size() < 2) return 2;
    const std::string& mode = args[1];
    child::binary_stdio();
    if (mode == "args") {
        for (std::size_t i = 2; i < args.size(); ++i) {
            std::fwrite(args[i].data(), 1, args[i].size(), stdout);
            std::fputc('\0', stdout);
        }
        return 0;
    }
    if (mode == "cat") {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) std::fwrite(buf, 1, n, stdout);
        return 0;
    }
    if (mode == "say" && args.size() == 5) {
        std::fputs(args[2].c_str(), stdout);
        std::fputs(args[3].c_str(), stderr);
        return std::atoi(args[4].c_str());
    }
    if (mode == "env") {
        for (std::size_t i = 2; i < args.size(); ++i) {
            const std::string value = child::variable(args[i]);
            std::fputs((value.empty() ? std::string("-") : value).c_str(), stdout);
            std::fputc(' ', stdout);
        }
        return 0;
    }
    if (mode == "cwd") {
        std::fputs(child::utf8_path(std::filesystem::current_path()).c_str(), stdout);
        return 0;
    }
    if (mode == "touch" && args.size() == 3) {
        std::ofstream(child::from_utf8(args[2]));
        return 0;
    }
    if (mode == "sleep" && args.size() == 3) {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(args[2].c_str())));
        return 0;
    }
    if (mode == "wait-while" && args.size() == 3)
        return wait_while(child::from_utf8(args[2])) ? 0 : 1;
    if (mode == "hold-output" && args.size() == 3) {
        if (!child::start_sharing_output({args[0], "wait-while", args[2]})) return 3;
        std::fputs("started", stdout);
        return 0;
    }
    return 2;
}
