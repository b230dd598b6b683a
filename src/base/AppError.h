#pragma once

#include <QString>
#include <stdexcept>

// The one kind of error the program raises: it carries the text the operator reads.
class AppError : public std::runtime_error
{
public:
    explicit AppError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) {}

    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};
