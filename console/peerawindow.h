#pragma once

#include "peeraconstants.h"
#include "rowstore.h"
#include "stationstate.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class RowListModel;
class RowListView;
class UdpEndpoint;

struct PeerAPorts
{
    quint16 station = kStationPort;
    quint16 local = kLocalPort;
};

// The console window: the station's address, the SOH request, and the
// fields of every reply, one per row, with the count of replies.
class PeerAWindow : public QWidget
{
    Q_OBJECT
public:
    // Ports other than the built-in ones and a smaller row capacity are for tests.
    explicit PeerAWindow(PeerAPorts ports = PeerAPorts(),
                         qint64 rowCapacity = RowStore::kDefaultCapacity, QWidget *parent = nullptr);

    const StationState &state() const { return m_state; }
    UdpEndpoint *endpoint() const { return udpPeerA; }

    // Shortest time between two updates of the list and count under load.
    static constexpr int kPublishIntervalMs = 50;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void setFocusOrder();

    // Handlers.
    void frm_peerA_Load();
    void load_IP_Click();
    void cmd_TX1_Click();
    void udpPeerA_DataArrival(qint64 bytesTotal);
    void Command1_Click();

    void publishSoon();
    void publish();
    void showError(const QString &message);

    QLabel *Picture1 = nullptr;
    QLabel *Label10 = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *Text1 = nullptr;
    QPushButton *load_IP = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *Text2 = nullptr;
    QLabel *Label4 = nullptr;
    QLineEdit *txt3 = nullptr;
    RowListView *List1 = nullptr;
    QPushButton *cmd_TX1 = nullptr;
    QPushButton *Command1 = nullptr;
    UdpEndpoint *udpPeerA = nullptr;

    RowListModel *m_rows = nullptr;
    QMessageBox *m_errorBox = nullptr;
    QTimer m_publishTimer;
    QElapsedTimer m_sinceLastPublish;
    qint64 m_shownCount = 0;
    bool m_errorPending = false;
    PeerAPorts m_ports;
    StationState m_state;
};
