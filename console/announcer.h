#pragma once

#include <QWidget>

#include <chrono>

// Says a short text to a screen reader wherever the keyboard focus is. It is
// never drawn: to assistive technology it is a notification that appears with
// the text as its name (Orca speaks such a notification when it shows, and
// keeps it in its list of notifications).
// Qt 6.4, which Debian 12 and the Windows build have, has no event for this:
// QAccessibleAnnouncementEvent came with Qt 6.8. With a Qt that has it,
// announce() should raise that event instead of renaming a hidden widget.
class Announcer : public QWidget
{
    Q_OBJECT
public:
    explicit Announcer(QWidget *parent);

    void announce(const QString &text);

    // About how long a screen reader takes to say the text at an ordinary
    // rate, and never less than a second: a number of many digits takes
    // several words. Orca says one notification after another, so the next
    // should wait this long for speech to keep up.
    static std::chrono::milliseconds speakingTime(const QString &text);

    // The text last announced (for tests).
    QString lastAnnouncement() const { return accessibleName(); }
    int announcementCount() const { return m_count; }

private:
    int m_count = 0;
};
