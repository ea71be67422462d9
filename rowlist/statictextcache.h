#pragma once

#include <QHash>
#include <QStaticText>
#include <QString>

// Rows laid out once and drawn again from the layout: replies repeat the
// same short fields ("OK", a station's name) row after row, and laying a
// text out costs far more than drawing it. Holds at most kMaxTexts; when
// full, it starts afresh.
class StaticTextCache
{
public:
    static constexpr qsizetype kMaxTexts = 512;

    // The text, laid out as plain text (never read as markup).
    const QStaticText &text(const QString &text);
    void clear() { m_texts.clear(); }

private:
    QHash<QString, QStaticText> m_texts;
};
