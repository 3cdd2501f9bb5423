#pragma once
// A value shared between threads that is too big for an atomic (a text, a
// record, a replaceable handler): read and written whole under its own lock,
// so no thread ever sees it half-written.

#include <mutex>
#include <utility>

template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Read-modify-write in one step: f receives a reference to the value.
    template <typename F>
    auto update(F&& f) {
        std::lock_guard lock(mutex_);
        return f(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};
