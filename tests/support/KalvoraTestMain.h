#pragma once

#include "KalvoraApplication.h"

#include <QtTest>

// A GUI test's main(): the program's own application object, so windows get the program's font
// and error handling, and screenshots show what an operator sees.
#define WK_TEST_MAIN(TestClass)                                                                    \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        KalvoraApplication app(argc, argv);                                                        \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
