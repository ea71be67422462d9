#pragma once

#include "peerawindow.h"
#include "udpendpoint.h"

#include <QAbstractItemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include "rowlistview.h"
#include <QTest>

// Drives the window the way an operator does: finds controls by name, types,
// clicks, and reads what is on screen.
class WindowDriver
{
public:
    explicit WindowDriver(PeerAWindow &window) : m_window(window) {}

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
