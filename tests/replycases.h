#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

// Datagrams and what the reply rules make of them, shared by the pure text
// tests and the window tests, so both hold the program to the same cases.
struct ReplyCase
{
    const char *name;
    QByteArray datagram;
    bool isReply;
    QStringList rows;
};

inline QList<ReplyCase> replyCases()
{
    const QString crlf = QStringLiteral("\r\n");
    return {
        {"leading comma", "SOH,1,2", true, {"", "1", "2"}},
        {"spaces trimmed", "SOH12.5, OK ,3", true, {"12.5", "OK", "3"}},
        {"tag alone", "SOH", true, {}},
        {"lower case tag", "soh,1", false, {}},
        {"tag not first", "xxSOH,5", true, {"OH", "5"}},
        {"empty fields", "SOH,a,,b,", true, {"", "a", "", "b", ""}},
        {"CR LF kept", "SOH,a\r\n", true, {"", "a" + crlf}},
        {"tabs kept, spaces only at ends", "SOH\t a b \t, c ", true, {"\t a b \t", "c"}},
        {"only spaces", "SOH   ,  ", true, {"", ""}},
        {"no tag", "hello,world", false, {}},
        {"empty datagram", "", false, {}},
        {"split tag", "SO,H", false, {}},
        {"tag at end", "1,2,SOH", true, {"", "SOH"}},
        {"NUL and high bytes kept",
         QByteArray("SOH,\0x,\xff\x80 ", 10),
         true,
         {"", QString::fromLatin1("\0x", 2), QString::fromLatin1("\xff\x80")}},
    };
}

// Adds the columns datagram (QByteArray), isReply (bool) and rows
// (QStringList), one row per case.
inline void addReplyCaseRows()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("isReply");
    QTest::addColumn<QStringList>("rows");
    for (const ReplyCase &c : replyCases())
        QTest::newRow(c.name) << c.datagram << c.isReply << c.rows;
}
