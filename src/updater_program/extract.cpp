#include "updater_program/extract.h"

#include <zip.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "updater_program/entry_path.h"
#include "updater_program/os.h"

namespace upd {
namespace {

struct DiscardArchive {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct CloseEntry {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Archive = std::unique_ptr<zip_t, DiscardArchive>;
using Entry = std::unique_ptr<zip_file_t, CloseEntry>;

// The permission bits of an entry made on a Unix system.
std::optional<std::uint32_t> unix_mode(zip_t* zip, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) != 0 ||
        opsys != ZIP_OPSYS_UNIX)
        return std::nullopt;
    const std::uint32_t mode = (attributes >> 16) & 0777;
    if (mode == 0) return std::nullopt;
    return mode;
}

bool extract_file(zip_t* zip, zip_uint64_t index, const std::filesystem::path& target) {
    Entry entry(zip_fopen_index(zip, index, 0));
    if (!entry) return false;
    auto out = os::ReplacingFile::open(target, unix_mode(zip, index));
    if (!out) return false;
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        // The checksum is compared when the last byte is read: a damaged
        // entry fails here, before it is renamed into place.
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (n == 0) break;
        if (!out->write(buffer.data(), static_cast<std::size_t>(n))) return false;
    }
    return out->commit();
}

}  // namespace

bool extract_archive(const std::filesystem::path& archive, const std::filesystem::path& dir) {
    // libzip takes UTF-8 file names on every system.
    const std::u8string name = archive.u8string();
    int error = 0;
    Archive zip(
        zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!zip) return false;

    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0) return false;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        const char* raw = zip_get_name(zip.get(), i, ZIP_FL_ENC_GUESS);
        if (!raw) return false;
        const auto where = entry_path(raw);
        if (!where) continue;
        const std::filesystem::path target = dir / where->relative;
        std::error_code ec;
        const std::filesystem::path folder = where->is_folder ? target : target.parent_path();
        std::filesystem::create_directories(folder, ec);
        if (ec) return false;
        if (!where->is_folder && !extract_file(zip.get(), i, target)) return false;
    }
    return true;
}

}  // namespace upd
