#pragma once

#include <optional>
#include <utility>

// What may fail below the port component returns a value or the reason it has none, as
// std::expected does (C++23, which this build has not). The port component turns reasons into
// its exception at its edge, the one place where they become what the operator reads.
//
// The failures between the line and the operator, from the bottom up:
// - Expected<T, int>: a system call's errno, where the caller words it (link/ttyqueues.h: the
//   line's queues and its drain).
// - Expected<T, QString>: a check or a file whose fault is said in words alone, with no code
//   of its own (guard/serialnode.h, guard/lockfiles.h); the caller puts it into its message.
// - Expected<T, LineRefusal>: the line guard's answer before the port opens (guard/
//   linerefusal.h): no device, held by another program, or failed, with what was found; the
//   port component makes of it the failing step and the Windows code the error box shows.
// - EComPort (link/ecomport.h), thrown: the port component's failure, an ErrorReport with the
//   failing step's message and the device's detail. TComPort and NetworkPort throw it from
//   their operations, as the component the window is built on does; nothing else throws it.
// - std::invalid_argument, thrown: a programming fault (a telegram that is not 8-bit, a port
//   name that is none), never an operator's.
// - The exchange (exchange/exchange.h) catches the port's failures around its cycle and turns
//   them into the result: an open failure's error box, or "Problem" with its report; a
//   programming fault goes back to its caller, and nothing thrown crosses the event loop.
// Above the product, the command-line programs have their own map (tools/common/failure.h).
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
