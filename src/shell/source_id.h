// An event source the shell added to the main context (a timeout, an idle
// callback, a Unix signal watch), owned by its id: dropping the holder
// removes the source, so no callback runs into an object that is gone.
#pragma once

#include <glib.h>

#include <utility>

namespace shell {

class SourceId {
public:
    SourceId() = default;
    explicit SourceId(guint id) : id_(id) {}
    SourceId(const SourceId&) = delete;
    SourceId& operator=(const SourceId&) = delete;
    SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    SourceId& operator=(SourceId&& other) noexcept {
        if (this != &other) {
            remove();
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    ~SourceId() { remove(); }

    // Removes the source now, if it is still there.
    void remove() {
        if (id_) g_source_remove(std::exchange(id_, 0));
    }
    // For the source's own callback returning G_SOURCE_REMOVE: GLib removes
    // it, so the holder only forgets the id.
    void forget() { id_ = 0; }
    explicit operator bool() const { return id_ != 0; }

private:
    guint id_ = 0;
};

}  // namespace shell
