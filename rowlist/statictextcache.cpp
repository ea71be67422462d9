#include "statictextcache.h"

const QStaticText &StaticTextCache::text(const QString &text)
{
    const auto found = m_texts.constFind(text);
    if (found != m_texts.constEnd())
        return *found;
    if (m_texts.size() >= kMaxTexts)
        m_texts.clear();
    QStaticText laidOut(text);
    laidOut.setTextFormat(Qt::PlainText);
    return *m_texts.insert(text, laidOut);
}
