/*
 * Passes a text to assistive technology by renaming a hidden widget and raising a show event for
 * it, and estimates how long the text takes to say.
 */
#include "announcer.h"

#include "consoleaccessibility.h"

#include <QAccessible>

#include <algorithm>

Announcer::Announcer(QWidget *parent)
    : QWidget(parent)
{
    installConsoleAccessibility();
    setObjectName(QStringLiteral("announcer"));
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void Announcer::announce(const QString &text)
{
    ++m_count;
    setAccessibleName(text);
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

std::chrono::milliseconds Announcer::speakingTime(const QString &text)
{
    constexpr std::chrono::milliseconds kPerCharacter{55};
    constexpr std::chrono::milliseconds kPerDigit{150};
    constexpr std::chrono::milliseconds kShortest{1000};
    const qint64 digits = std::count_if(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    // Digits count twice, as characters and as digits: "12 rows" gives 7 * 55 + 2 * 150 = 685 ms,
    // raised to 1000.
    const std::chrono::milliseconds said = kPerCharacter * qint64(text.size()) + kPerDigit * digits;
    return std::max(kShortest, said);
}
