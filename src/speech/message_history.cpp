#include "speech/message_history.h"

namespace ds {

void MessageHistory::add(const std::string& text) {
    std::lock_guard lock(mutex_);
    texts_.push_back(text);
    if (texts_.size() > kCapacity) texts_.pop_front();
    cursor_ = texts_.size();
}

MessageHistory::Step MessageHistory::step(bool older) {
    std::lock_guard lock(mutex_);
    if (texts_.empty()) return {std::nullopt, true};
    bool at_end = false;
    if (older) {
        if (cursor_ == 0) {
            at_end = true;
        } else {
            --cursor_;
        }
    } else if (cursor_ + 1 >= texts_.size()) {
        // The newest again: period never leaves the walk past its end.
        cursor_ = texts_.size() - 1;
        at_end = true;
    } else {
        ++cursor_;
    }
    return {texts_[cursor_], at_end};
}

std::size_t MessageHistory::size() const {
    std::lock_guard lock(mutex_);
    return texts_.size();
}

}  // namespace ds
