#include "updater_program/extract.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include "updater_program/entry_path.h"
#include "updater_program/os.h"

namespace upd {
namespace {

namespace fs = std::filesystem;

struct DiscardArchive {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct CloseEntry {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Archive = std::unique_ptr<zip_t, DiscardArchive>;
using Entry = std::unique_ptr<zip_file_t, CloseEntry>;

constexpr std::string_view kJournalHeader = "dunestomp-update-journal 1";
constexpr std::string_view kJournalEnd = "end";
// The sweep of leftovers looks no deeper and at no more entries than this.
constexpr int kSweepDepth = 16;
constexpr std::size_t kSweepEntries = 100000;

Archive open_archive(const fs::path& archive) {
    // libzip takes UTF-8 file names on every system.
    const std::u8string name = archive.u8string();
    int error = 0;
    return Archive(
        zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_RDONLY | ZIP_CHECKCONS, &error));
}

bool ends_with(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Names the install itself uses are never taken from a package.
bool reserved(const fs::path& relative) {
    const std::string name = relative.filename().string();
    return relative == fs::path(kJournalName) || relative == fs::path("update_package.zip") ||
           relative == fs::path(kLockName) || ends_with(name, kNewSuffix) ||
           ends_with(name, kOldSuffix);
}

// What a target's new and set-aside files are called.
fs::path with_suffix(fs::path p, const char* suffix) { return p += suffix; }

struct Planned {
    zip_uint64_t index;
    fs::path relative;
    bool folder;
};

// The entries to unpack, in archive order; nothing when the archive cannot be read.
std::optional<std::vector<Planned>> plan(zip_t* zip) {
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    if (count < 0) return std::nullopt;
    std::vector<Planned> out;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        const char* raw = zip_get_name(zip, i, ZIP_FL_ENC_GUESS);
        if (!raw) return std::nullopt;
        // A line break would split the journal's line of this entry.
        if (std::string_view(raw).find_first_of("\r\n") != std::string_view::npos)
            return std::nullopt;
        const auto where = entry_path(raw);
        if (!where || reserved(where->relative)) continue;
        out.push_back({i, where->relative, where->is_folder});
    }
    return out;
}

// The first bytes of a program this system starts.
bool looks_like_program(std::string_view head) {
#ifdef _WIN32
    return head.starts_with("MZ");
#else
    return head.starts_with(
               "\x7f"
               "ELF") ||
           head.starts_with("#!");
#endif
}

bool is_executable_name(const fs::path& relative, const std::string& game_name) {
    return relative == fs::path(game_name) ||
           relative == fs::path(std::string("update") + UPD_EXE_SUFFIX);
}

// The permission bits of an entry made on a Unix system; programs are
// executable whatever the archive holds.
std::optional<std::uint32_t> mode_of(zip_t* zip, const Planned& e, const std::string& game_name) {
    if (is_executable_name(e.relative, game_name)) return 0755;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, e.index, 0, &opsys, &attributes) != 0 ||
        opsys != ZIP_OPSYS_UNIX)
        return std::nullopt;
    const std::uint32_t mode = (attributes >> 16) & 0777;
    if (mode == 0) return std::nullopt;
    return mode;
}

bool stage_file(zip_t* zip, const Planned& e, const fs::path& target,
                std::optional<std::uint32_t> mode) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, e.index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
    Entry entry(zip_fopen_index(zip, e.index, 0));
    if (!entry) return false;
    auto out = os::ReplacingFile::open(target, mode);
    if (!out) return false;
    std::array<char, 64 * 1024> buffer;
    std::uint64_t total = 0;
    for (;;) {
        // The checksum is compared when the last byte is read: a damaged
        // entry fails here, before anything is renamed.
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > st.size) return false;  // more than the archive declared
        if (!out->write(buffer.data(), static_cast<std::size_t>(n))) return false;
    }
    return out->finish();
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// Written whole under a temporary name, synced, then renamed: a journal is
// either complete or absent.
bool write_journal(const fs::path& dir, const std::vector<fs::path>& targets) {
    std::string text(kJournalHeader);
    text += '\n';
    for (const auto& t : targets) {
        const std::u8string u8 = t.generic_u8string();
        text.append(reinterpret_cast<const char*>(u8.data()), u8.size());
        text += '\n';
    }
    text += kJournalEnd;
    text += '\n';
    auto out = os::ReplacingFile::open(dir / kJournalName, std::nullopt);
    if (!out || !out->write(text.data(), text.size()) || !out->commit()) return false;
    os::sync_folder(dir);
    return true;
}

std::optional<std::vector<fs::path>> read_journal(const fs::path& dir) {
    std::ifstream in(dir / kJournalName, std::ios::binary);
    if (!in) return std::nullopt;
    std::string line;
    if (!std::getline(in, line) || line != kJournalHeader) return std::nullopt;
    std::vector<fs::path> targets;
    while (std::getline(in, line)) {
        if (line == kJournalEnd) return targets;
        const auto where = entry_path(line);  // a journal too stays inside the folder
        if (!where) return std::nullopt;
        targets.push_back(where->relative);
    }
    return std::nullopt;
}

void sync_parents(const fs::path& dir, const std::vector<fs::path>& targets) {
    std::set<fs::path> folders;
    for (const auto& t : targets) folders.insert((dir / t).parent_path());
    for (const auto& f : folders) os::sync_folder(f);
}

// Puts the new file of one target in place; the old one is set aside first,
// so it can come back. Safe to run again at any point of an earlier run.
bool roll_forward(const fs::path& target) {
    const fs::path fresh = with_suffix(target, kNewSuffix);
    if (!present(fresh)) return true;  // done already
    if (present(target) && !os::rename_file(target, with_suffix(target, kOldSuffix))) return false;
    return os::rename_file(fresh, target);
}

// The reverse of roll_forward: the new file back to its temporary name first,
// so a cut in between leaves a state that the journal still completes.
void roll_back(const fs::path& target) {
    const fs::path old = with_suffix(target, kOldSuffix);
    if (present(target) && !present(with_suffix(target, kNewSuffix)))
        os::rename_file(target, with_suffix(target, kNewSuffix));
    if (present(old)) os::rename_file(old, target);
}

void finish_journal(const fs::path& dir, const std::vector<fs::path>& targets,
                    const char* leftover_suffix) {
    sync_parents(dir, targets);
    remove_quietly(dir / kJournalName);
    os::sync_folder(dir);
    for (const auto& t : targets) remove_quietly(with_suffix(dir / t, leftover_suffix));
}

// Removes the temporary files of earlier installs; with no journal they are
// either unfinished new files or old files already replaced.
void sweep(const fs::path& dir) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    std::vector<fs::path> doomed;
    std::size_t seen = 0;
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (++seen > kSweepEntries) break;
        if (it.depth() >= kSweepDepth) it.disable_recursion_pending();
        std::error_code sec;
        if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
        const std::string name = it->path().filename().string();
        if (ends_with(name, kNewSuffix) || ends_with(name, kOldSuffix))
            doomed.push_back(it->path());
    }
    for (const auto& p : doomed) remove_quietly(p);
}

}  // namespace

PackageCheck check_package(const fs::path& archive, const std::string& game_name) {
    Archive zip = open_archive(archive);
    if (!zip) return PackageCheck::unreadable;
    const auto entries = plan(zip.get());
    if (!entries) return PackageCheck::unreadable;
    std::error_code ec;
    const std::uint64_t package_size = fs::file_size(archive, ec);
    if (ec) return PackageCheck::unreadable;
    const std::uint64_t limit = std::min(kMaxUnpackedBytes, package_size * kMaxUnpackRatio);
    std::uint64_t total = 0;
    std::optional<Planned> game;
    for (const auto& e : *entries) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(zip.get(), e.index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            return PackageCheck::unreadable;
        total += st.size;
        if (st.size > limit || total > limit) return PackageCheck::too_large;
        if (!e.folder && e.relative == fs::path(game_name)) game = e;
    }
    if (!game) return PackageCheck::no_game;
    Entry entry(zip_fopen_index(zip.get(), game->index, 0));
    if (!entry) return PackageCheck::unreadable;
    std::array<char, 4> head{};
    const zip_int64_t n = zip_fread(entry.get(), head.data(), head.size());
    if (n < 0) return PackageCheck::unreadable;
    return looks_like_program(std::string_view(head.data(), static_cast<std::size_t>(n)))
               ? PackageCheck::ok
               : PackageCheck::not_a_program;
}

bool install_package(const fs::path& archive, const fs::path& dir, const std::string& game_name) {
    if (check_package(archive, game_name) != PackageCheck::ok) return false;
    Archive zip = open_archive(archive);
    if (!zip) return false;
    const auto entries = plan(zip.get());
    if (!entries) return false;

    // Unpack: nothing under a real name changes yet.
    std::vector<fs::path> targets;
    std::set<fs::path> planned;
    bool staged = true;
    for (const auto& e : *entries) {
        const fs::path target = dir / e.relative;
        std::error_code ec;
        fs::create_directories(e.folder ? target : target.parent_path(), ec);
        if (ec) {
            staged = false;
            break;
        }
        if (e.folder) continue;
        if (!stage_file(zip.get(), e, target, mode_of(zip.get(), e, game_name))) {
            staged = false;
            break;
        }
        if (planned.insert(e.relative).second) targets.push_back(e.relative);
    }
    if (staged) {
        sync_parents(dir, targets);
        // A game started meanwhile removes temporary files it finds without
        // a journal: a journal over missing ones would leave a mix.
        staged = std::all_of(targets.begin(), targets.end(), [&](const fs::path& t) {
            return present(with_suffix(dir / t, kNewSuffix));
        });
        staged = staged && write_journal(dir, targets);
    }
    if (!staged) {
        for (const auto& t : targets) remove_quietly(with_suffix(dir / t, kNewSuffix));
        return false;
    }

    std::size_t done = 0;
    for (; done < targets.size(); ++done)
        if (!roll_forward(dir / targets[done])) break;
    if (done == targets.size()) {
        finish_journal(dir, targets, kOldSuffix);
        return true;
    }
    // A target that would not move (a read-only folder, a file in use):
    // everything goes back as it was.
    for (std::size_t i = done + 1; i-- > 0;) roll_back(dir / targets[i]);
    finish_journal(dir, targets, kNewSuffix);
    return false;
}

Recovery recover(const fs::path& dir) {
    Recovery outcome = Recovery::nothing;
    if (const auto targets = read_journal(dir)) {
        bool all = true;
        for (const auto& t : *targets) all = roll_forward(dir / t) && all;
        // A journal that cannot be completed now stays for the next start.
        if (!all) return Recovery::nothing;
        finish_journal(dir, *targets, kOldSuffix);
        outcome = Recovery::completed;
    } else {
        remove_quietly(dir / kJournalName);  // damaged: never a complete one
    }
    sweep(dir);
    return outcome;
}

}  // namespace upd
