#pragma once

#include <QWidget>

// Says a short text to a screen reader wherever the keyboard focus is. It is
// never drawn: to assistive technology it is a notification that appears with
// the text as its name (Orca speaks such a notification when it shows, and
// keeps it in its list of notifications).
class Announcer : public QWidget
{
    Q_OBJECT
public:
    explicit Announcer(QWidget *parent);

    void announce(const QString &text);

    // The text last announced (for tests).
    QString lastAnnouncement() const { return accessibleName(); }
    int announcementCount() const { return m_count; }

private:
    int m_count = 0;
};
