// The bytes of a saved machine state: a writer and a bounds-checked reader of little-endian
// fields. A reader that runs out of bytes or meets a value out of range throws StateError, so a
// damaged state is refused rather than read past its end.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace pc98 {

struct StateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The unsigned type a field of type T is stored as.
template <class T>
struct StoredAs {
    using type = std::make_unsigned_t<T>;
};
template <>
struct StoredAs<bool> {
    using type = uint8_t;
};
template <class T>
    requires std::is_enum_v<T>
struct StoredAs<T> {
    using type = std::make_unsigned_t<std::underlying_type_t<T>>;
};
template <class T>
concept Scalar = std::is_integral_v<T> || std::is_enum_v<T>;

class StateWriter {
public:
    template <class T>
        requires Scalar<std::remove_cv_t<T>>
    void put(const T& v) {
        using B = std::remove_cv_t<T>;
        using U = typename StoredAs<B>::type;
        U u = U(B(v));
        for (size_t i = 0; i < sizeof(U); ++i) buf_.push_back(uint8_t(u >> (8 * i)));
    }
    void put(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        put(u);
    }
    void bytes(std::span<const uint8_t> b) { buf_.insert(buf_.end(), b.begin(), b.end()); }
    // A block with its length in front.
    void block(std::span<const uint8_t> b) {
        put(uint32_t(b.size()));
        bytes(b);
    }
    template <class T, size_t N>
        requires std::is_integral_v<T>
    void put(const T (&a)[N]) {
        for (const T& x : a) put(x);
    }
    template <class T, size_t N, size_t M>
        requires std::is_integral_v<T>
    void put(const T (&a)[N][M]) {
        for (const auto& row : a) put(row);
    }
    // Every field in the order given.
    template <class... T>
    void fields(const T&... v) {
        (put(v), ...);
    }

    std::vector<uint8_t>& data() { return buf_; }
    size_t size() const { return buf_.size(); }

private:
    std::vector<uint8_t> buf_;
};

class StateReader {
public:
    explicit StateReader(std::span<const uint8_t> b) : b_(b) {}

    template <class T>
        requires Scalar<std::remove_cv_t<T>>
    void get(T& out) {
        using B = std::remove_cv_t<T>;
        B v;
        get_scalar(v);
        out = v;
    }
    template <Scalar T>
    void get_scalar(T& v) {
        using U = typename StoredAs<T>::type;
        std::span<const uint8_t> s = take(sizeof(U));
        U u = 0;
        for (size_t i = 0; i < sizeof(U); ++i) u = U(u | U(U(s[i]) << (8 * i)));
        if constexpr (std::is_same_v<T, bool>) {
            if (u > 1) throw StateError("a yes-or-no field holds " + std::to_string(unsigned(u)));
        }
        v = T(u);
    }
    void get(float& f) {
        uint32_t u;
        get(u);
        std::memcpy(&f, &u, 4);
    }
    template <Scalar T>
    T get() {
        T v;
        get(v);
        return v;
    }
    // A value that must lie in [lo, hi].
    template <class T>
    T get_in(T lo, T hi, const char* what) {
        T v = get<T>();
        if (v < lo || v > hi)
            throw StateError(std::string(what) + " is " + std::to_string(int64_t(v)) + ", outside " +
                             std::to_string(int64_t(lo)) + " to " + std::to_string(int64_t(hi)));
        return v;
    }
    template <class T, size_t N>
        requires std::is_integral_v<T>
    void get(T (&a)[N]) {
        for (T& x : a) get(x);
    }
    template <class T, size_t N, size_t M>
        requires std::is_integral_v<T>
    void get(T (&a)[N][M]) {
        for (auto& row : a) get(row);
    }
    template <class... T>
    void fields(T&... v) {
        (get(v), ...);
    }
    void bytes(std::span<uint8_t> out) {
        std::span<const uint8_t> s = take(out.size());
        if (!s.empty()) std::memcpy(out.data(), s.data(), s.size());
    }
    // A block with its length in front, at most max bytes.
    std::span<const uint8_t> block(size_t max) {
        uint32_t n = get<uint32_t>();
        if (n > max) throw StateError("a block of " + std::to_string(n) + " bytes, at most " + std::to_string(max) + " fit");
        return take(n);
    }
    std::span<const uint8_t> take(size_t n) {
        if (n > b_.size() - pos_) throw StateError("the state ends early");
        std::span<const uint8_t> s = b_.subspan(pos_, n);
        pos_ += n;
        return s;
    }
    size_t left() const { return b_.size() - pos_; }

private:
    std::span<const uint8_t> b_;
    size_t pos_ = 0;
};

}  // namespace pc98
