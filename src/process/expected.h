#pragma once

#include <optional>
#include <utility>

// What may fail below the port component returns a value or the reason it has none, as
// std::expected does (C++23, which this build has not). The port component turns reasons into
// its exception at its edge, the one place where they become what the operator reads.
template <typename E> struct Unexpected
{
    E error;
};
template <typename E> Unexpected(E) -> Unexpected<E>;

template <typename T, typename E> class [[nodiscard]] Expected
{
public:
    Expected(T value)
        : m_value(std::move(value))
    {}
    Expected(Unexpected<E> failure)
        : m_error(std::move(failure.error))
    {}

    explicit operator bool() const { return m_value.has_value(); }
    T &operator*() { return *m_value; }
    const T &operator*() const { return *m_value; }
    T *operator->() { return &*m_value; }
    const T *operator->() const { return &*m_value; }
    const E &error() const { return *m_error; }

private:
    std::optional<T> m_value;
    std::optional<E> m_error;
};

// Done, or the reason it could not be.
template <typename E> class [[nodiscard]] Expected<void, E>
{
public:
    Expected() = default;
    Expected(Unexpected<E> failure)
        : m_error(std::move(failure.error))
    {}

    explicit operator bool() const { return !m_error.has_value(); }
    const E &error() const { return *m_error; }

private:
    std::optional<E> m_error;
};
