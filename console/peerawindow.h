#pragma once

#include "datagrambatch.h"
#include "linkconstants.h"
#include "receivepath.h"
#include "replydetails.h"
#include "rowstore.h"
#include "stationstate.h"
#include "throttle.h"

#include <QWidget>

#include <chrono>

class Announcer;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class ReplyRows;
class RowListModel;
class RowListView;
class UdpEndpoint;

// What the window is built with. Ports other than the built-in ones, a
// smaller row capacity or byte budget and a chosen receive path are for
// tests and benchmarks.
struct ConsoleSettings
{
    quint16 stationPort = kStationPort;
    quint16 localPort = kLocalPort;
    qint64 rowCapacity = RowStore::kDefaultCapacity;
    qint64 rowByteBudget = RowStore::kDefaultByteBudget;
    ReceivePath receivePath = defaultReceivePath();
    QStringList sharePortWith; // other users whose peer A shares the UDP port
};

// The console window: the station's address, the SOH request, and the
// fields of every reply, one per row, with the count of replies.
class PeerAWindow : public QWidget
{
    Q_OBJECT
public:
    explicit PeerAWindow(const ConsoleSettings &settings = ConsoleSettings(), QWidget *parent = nullptr);

    const StationState &state() const { return m_state; }
    UdpEndpoint *endpoint() const { return m_endpoint; }

    // Shortest time between two updates of the list and count under load.
    static constexpr std::chrono::milliseconds kPublishInterval{50};

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void makeErrorBox();
    void connectHandlers();
    // Lays the controls out at a zoom of the layout (1: as drawn).
    void zoomLayout(qreal zoom);
    void setFocusOrder();

    void start(const ConsoleSettings &settings);
    void loadStation();
    void sendRequest();
    void noteRequestSent();
    void handleReplies(ReplyRows &rows);
    void noteDelivery();
    void updateReplyDetails();

    void publishSoon();
    void publish();
    void announceRepliesSoon();
    void announceReplies();
    void showError(const QString &message);
    void showErrorBox();
    void centerErrorBox();

    QWidget *m_content = nullptr; // the surface the controls stand on
    QLabel *m_logo = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_stationInputLabel = nullptr;
    QLineEdit *m_stationInput = nullptr;
    QPushButton *m_loadButton = nullptr;
    QLabel *m_currentStationLabel = nullptr;
    QLineEdit *m_currentStation = nullptr;
    QLabel *m_replyCountLabel = nullptr;
    QLineEdit *m_replyCount = nullptr;
    RowListView *m_replyList = nullptr;
    QPushButton *m_requestButton = nullptr;
    QPushButton *m_exitButton = nullptr;
    UdpEndpoint *m_endpoint = nullptr;
    Announcer *m_announcer = nullptr;

    RowListModel *m_rows = nullptr;
    QMessageBox *m_errorBox = nullptr;
    Throttle m_publishing{[this] { publish(); }};
    qint64 m_shownCount = 0;
    Throttle m_speaking{[this] { announceReplies(); }};
    qint64 m_announcedRows = 0;
    QString m_lastRepliesNotice;
    quint16 m_localPort = kLocalPort;
    bool m_errorPending = false;
    bool m_replySinceLastDelivery = false;
    AddressKey m_lastSender{};
    ReplyDetails m_details;
    StationState m_state;
};
