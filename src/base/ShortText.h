#pragma once

#include <QString>

// A text cut to what a person reads, wherever it goes: an error box, the sync's output, a history
// row. A service may answer with a message of megabytes; every copy of it is bounded, and the cut
// says how long the whole was.
class ShortText
{
public:
    static constexpr qsizetype readableLength = 1500;

    // The text itself when it is no longer than the limit; else its start (never half a surrogate
    // pair) and a note of its whole length.
    static QString of(const QString &text, qsizetype limit = readableLength);
};
