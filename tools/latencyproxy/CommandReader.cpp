/*
 * Reads standard input byte by byte, emitting each trimmed line at its newline, then inputClosed
 * at end of input.
 */
#include "CommandReader.h"

#include <cstdio>

void CommandReader::run()
{
    QByteArray line;
    int c;
    while ((c = std::getchar()) != EOF) {
        if (c == '\n') {
            emit lineRead(line.trimmed());
            line.clear();
        } else {
            line.append(char(c));
        }
    }
    emit inputClosed();
}
