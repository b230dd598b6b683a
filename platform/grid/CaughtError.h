#pragma once

#include "platform/AppError.h"

#include <QString>
#include <exception>
#include <optional>
#include <utility>

// Runs what an operator started in a grid or an editor and returns the text of the error it
// raised, if any. The grid layer never shows an error itself: the widget hands the text to its
// owner by a signal, and the form decides which window shows it.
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
