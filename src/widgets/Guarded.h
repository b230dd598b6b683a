#pragma once

#include "CaughtError.h"
#include "Dialogs.h"

#include <utility>

// Runs an event handler the way every window runs them: an error skips the rest of the handler
// and is shown by the error display; the windows stay as they were.
template <typename F>
void runGuarded(F &&handler)
{
    if (const auto error = caughtError(std::forward<F>(handler)))
        Dialogs::showError(*error);
}

// Wraps a handler for connect(): connect(button, &QPushButton::clicked, this, guarded([this] { … })).
template <typename F>
auto guarded(F handler)
{
    return [handler = std::move(handler)](auto &&...) { runGuarded(handler); };
}
