#pragma once

#include <QTest>

// Stops the test function when a helper that checks with QVERIFY has failed.
#define CHECKED(call)                        \
    do {                                     \
        call;                                \
        if (QTest::currentTestFailed())      \
            return;                          \
    } while (false)
