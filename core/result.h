#pragma once

#include <QMetaType>
#include <QString>

#include <optional>
#include <utility>

// Why a fallible call failed, in the words its caller logs or shows.
struct Failure final
{
    QString text;
};

// What a fallible call gives back: its value, or the text of why it failed. Every result is used,
// or dropped on purpose with a (void) cast and a comment saying why.
template <typename T = void>
class [[nodiscard]] Result final
{
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Failure failure) : m_error(std::move(failure.text)) {}

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    const T &value() const { return *m_value; }
    T &value() { return *m_value; }
    T valueOr(T fallback) const { return m_value.value_or(std::move(fallback)); }
    // Empty when ok().
    const QString &error() const { return m_error; }

private:
    std::optional<T> m_value;
    QString m_error;
};

// What a fallible call without a value gives back: done, or the text of why it failed.
template <>
class [[nodiscard]] Result<void> final
{
public:
    Result() = default;
    Result(Failure failure) : m_failed(true), m_error(std::move(failure.text)) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    // Empty when ok().
    const QString &error() const { return m_error; }

private:
    bool m_failed = false;
    QString m_error;
};

// Work that ends later reports its Result<> in a signal, also across threads.
Q_DECLARE_METATYPE(Result<>)
