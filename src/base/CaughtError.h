#pragma once

#include "AppError.h"

#include <QString>
#include <exception>
#include <optional>
#include <utility>

// Runs an operation and returns the text of the error it raised, if any: the program's own error
// says what the operator reads, any other its what(). Every place that turns an error into a
// message (a handler's error display, the message loop, start-up, a grid's report) asks here.
template <typename F>
std::optional<QString> caughtError(F &&operation)
{
    try {
        std::forward<F>(operation)();
    } catch (const AppError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return std::nullopt;
}
