#pragma once

#include "peerawindow.h"
#include "rowlistview.h"
#include "rowstore.h"
#include "udpendpoint.h"

#include <QAbstractItemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QUdpSocket>

// The datagrams already waiting on a socket, taken without waiting. On
// loopback a datagram is queued before the send that made it returns, so
// this tells for sure whether something was sent.
inline QList<QByteArray> takeWaiting(QUdpSocket &socket)
{
    QList<QByteArray> waiting;
    while (socket.hasPendingDatagrams())
        waiting.append(socket.receiveDatagram().data());
    return waiting;
}

// Drives the window the way an operator does: finds controls by name, types,
// clicks, and reads what is on screen.
class WindowDriver
{
public:
    explicit WindowDriver(PeerAWindow &window)
        : m_window(window)
    {
    }

    template <typename T>
    T *control(const char *name) const
    {
        return m_window.findChild<T *>(QString::fromLatin1(name));
    }

    void click(const char *button) const { QTest::mouseClick(control<QPushButton>(button), Qt::LeftButton); }

    void loadAddress(const QString &text) const
    {
        QLineEdit *box = control<QLineEdit>("Text1");
        box->clear();
        QTest::keyClicks(box, text);
        click("load_IP");
    }

    QString text(const char *box) const { return control<QLineEdit>(box)->text(); }

    QStringList rows() const
    {
        const QAbstractItemModel *model = control<RowListView>("List1")->model();
        QStringList result;
        for (int r = 0; r < model->rowCount(); ++r)
            result.append(model->index(r, 0).data().toString());
        return result;
    }

    QMessageBox *errorBox() const { return control<QMessageBox>("errorMessage"); }
    bool errorShown() const { return errorBox() && errorBox()->isVisible(); }

    quint16 localPort() const { return m_window.endpoint()->localPort(); }

private:
    PeerAWindow &m_window;
};

// A shown window on a free local port, whose station is a socket of the test
// on 127.0.0.1 (on stationPort when one is given).
class LoopbackConsole
{
public:
    explicit LoopbackConsole(ConsoleSettings settings = ConsoleSettings(), quint16 stationPort = 0)
        : stationBound(station.bind(QHostAddress::LocalHost, stationPort))
        , window(onLoopback(settings, station.localPort()))
        , ui(window)
    {
        window.show();
    }

    bool isReady() { return stationBound && window.endpoint()->isBound() && QTest::qWaitForWindowExposed(&window); }

    void sendFromStation(const QByteArray &datagram)
    {
        station.writeDatagram(datagram, QHostAddress::LocalHost, ui.localPort());
    }

    // Replies the window has taken in so far, shown or not yet.
    qint64 repliesTaken() const { return window.state().replyCount; }
    // Waits until the window has taken in count replies.
    bool waitForReplies(qint64 count, int milliseconds = 5000) const
    {
        return QTest::qWaitFor([&] { return repliesTaken() >= count; }, milliseconds);
    }

    // Sends "SOH,marker" from the station and waits until its rows are on
    // screen: every datagram sent before it has then been handled.
    bool markerShown()
    {
        const qsizetype before = ui.rows().size();
        sendFromStation("SOH,marker");
        return QTest::qWaitFor(
            [&] {
                const QStringList rows = ui.rows();
                return rows.size() >= before + 2 && rows.last() == u"marker";
            },
            5000);
    }

    QUdpSocket station;
    const bool stationBound;
    PeerAWindow window;
    WindowDriver ui;

private:
    static ConsoleSettings onLoopback(ConsoleSettings settings, quint16 stationPort)
    {
        settings.stationPort = stationPort;
        settings.localPort = 0;
        return settings;
    }
};
