#pragma once

#include "rowselection.h"

#include <QString>

class QAbstractItemModel;

// Text made from a list's rows: for the clipboard and for a tooltip.
namespace RowText {

// The selected rows of the model's first column in list order, joined by
// "\n" with none at the end; at most maxRows rows and about maxCharacters
// characters. Returns false when it stopped there; taken gets how many rows
// it took.
bool join(const QAbstractItemModel &model, const RowSelection &selection, qint64 maxRows, qint64 maxCharacters,
          QString &text, qint64 *taken = nullptr);

// A row as a tooltip shows it: cut after maxCharacters with "…", and broken
// into lines of at most lineLength characters so that it stays on the screen.
QString toolTip(const QString &row, int maxCharacters, int lineLength);

} // namespace RowText
