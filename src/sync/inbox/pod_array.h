#pragma once
// Plain arrays for the large tables of the data file's layout.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace tessary::sync::inbox_file {

// An array of plain values that grows with realloc, which can move a large
// block by remapping its pages rather than copying them; fresh arrays come from
// calloc, which takes memory from the system already zeroed. The tables of a
// large inbox run to tens of megabytes.
template <typename T>
class PodArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodArray() = default;
  // `size` zeros.
  explicit PodArray(std::size_t size) : data_(static_cast<T*>(std::calloc(size, sizeof(T)))), size_(size) {
    if (data_ == nullptr && size != 0) throw std::bad_alloc();
    capacity_ = size;
  }
  PodArray(const PodArray& other) : PodArray(other.size_) {
    if (size_ != 0) std::memcpy(data_.get(), other.data_.get(), size_ * sizeof(T));
  }
  PodArray& operator=(const PodArray& other) {
    if (this != &other) *this = PodArray(other);
    return *this;
  }
  PodArray(PodArray&& other) noexcept
      : data_(std::move(other.data_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  PodArray& operator=(PodArray&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return data_.get()[i]; }
  const T& operator[](std::size_t i) const { return data_.get()[i]; }
  const T* begin() const { return data_.get(); }
  const T* end() const { return data_.get() + size_; }

  void clear() { size_ = 0; }
  void push_back(T value) {
    if (size_ == capacity_) reserve(capacity_ < 64 ? 64 : capacity_ * 2);
    data_.get()[size_++] = value;
  }
  // Grows to `size` when smaller; the new values are zero.
  void grow_to(std::size_t size) {
    if (size <= size_) return;
    reserve(size);
    std::memset(data_.get() + size_, 0, (size - size_) * sizeof(T));
    size_ = size;
  }

 private:
  struct Free {
    void operator()(T* data) const { std::free(data); }
  };
  void reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    T* grown = static_cast<T*>(std::realloc(data_.get(), capacity * sizeof(T)));
    if (grown == nullptr) throw std::bad_alloc();
    static_cast<void>(data_.release());
    data_.reset(grown);
    capacity_ = capacity;
  }

  std::unique_ptr<T, Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tessary::sync::inbox_file
