#pragma once

#include <QHash>
#include <QSet>
#include <QString>

// Labels each new to one output: a second "north battery" becomes
// "north battery_2", then "_3"..., the first free one. Each name remembers
// where its count stands, so that a fleet of N stations sharing a label costs
// N steps, not N².
class UniqueLabels
{
public:
    QString take(const QString &label)
    {
        if (!m_taken.contains(label)) {
            m_taken.insert(label);
            return label;
        }
        int &next = m_next[label];
        next = qMax(next, 2);
        QString unique;
        do
            unique = QStringLiteral("%1_%2").arg(label).arg(next++);
        while (m_taken.contains(unique));
        m_taken.insert(unique);
        return unique;
    }

private:
    QSet<QString> m_taken;
    QHash<QString, int> m_next; // the suffix to try next, by label
};
