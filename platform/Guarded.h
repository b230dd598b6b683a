#pragma once

#include "platform/AppError.h"
#include "platform/Dialogs.h"

#include <exception>
#include <utility>

// Runs an event handler the way every window runs them: an error skips the rest of the handler
// and is shown by the error display; the windows stay as they were.
template <typename F>
void runGuarded(F &&handler)
{
    try {
        std::forward<F>(handler)();
    } catch (const AppError &e) {
        Dialogs::showError(e.message());
    } catch (const std::exception &e) {
        Dialogs::showError(QString::fromUtf8(e.what()));
    }
}

// Wraps a handler for connect(): connect(button, &QPushButton::clicked, this, guarded([this] { … })).
template <typename F>
auto guarded(F handler)
{
    return [handler = std::move(handler)](auto &&...) { runGuarded(handler); };
}
