#include "platform/durable_file.h"

#include <string>

#include "platform/windows/handle.h"
#include "platform/windows/text.h"

namespace ds::platform {

namespace {

Error os_error(const std::string& what, const std::filesystem::path& path) {
    return fail(win::last_error_text(what + " '" + win::path_text(path) + "'"));
}

bool write_all(HANDLE file, std::string_view contents) {
    while (!contents.empty()) {
        const DWORD chunk =
            contents.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(contents.size());
        DWORD written = 0;
        if (!WriteFile(file, contents.data(), chunk, &written, nullptr)) return false;
        contents.remove_prefix(written);
    }
    return true;
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    win::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return os_error("cannot open", path);
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        return fail("cannot read '" + win::path_text(path) + "': not a regular file");
    std::string bytes;
    char buf[8192];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buf, sizeof buf, &got, nullptr))
            return os_error("cannot read", path);
        if (got == 0) return bytes;
        bytes.append(buf, got);
    }
}

Status replace_file_durably(const std::filesystem::path& path, std::string_view contents) {
    // The spot is taken by something we may not write: replacing it by a
    // rename would throw away what writing in place could not touch.
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
        if (attrs & FILE_ATTRIBUTE_DIRECTORY)
            return fail("cannot write '" + win::path_text(path) + "': it is a folder");
        win::Handle probe(CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!probe.valid()) return os_error("cannot open", path);
    }
    // One fixed temporary name per file: a save cut short leaves at most one
    // stray file, which the next save overwrites.
    std::filesystem::path tmp = path;
    tmp += L".tmp";

    Status status;
    {
        win::Handle file(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) return os_error("cannot create", tmp);
        if (!write_all(file.get(), contents))
            status = os_error("cannot write", tmp);
        else if (!FlushFileBuffers(file.get()))
            status = os_error("cannot flush", tmp);
    }
    // Write-through: the rename itself is on disk when this returns.
    if (status &&
        !MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        status = os_error("cannot replace", path);
    if (!status) DeleteFileW(tmp.c_str());
    return status;
}

}  // namespace ds::platform
