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
        const DWORD chunk = contents.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(contents.size());
        DWORD written = 0;
        if (!WriteFile(file, contents.data(), chunk, &written, nullptr)) return false;
        contents.remove_prefix(written);
    }
    return true;
}

}  // namespace

Status replace_file_durably(const std::filesystem::path& path, std::string_view contents) {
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
    if (status && !MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        status = os_error("cannot replace", path);
    if (!status) DeleteFileW(tmp.c_str());
    return status;
}

}  // namespace ds::platform
