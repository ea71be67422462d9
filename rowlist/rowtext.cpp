/*
 * Builds text from rows under a size limit: join reads selected rows through the model's display
 * data, and toolTip reshapes a single string.
 */
#include "rowtext.h"

#include <QAbstractItemModel>

namespace RowText {

bool join(const QAbstractItemModel &model, const RowSelection &selection, qint64 maxRows, qint64 maxCharacters,
          QString &text, qint64 *taken)
{
    text.clear();
    qint64 rows = 0;
    bool whole = true;
    for (const RowSelection::Range &range : selection.ranges()) {
        for (int row = range.first; row <= range.last && whole; ++row) {
            // Tested before a row is added, so the last row may run past maxCharacters, and a
            // selection of exactly maxRows short rows still counts as whole.
            if (rows == maxRows || text.size() >= maxCharacters) {
                whole = false;
                break;
            }
            if (rows > 0)
                text += u'\n';
            text += model.index(row, 0).data().toString();
            ++rows;
        }
    }
    if (taken)
        *taken = rows;
    return whole;
}

QString toolTip(const QString &row, int maxCharacters, int lineLength)
{
    QString wrapped;
    int sinceBreak = 0;
    for (const QChar c : QStringView(row).left(maxCharacters)) {
        if (c == u'\n') {
            // The increment below turns this into 0, so the row's own line break starts a fresh
            // count.
            sinceBreak = -1;
        } else if (sinceBreak == lineLength) {
            wrapped += u'\n';
            sinceBreak = 0;
        }
        wrapped += c;
        ++sinceBreak;
    }
    if (row.size() > maxCharacters)
        wrapped += u'\u2026';
    return wrapped;
}

} // namespace RowText
