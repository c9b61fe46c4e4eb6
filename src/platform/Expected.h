// A result that holds either a value or an error, for failures a caller handles: the small part
// of C++23's std::expected this code base needs, available under C++20.
#pragma once

#include <QtGlobal>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace fq {

// The error side of an Expected, so that `return makeUnexpected(error);` converts to any
// Expected<T, E> whatever T is.
template <class E> class Unexpected
{
public:
    explicit Unexpected(E error)
        : m_error(std::move(error))
    { }

    const E &error() const & { return m_error; }
    E &&error() && { return std::move(m_error); }

private:
    E m_error;
};

template <class E> Unexpected<std::decay_t<E>> makeUnexpected(E &&error)
{
    return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

// Either a T or an E. value() and error() assert that the matching side is present: asking for
// the wrong side is a programming error, not a failure to handle.
template <class T, class E> class [[nodiscard]] Expected
{
public:
    using value_type = T;
    using error_type = E;

    Expected() requires std::is_default_constructible_v<T> : m_storage(std::in_place_index<0>) { }
    template <class U = T>
    requires(
        std::is_constructible_v<T,
            U &&> && !std::is_same_v<std::remove_cvref_t<U>, Expected> && !std::is_same_v<std::remove_cvref_t<U>, Unexpected<E>>)
        Expected(U &&value)
        : m_storage(std::in_place_index<0>, std::forward<U>(value))
    { }
    template <class G>
    requires std::is_constructible_v<E, const G &> Expected(const Unexpected<G> &unexpected)
        : m_storage(std::in_place_index<1>, unexpected.error())
    { }
    template <class G>
    requires std::is_constructible_v<E, G &&> Expected(Unexpected<G> &&unexpected)
        : m_storage(std::in_place_index<1>, std::move(unexpected).error())
    { }

    bool has_value() const { return m_storage.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T &value() &
    {
        Q_ASSERT_X(has_value(), "Expected::value", "the result holds an error");
        return std::get<0>(m_storage);
    }
    const T &value() const &
    {
        Q_ASSERT_X(has_value(), "Expected::value", "the result holds an error");
        return std::get<0>(m_storage);
    }
    T &&value() &&
    {
        Q_ASSERT_X(has_value(), "Expected::value", "the result holds an error");
        return std::get<0>(std::move(m_storage));
    }
    template <class U> T value_or(U &&fallback) const &
    {
        return has_value() ? std::get<0>(m_storage) : static_cast<T>(std::forward<U>(fallback));
    }

    const E &error() const &
    {
        Q_ASSERT_X(!has_value(), "Expected::error", "the result holds a value");
        return std::get<1>(m_storage);
    }
    E &&error() &&
    {
        Q_ASSERT_X(!has_value(), "Expected::error", "the result holds a value");
        return std::get<1>(std::move(m_storage));
    }

    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T &&operator*() && { return std::move(*this).value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

private:
    std::variant<T, E> m_storage;
};

// Success carries nothing; only the error side holds data.
template <class E> class [[nodiscard]] Expected<void, E>
{
public:
    using value_type = void;
    using error_type = E;

    Expected() = default;
    template <class G>
    requires std::is_constructible_v<E, const G &> Expected(const Unexpected<G> &unexpected)
        : m_error(unexpected.error())
    { }
    template <class G>
    requires std::is_constructible_v<E, G &&> Expected(Unexpected<G> &&unexpected)
        : m_error(std::move(unexpected).error())
    { }

    bool has_value() const { return !m_error.has_value(); }
    explicit operator bool() const { return has_value(); }
    void value() const { Q_ASSERT_X(has_value(), "Expected::value", "the result holds an error"); }

    const E &error() const &
    {
        Q_ASSERT_X(m_error.has_value(), "Expected::error", "the result holds a value");
        return *m_error;
    }
    E &&error() &&
    {
        Q_ASSERT_X(m_error.has_value(), "Expected::error", "the result holds a value");
        return std::move(*m_error);
    }

private:
    std::optional<E> m_error;
};

} // namespace fq
