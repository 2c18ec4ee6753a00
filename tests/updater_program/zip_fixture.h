#pragma once
// Packages made with libzip exactly as named, the files of a folder, and
// the folder as an install cut short leaves it.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "updater_program/extract.h"

namespace upd::test {

namespace fs = std::filesystem;

struct ZipEntry {
    std::string name;
    std::string data;
    std::optional<std::uint32_t> unix_mode{};  ///< permission bits, for a file made on Unix
    bool stored = false;                       ///< kept uncompressed, so a test can damage it
};

// Writes the archive with libzip exactly as named: no tool would make most of these names.
inline void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    // libzip takes UTF-8 file names on every system.
    const std::u8string name = path.u8string();
    zip_t* zip =
        zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr) << "zip_open " << error;
    for (const auto& e : entries) {
        zip_source_t* src = zip_source_buffer(zip, e.data.data(), e.data.size(), 0);
        ASSERT_NE(src, nullptr);
        const zip_int64_t index = zip_file_add(zip, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << e.name << ": " << zip_strerror(zip);
        if (e.unix_mode)
            zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_UNIX,
                                             (0100000u | *e.unix_mode) << 16);
        if (e.stored) zip_set_file_compression(zip, index, ZIP_CM_STORE, 0);
    }
    ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every file under `root`, relative to it, sorted.
inline std::vector<std::string> files_under(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) out.push_back(fs::relative(e.path(), root).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

// What an install leaves when it is cut after its journal and `done` of its
// renames, the next one `half` done (the old file set aside, the new one not
// yet in place).
inline void cut_install(const fs::path& dir, const std::vector<std::string>& targets,
                        std::size_t done, bool half) {
    std::string journal = "dunestomp-update-journal 1\n";
    for (const auto& t : targets) {
        if (fs::exists(dir / t)) write_text(dir / (t + ".updating-old"), "old " + t);
        write_text(dir / (t + ".updating"), "new " + t);
        journal += t + "\n";
    }
    write_text(dir / upd::kJournalName, journal + "end\n");
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const fs::path target = dir / targets[i];
        const bool moved = i < done || (i == done && half);
        const bool placed = i < done;
        if (!moved) fs::remove(fs::path(target) += ".updating-old");
        if (placed) fs::rename(fs::path(target) += ".updating", target);
        if (moved && fs::exists(target) && !placed) fs::remove(target);
    }
}

}  // namespace upd::test
