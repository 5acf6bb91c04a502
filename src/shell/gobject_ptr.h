// References to GObjects: owning ones (and GLib boxed values with their own
// free), and borrowed ones that know when their object has gone.
#pragma once

#include <glib-object.h>

#include <utility>

namespace shell {

template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller already owns (a "transfer full" result).
    static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
    // Adds a reference of its own.
    static GObjectPtr retain(T* object) {
        if (object) g_object_ref(object);
        return GObjectPtr(object);
    }
    GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
        if (object_) g_object_ref(object_);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectPtr() {
        if (object_) g_object_unref(object_);
    }

    T* get() const { return object_; }
    T* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit GObjectPtr(T* object) : object_(object) {}
    T* object_ = nullptr;
};

// A GObject only borrowed (a widget GTK owns, a child its parent owns): it
// holds no reference and reads null once the object has been disposed, as
// a destroyed widget is. GLib writes the null into the holder itself, so it
// stays where it was made (no copy, no move). Main thread only, where the
// objects it borrows are disposed.
template <typename T>
class WeakObjectPtr {
public:
    WeakObjectPtr() = default;
    WeakObjectPtr(const WeakObjectPtr&) = delete;
    WeakObjectPtr& operator=(const WeakObjectPtr&) = delete;
    ~WeakObjectPtr() { reset(); }

    // Borrows `object` from now on (none: borrows nothing).
    void reset(T* object = nullptr) {
        if (object_) g_object_remove_weak_pointer(G_OBJECT(object_), slot());
        object_ = object;
        if (object_) g_object_add_weak_pointer(G_OBJECT(object_), slot());
    }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    gpointer* slot() { return reinterpret_cast<gpointer*>(&object_); }
    T* object_ = nullptr;
};

// A GError owned for the length of a call.
struct GErrorHolder {
    GError* error = nullptr;
    GErrorHolder() = default;
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;
    ~GErrorHolder() {
        if (error) g_error_free(error);
    }
    GError** out() { return &error; }
    const char* message() const { return error ? error->message : "unknown error"; }
};

}  // namespace shell
