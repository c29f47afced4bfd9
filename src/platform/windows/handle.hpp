#pragma once

#include <windows.h>

#include <utility>

namespace tarnwick {

// Owns a kernel handle; closes it once.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }

    explicit operator bool() const { return handle_ != nullptr; }
    HANDLE get() const { return handle_; }

    // Closes now; false with the system's error when closing failed.
    bool close() {
        if (handle_ == nullptr) return true;
        return CloseHandle(std::exchange(handle_, nullptr)) != 0;
    }

  private:
    HANDLE handle_ = nullptr;
};

}  // namespace tarnwick
