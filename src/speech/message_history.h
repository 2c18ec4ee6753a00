#pragma once
// The last texts the player was told, to hear again: one history for the
// whole program, fed by every speech output.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace ds {

class MessageHistory {
public:
    static constexpr std::size_t kCapacity = 50;

    /// Keeps the text as the newest, dropping the oldest past the capacity;
    /// the walk starts again from the newest.
    void add(const std::string& text);

    /// One step of the walk: `older` towards the oldest (comma), otherwise
    /// towards the newest (period). The first step back gives the newest.
    struct Step {
        std::optional<std::string> text;  ///< none when the history is empty
        bool at_end = false;              ///< the walk could go no further
    };
    Step step(bool older);

    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::string> texts_;  // oldest first
    std::size_t cursor_ = 0;         // index of the text last given; size() before the walk
};

}  // namespace ds
