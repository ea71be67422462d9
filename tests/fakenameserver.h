#pragma once

#include <QHash>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtEndian>

#include <optional>

// A name server on 127.0.0.1 port 53 for tests that tests/isolated.sh runs in
// a network namespace of their own, where the system resolver asks it and
// nothing else (PEERA_TEST_NAMESERVER is set there). Each name behaves as
// the table says; any other name does not exist.
//
//   silent.test      never answered, nor any name under it (n1.silent.test)
//   sN.fleet.test    127.0.8.1 + N % 10000: 127.0.8.1 to 127.0.47.16, many names an address
//   servfail.test    the server fails (SERVFAIL)
//   loop.test        a CNAME to loop2.test, which is a CNAME back
//   zero.test        0.0.0.0             bcast.test   255.255.255.255
//   mcast.test       224.0.0.1           any6.test    ::
//   station.test     127.0.0.61
class FakeNameServer
{
public:
    // Whether the resolver of this process asks this server.
    static bool isWired() { return qEnvironmentVariableIsSet("PEERA_TEST_NAMESERVER"); }

    FakeNameServer()
    {
        m_answers.insert("zero.test", QHostAddress(QStringLiteral("0.0.0.0")));
        m_answers.insert("bcast.test", QHostAddress(QStringLiteral("255.255.255.255")));
        m_answers.insert("mcast.test", QHostAddress(QStringLiteral("224.0.0.1")));
        m_answers.insert("any6.test", QHostAddress(QStringLiteral("::")));
        m_answers.insert("station.test", QHostAddress(QStringLiteral("127.0.0.61")));
        if (m_socket.bind(QHostAddress::LocalHost, 53))
            QObject::connect(&m_socket, &QUdpSocket::readyRead, &m_socket, [this] { answerAll(); });
    }

    bool isListening() const { return m_socket.state() == QAbstractSocket::BoundState; }
    // Questions asked so far, by name.
    int questions(const QByteArray &name) const { return m_questions.value(name); }
    // Names asked about so far that end in suffix.
    int namesAsked(const QByteArray &suffix) const
    {
        int count = 0;
        for (auto it = m_questions.cbegin(); it != m_questions.cend(); ++it)
            count += it.key().endsWith(suffix) ? 1 : 0;
        return count;
    }

    // The questions about silent names asked so far get their answer now:
    // not found. Those asked later wait as before.
    void answerSilentOnesAsked()
    {
        for (const QNetworkDatagram &query : std::as_const(m_held)) {
            const QByteArray reply = answer(query.data(), true);
            if (reply.isEmpty())
                continue;                                // no question in it
            --m_questions[questionNameOf(query.data())]; // asked once, answered now
            m_socket.writeDatagram(reply, query.senderAddress(), quint16(query.senderPort()));
        }
        m_held.clear();
    }

private:
    enum : quint16 { TypeA = 1, TypeCname = 5, TypeAaaa = 28 };

    static QByteArray questionNameOf(const QByteArray &query)
    {
        int end = 0;
        return questionName(query, &end);
    }
    enum : quint8 { NoError = 0, ServFail = 2, NxDomain = 3 };

    void answerAll()
    {
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram query = m_socket.receiveDatagram();
            const QByteArray reply = answer(query.data());
            if (!reply.isEmpty())
                m_socket.writeDatagram(reply, query.senderAddress(), quint16(query.senderPort()));
            else
                m_held.append(query);
        }
    }

    // The question's name, lower case, and where the question ends.
    static QByteArray questionName(const QByteArray &query, int *end)
    {
        QByteArray name;
        int at = 12;
        while (at < query.size() && quint8(query[at]) != 0) {
            const int length = quint8(query[at]);
            if (!name.isEmpty())
                name += '.';
            name += query.mid(at + 1, length).toLower();
            at += 1 + length;
        }
        *end = at + 5; // the root label, type and class
        return name;
    }

    static std::optional<QHostAddress> fleetAddress(const QByteArray &name)
    {
        if (!name.startsWith('s') || !name.endsWith(".fleet.test"))
            return std::nullopt;
        bool ok = false;
        const uint n = name.mid(1, name.size() - 12).toUInt(&ok);
        return ok ? std::optional(QHostAddress(0x7f000801 + n % 10000)) : std::nullopt;
    }

    static QByteArray record(quint16 type, const QByteArray &data)
    {
        QByteArray rr("\xc0\x0c", 2); // the question's name
        char fixed[10];
        qToBigEndian<quint16>(type, fixed);
        qToBigEndian<quint16>(1, fixed + 2); // class IN
        qToBigEndian<quint32>(0, fixed + 4); // TTL
        qToBigEndian<quint16>(quint16(data.size()), fixed + 8);
        return rr + QByteArray(fixed, 10) + data;
    }

    static QByteArray encodedName(const QByteArray &name)
    {
        QByteArray out;
        for (const QByteArray &label : name.split('.'))
            out += char(label.size()) + label;
        return out + '\0';
    }

    QByteArray answer(const QByteArray &query, bool evenSilent = false)
    {
        if (query.size() < 17)
            return QByteArray();
        int end = 0;
        const QByteArray name = questionName(query, &end);
        if (end > query.size())
            return QByteArray();
        ++m_questions[name];
        if (!evenSilent && (name == "silent.test" || name.endsWith(".silent.test")))
            return QByteArray();
        const quint16 type = qFromBigEndian<quint16>(query.constData() + end - 4);

        quint8 code = NxDomain;
        QByteArray answers;
        quint16 count = 0;
        if (name == "servfail.test") {
            code = ServFail;
        } else if (name == "loop.test" || name == "loop2.test") {
            code = NoError;
            answers = record(TypeCname, encodedName(name == "loop.test" ? "loop2.test" : "loop.test"));
            count = 1;
        } else if (m_answers.contains(name) || fleetAddress(name)) {
            code = NoError;
            const QHostAddress address = m_answers.contains(name) ? m_answers.value(name) : *fleetAddress(name);
            const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
            if (type == TypeA && v4) {
                char bytes[4];
                qToBigEndian<quint32>(address.toIPv4Address(), bytes);
                answers = record(TypeA, QByteArray(bytes, 4));
                count = 1;
            } else if (type == TypeAaaa && !v4) {
                const Q_IPV6ADDR bytes = address.toIPv6Address();
                answers = record(TypeAaaa, QByteArray(reinterpret_cast<const char *>(bytes.c), 16));
                count = 1;
            }
        }
        QByteArray reply = query.left(end);
        reply[2] = char(0x81); // a response to a recursive query
        reply[3] = char(0x80 | code);
        char counts[6];
        qToBigEndian<quint16>(count, counts);
        qToBigEndian<quint16>(0, counts + 2);
        qToBigEndian<quint16>(0, counts + 4);
        reply.replace(6, 6, QByteArray(counts, 6));
        return reply + answers;
    }

    QUdpSocket m_socket;
    QHash<QByteArray, QHostAddress> m_answers;
    QHash<QByteArray, int> m_questions;
    QList<QNetworkDatagram> m_held; // questions about silent names, unanswered
};
