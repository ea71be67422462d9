#pragma once

#include "receivepath.h"

#include <QTest>

// Global test data: every test of a suite runs once over each receive path
// that this platform has.
inline void addReceivePathRows()
{
    QTest::addColumn<ReceivePath>("path");
    for (const ReceivePath path : availableReceivePaths())
        QTest::newRow(qPrintable(receivePathName(path))) << path;
}
