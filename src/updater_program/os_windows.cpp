// Paths are handed to the wide (UTF-16) calls as std::filesystem keeps them
// natively on Windows.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "updater_program/os.h"

namespace upd::os {
namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

Removal remove_file(const std::filesystem::path& path) {
    if (DeleteFileW(path.c_str())) return Removal::removed;
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return Removal::removed;
        // A program that still runs from the file gives access denied.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return Removal::refused;
        default:
            return Removal::failed;
    }
}

bool start_program(const std::filesystem::path& program, const std::filesystem::path& dir) {
    const std::wstring app = std::filesystem::absolute(program).wstring();
    // CreateProcessW may write into the command line, so it gets its own copy.
    std::wstring command_line = L"\"" + app + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(app.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        dir.c_str(), &startup, &info))
        return false;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

bool rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// MOVEFILE_WRITE_THROUGH already waits for each rename to reach the disk.
void sync_folder(const std::filesystem::path&) {}

std::optional<FolderLock> FolderLock::take(const std::filesystem::path& path, bool& busy) {
    // Shared with nobody, and gone when the handle closes, however the
    // updater ends; the game it starts inherits no handle.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Held open, or (access denied) its deletion pending as its owner lets go.
        const DWORD error = GetLastError();
        busy = error == ERROR_SHARING_VIOLATION || (error == ERROR_ACCESS_DENIED && held(path));
        return std::nullopt;
    }
    busy = false;
    return FolderLock(reinterpret_cast<std::intptr_t>(h), path);
}

bool FolderLock::held(const std::filesystem::path& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    // A sharing violation while it is held; access denied while its deletion is pending.
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

void FolderLock::release() noexcept {
    if (handle_ != kNone) CloseHandle(as_handle(std::exchange(handle_, kNone)));
}

std::optional<ReplacingFile> ReplacingFile::open(const std::filesystem::path& target,
                                                 std::optional<std::uint32_t> /*unix_mode*/) {
    auto temp = temp_for(target);
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    return ReplacingFile(reinterpret_cast<std::intptr_t>(h), target, std::move(temp));
}

ReplacingFile::~ReplacingFile() {
    close();
    if (!temp_.empty()) DeleteFileW(temp_.c_str());
}

void ReplacingFile::close() {
    if (handle_ != kClosed) CloseHandle(as_handle(std::exchange(handle_, kClosed)));
}

bool ReplacingFile::write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(as_handle(handle_), p, chunk, &written, nullptr) || written == 0)
            return false;
        p += written;
        size -= written;
    }
    return true;
}

bool ReplacingFile::commit() {
    if (handle_ == kClosed) return false;
    const bool flushed = FlushFileBuffers(as_handle(handle_)) != 0;
    const bool closed = CloseHandle(as_handle(std::exchange(handle_, kClosed))) != 0;
    if (!flushed || !closed ||
        !MoveFileExW(temp_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return false;
    temp_.clear();
    return true;
}

bool ReplacingFile::finish() {
    if (handle_ == kClosed) return false;
    const bool flushed = FlushFileBuffers(as_handle(handle_)) != 0;
    const bool closed = CloseHandle(as_handle(std::exchange(handle_, kClosed))) != 0;
    if (!flushed || !closed) return false;
    temp_.clear();
    return true;
}

}  // namespace upd::os
