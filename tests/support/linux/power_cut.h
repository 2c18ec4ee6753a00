#pragma once
// A folder tree as the disk would hold it after a power cut: a file's
// contents only as of its last fsync (data written after it dropped, a file
// never synced empty), and its names either as the renames left them or as
// of each folder's last fsync, when renames, new names and removals since
// may not have reached the disk.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace ds::test {

class PowerCut {
public:
    enum class Names {
        as_renamed,      ///< every rename and new name made it to the disk
        as_last_synced,  ///< none since its folder's last fsync did
    };

    /// Watches the tree under `root` from now on, through the interposed
    /// fsync (sync_calls.h; one watcher at a time):
    /// what lies there now counts as on disk. Inode numbers tell files apart,
    /// so the tree must lie on a file system that does not reuse them soon
    /// (tmpfs does not).
    explicit PowerCut(std::filesystem::path root);
    ~PowerCut();
    PowerCut(const PowerCut&) = delete;
    PowerCut& operator=(const PowerCut&) = delete;

    /// Writes the tree as a cut now would leave it into `out`, a new folder.
    void image(const std::filesystem::path& out, Names names) const;

private:
    /// Notes what reached the disk, after each fsync that succeeded.
    void synced(int fd);
    struct Entry {
        ino_t ino;
        bool folder;
    };
    using Listing = std::map<std::string, Entry>;
    struct File {
        std::string data;
        mode_t mode;
    };

    void note_tree(const std::filesystem::path& dir);
    void build(const std::filesystem::path& now, ino_t folder, const std::filesystem::path& out,
               Names names) const;
    static Listing list(const std::filesystem::path& dir);

    std::filesystem::path root_;
    ino_t root_ino_;
    mutable std::mutex mutex_;
    std::map<ino_t, File> files_;       ///< as of each file's last fsync
    std::map<ino_t, Listing> folders_;  ///< as of each folder's last fsync
};

}  // namespace ds::test
