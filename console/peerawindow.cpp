#include "peerawindow.h"

#include "controltable.h"
#include "replytext.h"
#include "rowlistmodel.h"
#include "rowlistview.h"
#include "udpendpoint.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>

#include <limits>

namespace {

template <typename Widget>
Widget *placeControl(Widget *widget, QWidget *window)
{
    const ControlPlacement &place = controlPlacement(qPrintable(widget->objectName()));
    widget->setGeometry(controlGeometry(place));
    widget->setFont(controlFont(place, window->font()));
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
    auto *box = makeControl<QLineEdit>(name, window);
    box->setMaxLength(std::numeric_limits<int>::max());
    box->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    if (caption) {
        caption->setBuddy(box);
        box->setAccessibleName(caption->text());
    }
    return box;
}

} // namespace

PeerAWindow::PeerAWindow(PeerAPorts ports, qint64 rowCapacity, QWidget *parent)
    : QWidget(parent)
    , m_ports(ports)
{
    setObjectName(QStringLiteral("frm_peerA"));
    setWindowTitle(QStringLiteral("peer A"));
    setFixedSize(twipsToPixels(kClientWidthTwips), twipsToPixels(kClientHeightTwips));

    m_rows = new RowListModel(rowCapacity, this);
    buildControls();
    setFocusOrder();

    udpPeerA = new UdpEndpoint(this);
    udpPeerA->setObjectName(QStringLiteral("udpPeerA"));

    m_errorBox = new QMessageBox(QMessageBox::Warning, QStringLiteral("peer A"), QString(),
                                 QMessageBox::Ok, this);
    m_errorBox->setObjectName(QStringLiteral("errorMessage"));
    m_errorBox->setWindowModality(Qt::NonModal);

    m_publishTimer.setSingleShot(true);
    connect(&m_publishTimer, &QTimer::timeout, this, &PeerAWindow::publish);

    connect(load_IP, &QPushButton::clicked, this, &PeerAWindow::load_IP_Click);
    connect(cmd_TX1, &QPushButton::clicked, this, &PeerAWindow::cmd_TX1_Click);
    connect(Command1, &QPushButton::clicked, this, &PeerAWindow::Command1_Click);
    connect(udpPeerA, &UdpEndpoint::DataArrival, this, &PeerAWindow::udpPeerA_DataArrival);
    connect(udpPeerA, &UdpEndpoint::deliveryFinished, this, &PeerAWindow::publishSoon);
    connect(udpPeerA, &UdpEndpoint::errorOccurred, this, &PeerAWindow::showError);

    frm_peerA_Load();
}

void PeerAWindow::buildControls()
{
    Picture1 = makeControl<QLabel>("Picture1", this);
    Picture1->setPixmap(QPixmap(QStringLiteral(":/assets/logo.jpg")));
    Picture1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Picture1->setFocusPolicy(Qt::StrongFocus);
    Picture1->setAccessibleName(QStringLiteral("peer A logo"));

    Label10 = makeLabel("Label10", QStringLiteral("KD-70 SOH request"), this);
    QPalette red = Label10->palette();
    red.setColor(QPalette::WindowText, QColor(255, 0, 0));
    Label10->setPalette(red);

    Label2 = makeLabel("Label2", QStringLiteral("ENTER Station IP"), this);
    Text1 = makeTextBox("Text1", Label2, this);
    load_IP = makeButton("load_IP", QStringLiteral("LOAD IP"), this);
    Label1 = makeLabel("Label1", QStringLiteral("Current Station IP"), this);
    Text2 = makeTextBox("Text2", Label1, this);
    Label4 = makeLabel("Label4", QStringLiteral("received packets"), this);
    txt3 = makeTextBox("txt3", Label4, this);

    List1 = makeControl<RowListView>("List1", this);
    List1->setModel(m_rows);
    List1->setAccessibleName(QStringLiteral("Fields of the received SOH replies"));

    cmd_TX1 = makeButton("cmd_TX1", QStringLiteral("SOH REQUEST"), this);
    Command1 = makeButton("Command1", QStringLiteral("EXIT"), this);
}

void PeerAWindow::setFocusOrder()
{
    // Tab index order; labels take no focus.
    QWidget *order[] = {Command1, cmd_TX1, Text1, txt3, load_IP, Text2, List1, Picture1};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    Command1->setFocus();
}

void PeerAWindow::frm_peerA_Load()
{
    m_state.sohTag = QString::fromLatin1(kSohTag);
    m_state.stationIP = QString::fromLatin1(kDefaultStation);
    Text2->setText(m_state.stationIP);
    udpPeerA->setRemoteHost(m_state.stationIP);
    udpPeerA->setRemotePort(m_ports.station);
    udpPeerA->Bind(m_ports.local);
}

void PeerAWindow::load_IP_Click()
{
    m_state.stationIP = Text1->text();
    Text2->setText(m_state.stationIP);
    udpPeerA->setRemoteHost(m_state.stationIP);
}

void PeerAWindow::cmd_TX1_Click()
{
    udpPeerA->SendData(QString::fromLatin1(kSohRequest));
}

void PeerAWindow::udpPeerA_DataArrival(qint64 /*bytesTotal*/)
{
    QString data;
    udpPeerA->GetData(data);
    m_state.rxText = data;
    if (!ReplyText::split(m_state.rxText, m_state.sohTag, m_state.sohBody, m_state.sohFields))
        return;
    m_state.lastReply = m_state.rxText;
    for (const QStringView field : std::as_const(m_state.sohFields))
        m_rows->append(ReplyText::trimSpaces(field));
    ++m_state.rxCount;
}

void PeerAWindow::Command1_Click()
{
    close();
}

void PeerAWindow::closeEvent(QCloseEvent *event)
{
    // Nothing more is taken in once the operator has asked to leave.
    udpPeerA->close();
    m_publishTimer.stop();
    event->accept();
}

void PeerAWindow::publishSoon()
{
    if (m_publishTimer.isActive())
        return;
    const qint64 since = m_sinceLastPublish.isValid() ? m_sinceLastPublish.elapsed() : kPublishIntervalMs;
    if (since >= kPublishIntervalMs)
        publish();
    else
        m_publishTimer.start(int(kPublishIntervalMs - since));
}

void PeerAWindow::publish()
{
    m_sinceLastPublish.start();
    m_rows->publish();
    if (m_state.rxCount != m_shownCount) {
        m_shownCount = m_state.rxCount;
        txt3->setText(QString::number(m_shownCount));
    }
}

void PeerAWindow::showError(const QString &message)
{
    m_errorBox->setText(message);
    if (isVisible())
        m_errorBox->show();
    else
        m_errorPending = true;
}

void PeerAWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_errorPending) {
        m_errorPending = false;
        m_errorBox->show();
    }
}
