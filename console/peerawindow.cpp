#include "peerawindow.h"

#include "announcer.h"
#include "appicon.h"
#include "cachedframestyle.h"
#include "consoleaccessibility.h"
#include "controltable.h"
#include "focusfollowingscrollarea.h"
#include "focuslabel.h"
#include "replyrows.h"
#include "rowlistmodel.h"
#include "rowlistview.h"
#include "screenfitter.h"
#include "stationaddress.h"
#include "textbox.h"
#include "udpendpoint.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>

namespace {

constexpr char kLogo[] = ":/assets/logo.jpg";

template <typename Widget>
Widget *placeControl(Widget *widget, QWidget *window)
{
    const ControlPlacement &place = controlPlacement(qPrintable(widget->objectName()));
    widget->setGeometry(controlGeometry(place));
    widget->setFont(controlFont(place.font, window->font()));
    return widget;
}

template <typename Widget>
Widget *makeControl(const char *name, QWidget *window)
{
    auto *widget = new Widget(window);
    widget->setObjectName(QString::fromLatin1(name));
    return placeControl(widget, window);
}

QLabel *makeLabel(const char *name, const QString &caption, QWidget *window)
{
    auto *label = makeControl<QLabel>(name, window);
    label->setText(caption);
    return label;
}

QPushButton *makeButton(const char *name, const QString &caption, QWidget *window)
{
    auto *button = makeControl<QPushButton>(name, window);
    button->setText(caption);
    button->setAccessibleName(caption);
    return button;
}

QLineEdit *makeTextBox(const char *name, QLabel *caption, QWidget *window)
{
    auto *box = makeControl<TextBox>(name, window);
    box->setMaxLength(std::numeric_limits<int>::max());
    box->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    if (caption) {
        caption->setBuddy(box);
        box->setAccessibleName(caption->text());
    }
    return box;
}

} // namespace

PeerAWindow::PeerAWindow(const ConsoleSettings &settings, QWidget *parent)
    : QWidget(parent)
{
    installConsoleAccessibility();
    setObjectName(QStringLiteral("frm_peerA"));
    setWindowTitle(QStringLiteral("peer A"));
    setWindowIcon(applicationIcon());
    // Docks and task bars match the window to its menu entry by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("peer-a"));
    const QSize fullSize = layoutSize();
    setFixedSize(fullSize);

    // The classic dialog font of the buttons is the window's own, so the list
    // and the message boxes show the same family.
    setFont(controlFont(kDialogFont, font()));

    // The controls stand on a surface of the layout's size. Where the screen
    // holds it, the window is exactly that surface; where it does not (a
    // small screen at a large scale), the layout is drawn smaller, down to
    // its size at 96 dpi, and only where even that does not fit does the
    // window take the room there is with the surface scrolling in it.
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("controls"));
    m_content->setFixedSize(fullSize);
    auto *area = new FocusFollowingScrollArea(m_content, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(QMargins());
    layout->addWidget(area);
    new ScreenFitter(this, area, fullSize, [this](qreal zoom) { zoomLayout(zoom); });

    m_rows = new RowListModel(settings.rowCapacity, settings.rowByteBudget, this);
    buildControls();
    setFocusOrder();

    m_endpoint = new UdpEndpoint(settings.receivePath, this);
    m_endpoint->setObjectName(QStringLiteral("udpPeerA"));

    makeErrorBox();
    connectHandlers();

    start(settings);
    m_replyCount->installEventFilter(this);
    updateReplyDetails();
}

void PeerAWindow::makeErrorBox()
{
    m_errorBox = new QMessageBox(QMessageBox::Warning, QStringLiteral("peer A"), QString(), QMessageBox::Ok, this);
    m_errorBox->setObjectName(QStringLiteral("errorMessage"));
    m_errorBox->setWindowModality(Qt::NonModal);
    m_errorBox->setFont(font()); // a window of its own inherits no font
    // Once read, the keys go back to the window, to the control they were on.
    connect(m_errorBox, &QMessageBox::finished, this, [this] {
        raise();
        activateWindow();
    });
}

void PeerAWindow::connectHandlers()
{
    connect(m_loadButton, &QPushButton::clicked, this, &PeerAWindow::loadStation);
    connect(m_stationInput, &QLineEdit::returnPressed, this, &PeerAWindow::loadStation);
    connect(m_requestButton, &QPushButton::clicked, this, &PeerAWindow::sendRequest);
    connect(m_exitButton, &QPushButton::clicked, this, &PeerAWindow::close);
    // Replies are read and cut into rows on a thread of their own, so that
    // painting or a busy machine does not leave them to overflow the
    // receive buffer; here they are only stored.
    connect(m_endpoint, &UdpEndpoint::repliesReceived, this, &PeerAWindow::handleReplies);
    connect(m_endpoint, &UdpEndpoint::deliveryFinished, this, &PeerAWindow::noteDelivery);
    connect(m_endpoint, &UdpEndpoint::datagramsIgnored, this, &PeerAWindow::publishSoon);
    connect(m_endpoint, &UdpEndpoint::errorOccurred, this, &PeerAWindow::showError);
    connect(m_endpoint, &UdpEndpoint::datagramSent, this, &PeerAWindow::noteRequestSent);
}

void PeerAWindow::buildControls()
{
    m_logo = makeControl<FocusLabel>("Picture1", m_content);
    m_logo->setPixmap(QPixmap(QString::fromLatin1(kLogo)));
    m_logo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_logo->setFocusPolicy(Qt::StrongFocus);
    m_logo->setAccessibleName(QStringLiteral("peer A logo"));

    m_title = makeLabel("Label10", QStringLiteral("KD-70 SOH request"), m_content);
    QPalette red = m_title->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    m_title->setPalette(red);

    m_stationInputLabel = makeLabel("Label2", QStringLiteral("ENTER Station IP"), m_content);
    m_stationInput = makeTextBox("Text1", m_stationInputLabel, m_content);
    m_loadButton = makeButton("load_IP", QStringLiteral("LOAD IP"), m_content);
    m_currentStationLabel = makeLabel("Label1", QStringLiteral("Current Station IP"), m_content);
    m_currentStation = makeTextBox("Text2", m_currentStationLabel, m_content);
    m_replyCountLabel = makeLabel("Label4", QStringLiteral("received packets"), m_content);
    m_replyCount = makeTextBox("txt3", m_replyCountLabel, m_content);
    // Its count changes up to 20 times a second in a flood.
    // (A widget does not own its style: the window does, and outlives it.)
    auto *countStyle = new CachedFrameStyle;
    countStyle->setParent(this);
    m_replyCount->setStyle(countStyle);

    m_replyList = makeControl<RowListView>("List1", m_content);
    m_replyList->setModel(m_rows);
    m_replyList->setAccessibleName(QStringLiteral("Fields of the received SOH replies"));
    connect(m_replyList, &RowListView::copyCut, this, [this](qint64 copied, qint64 selected) {
        showError(describeCopyCut(copied, selected, RowListView::kMaxCopiedRows, RowListView::kMaxCopiedCharacters));
    });

    connect(m_replyList, &RowListView::copied, this, [this](qint64 rows) {
        m_announcer->announce(rows == 1 ? QStringLiteral("1 row copied")
                                        : QStringLiteral("%1 rows copied").arg(groupedCount(rows)));
    });
    connect(m_replyList, &RowListView::selectionExtended, this, [this](qint64 rows) {
        m_announcer->announce(rows == 1 ? QStringLiteral("1 row selected")
                                        : QStringLiteral("%1 rows selected").arg(groupedCount(rows)));
    });

    m_requestButton = makeButton("cmd_TX1", QStringLiteral("SOH REQUEST"), m_content);
    m_exitButton = makeButton("Command1", QStringLiteral("EXIT"), m_content);
    // Return and Enter press these when focused. Not EXIT: focus starts
    // there, and a Return meant for the station's address must not quit.
    for (QPushButton *button : {m_loadButton, m_requestButton})
        button->installEventFilter(this);

    m_announcer = new Announcer(this);
}

void PeerAWindow::zoomLayout(qreal zoom)
{
    m_content->setFixedSize(layoutSize(zoom));
    for (const ControlPlacement &place : kControls) {
        auto *control = m_content->findChild<QWidget *>(QLatin1String(place.name), Qt::FindDirectChildrenOnly);
        control->setGeometry(controlGeometry(place, zoom));
        control->setFont(controlFont(place.font, font(), zoom));
    }
    // The logo from its own pixels, smoothly, at the screen's own resolution.
    QPixmap logo(QString::fromLatin1(kLogo));
    if (!qFuzzyCompare(zoom, 1)) {
        const qreal ratio = devicePixelRatioF();
        logo = logo.scaled(logo.size() * (zoom * ratio), Qt::KeepAspectRatio, Qt::SmoothTransformation);
        logo.setDevicePixelRatio(ratio);
    }
    m_logo->setPixmap(logo);
}

void PeerAWindow::setFocusOrder()
{
    QWidget *previous = nullptr;
    for (const ControlPlacement *place : placementsInTabOrder()) {
        auto *control = m_content->findChild<QWidget *>(QLatin1String(place->name), Qt::FindDirectChildrenOnly);
        if (!control || control->focusPolicy() == Qt::NoFocus) // labels take no focus
            continue;
        if (previous)
            setTabOrder(previous, control);
        else
            control->setFocus();
        previous = control;
    }
}

void PeerAWindow::start(const ConsoleSettings &settings)
{
    m_state.stationAddress = QString::fromLatin1(kDefaultStation);
    m_currentStation->setText(m_state.stationAddress);
    m_endpoint->setRemoteHost(m_state.stationAddress);
    m_endpoint->setRemotePort(settings.stationPort);
    // The window holds the port that stations answer to for as long as it is
    // open, and asks for this machine's checks and exporter too; where one of
    // them holds it, the window asks through that one and takes the port
    // over when it ends.
    m_endpoint->setPortSharing(PortShare{PortSharing::ServeOrAsk, settings.sharePortWith, true});
    m_localPort = settings.localPort;
    m_endpoint->bind(m_localPort);
}

void PeerAWindow::loadStation()
{
    m_state.stationAddress = m_stationInput->text();
    m_currentStation->setText(m_state.stationAddress);
    m_endpoint->setRemoteHost(m_state.stationAddress);
    const StationAddress &station = m_endpoint->remote();
    if (station.isValid())
        m_announcer->announce(QStringLiteral("station %1 loaded").arg(m_state.stationAddress.trimmed()));
    else
        m_announcer->announce(QStringLiteral("station %1 loaded, but no request can go to it: %2")
                                  .arg(m_state.stationAddress.trimmed(), station.error));
}

void PeerAWindow::sendRequest()
{
    // A port that another program held at start may be free by now: tried
    // again first, and said again if it is still held.
    if (!m_endpoint->isBound() && !m_endpoint->bind(m_localPort))
        return;
    m_endpoint->send(kSohRequest);
}

void PeerAWindow::noteRequestSent()
{
    m_details.lastRequest = QDateTime::currentDateTime();
    updateReplyDetails();
}

void PeerAWindow::handleReplies(ReplyRows &rows)
{
    // The rows go to the list as they were cut, uncopied where the list can
    // keep them so; the memory the list gives back goes to the next rows.
    QByteArray bytes;
    std::vector<std::uint32_t> ends;
    rows.swapStorage(bytes, ends);
    m_rows->adoptRows(bytes, ends);
    rows.swapStorage(bytes, ends);
    m_state.replyCount += rows.replyCount();
    m_lastSender = rows.lastSender();
    m_replySinceLastDelivery = true;
}

void PeerAWindow::noteDelivery()
{
    // Once per wake-up, not once per reply: the clock is read at most a few
    // thousand times a second under a flood.
    if (m_replySinceLastDelivery) {
        m_replySinceLastDelivery = false;
        m_details.lastReply = QDateTime::currentDateTime();
        m_details.lastReplyFrom = hostAddress(m_lastSender);
    }
    publishSoon();
}

void PeerAWindow::updateReplyDetails()
{
    m_details.ignored = m_endpoint->ignoredCount();
    m_details.systemDrops = m_endpoint->systemDropCount();
    m_details.receiveBuffer = m_endpoint->isBound() ? m_endpoint->receiveBufferSize() : 0;
    m_details.normalPriority = m_endpoint->isReading() && !m_endpoint->readsAtRaisedPriority();
    const QString text = describeReplies(m_details);
    m_replyCount->setToolTip(text);
    m_replyCount->setAccessibleDescription(text);
}

bool PeerAWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Return and Enter press a focused button, as Space does.
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        auto *button = qobject_cast<QPushButton *>(watched);
        if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // A key held down presses once, as Space does: its repeats are not presses.
            if (!key->isAutoRepeat())
                button->click();
            return true;
        }
    }
    // The counts move on without new replies (ignored datagrams, drops):
    // fresh figures whenever the operator asks.
    if (watched == m_replyCount && event->type() == QEvent::ToolTip)
        updateReplyDetails();
    return QWidget::eventFilter(watched, event);
}

void PeerAWindow::closeEvent(QCloseEvent *event)
{
    // Nothing more is taken in once the operator has asked to leave.
    m_endpoint->close();
    m_publishing.stop();
    m_speaking.stop();
    // Checks that asked through this window's port are answered first, out
    // of sight; nobody new is taken in. Then the window closes for good.
    m_endpoint->refuseNewcomers();
    if (m_endpoint->servesOthers()) {
        hide();
        connect(m_endpoint, &UdpEndpoint::othersServed, this, &QWidget::close, Qt::UniqueConnection);
        event->ignore();
        return;
    }
    event->accept();
}

void PeerAWindow::publishSoon()
{
    m_publishing.request(kPublishInterval);
}

void PeerAWindow::publish()
{
    m_rows->publish();
    const bool counted = m_state.replyCount != m_shownCount;
    if (counted) {
        m_shownCount = m_state.replyCount;
        m_replyCount->setText(QString::number(m_shownCount));
    }
    // The details follow a datagram ignored or dropped too, not only a reply:
    // a screen reader reads them where a mouse user would hover.
    if (counted || m_endpoint->ignoredCount() != m_details.ignored
        || m_endpoint->systemDropCount() != m_details.systemDrops)
        updateReplyDetails();
    if (counted)
        announceRepliesSoon();
}

void PeerAWindow::announceRepliesSoon()
{
    // Once the last notice has been said, about a second at least: under a
    // flood, speech says where things stand now, never a queue of old counts.
    m_speaking.request(Announcer::speakingTime(m_lastRepliesNotice));
}

void PeerAWindow::announceReplies()
{
    const qint64 rowsSoFar = m_rows->rowsEverShown();
    const qint64 newRows = rowsSoFar - m_announcedRows;
    m_announcedRows = rowsSoFar;
    m_lastRepliesNotice = describeArrival(m_shownCount, newRows);
    m_announcer->announce(m_lastRepliesNotice);
}
void PeerAWindow::showError(const QString &message)
{
    // A message that is still up is not hidden by the next: both are said.
    QString text = message;
    if (m_errorBox->isVisible() || m_errorPending) {
        const QString shown = m_errorBox->text();
        if (shown.endsWith(message))
            text = shown;
        else
            text = shown.right(4000) + QStringLiteral("\n\n") + message;
    }
    m_errorBox->setText(text);
    if (isVisible())
        showErrorBox();
    else
        m_errorPending = true;
}

void PeerAWindow::showErrorBox()
{
    // Over this window, wherever a window manager would put a box whose
    // window it does not know yet (over another copy of peer A, say). The
    // box sizes itself when shown, so it is placed before and again after.
    centerErrorBox();
    m_errorBox->show();
    centerErrorBox();
    m_errorBox->raise();
    m_errorBox->activateWindow();
}

void PeerAWindow::centerErrorBox()
{
    QRect placed = m_errorBox->frameGeometry();
    placed.moveCenter(frameGeometry().center());
    m_errorBox->move(placed.topLeft());
}

void PeerAWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The focus is shown from the start and whenever the window comes back
    // (after a message box, say), not only once Tab was pressed: a keyboard
    // user must see where a key will go.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        setAttribute(Qt::WA_KeyboardFocusChange);
}

void PeerAWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    setAttribute(Qt::WA_KeyboardFocusChange);
    if (m_errorPending) {
        // Once the window is placed, on top of it: shown any sooner, a window
        // manager may put the box under the window it belongs to.
        m_errorPending = false;
        QTimer::singleShot(0, this, &PeerAWindow::showErrorBox);
    }
}
