/*
 * Presents a QLineEdit to assistive tools as editable text, through Qt's text and editable-text
 * interfaces. Reading goes through readableText(), which withholds the text unless it is shown as
 * typed, and changes to the text go through editable(). Caret and selection calls are passed to
 * the box, with offsets and screen positions converted to the form it expects.
 */
#include "textboxaccessible.h"

#include <QFontMetrics>
#include <QLineEdit>

TextBoxAccessible::TextBoxAccessible(QLineEdit *box)
    : QAccessibleWidget(box, QAccessible::EditableText)
{
    // Objects connected to these signals are reported as controlled by the box.
    addControllingSignal(QStringLiteral("textChanged(const QString&)"));
    addControllingSignal(QStringLiteral("returnPressed()"));
}

QLineEdit *TextBoxAccessible::box() const
{
    // The cast holds because the constructor accepts nothing but a QLineEdit.
    return static_cast<QLineEdit *>(widget());
}

// Empty in every echo mode but Normal, so text(), characterCount() and characterRect() give away
// neither the characters of a password nor their number.
QString TextBoxAccessible::readableText() const
{
    return box()->echoMode() == QLineEdit::Normal ? box()->text() : QString();
}

// QLineEdit::setText() works even on a read-only box, since that setting only stops typing; the
// methods that change the text therefore ask here first.
bool TextBoxAccessible::editable() const
{
    return !box()->isReadOnly() && box()->isEnabled();
}

QString TextBoxAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return readableText();
    return QAccessibleWidget::text(t);
}

void TextBoxAccessible::setText(QAccessible::Text t, const QString &text)
{
    if (t != QAccessible::Value) {
        QAccessibleWidget::setText(t, text);
        return;
    }
    if (editable())
        box()->setText(text);
}

QAccessible::State TextBoxAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    // Says what kind of control this is, and stays set for a read-only box; readOnly tells the two
    // apart.
    s.editable = true;
    s.readOnly = box()->isReadOnly();
    s.passwordEdit = box()->echoMode() != QLineEdit::Normal;
    s.selectableText = true;
    return s;
}

void *TextBoxAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The result is a bare void pointer, so it must first be cast to the exact interface asked
    // for: with several base classes, each may lie at a different address.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

void TextBoxAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    // A line edit has at most one selection, so index 0 is the only valid one; otherwise both
    // offsets stay 0.
    if (selectionIndex != 0 || !box()->hasSelectedText())
        return;
    *startOffset = box()->selectionStart();
    *endOffset = box()->selectionEnd();
}

int TextBoxAccessible::selectionCount() const
{
    return box()->hasSelectedText() ? 1 : 0;
}

void TextBoxAccessible::addSelection(int startOffset, int endOffset)
{
    // With room for only one selection, adding one replaces the one before.
    setSelection(0, startOffset, endOffset);
}

void TextBoxAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        box()->deselect();
}

void TextBoxAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // The interface gives an end offset, QLineEdit wants a length: 2 to 5 becomes start 2, length
    // 3.
    if (selectionIndex == 0)
        box()->setSelection(startOffset, endOffset - startOffset);
}

int TextBoxAccessible::cursorPosition() const
{
    return box()->cursorPosition();
}

void TextBoxAccessible::setCursorPosition(int position)
{
    // This also drops the selection.
    box()->setCursorPosition(position);
}

QString TextBoxAccessible::text(int startOffset, int endOffset) const
{
    // Without this test, offsets 4 and 3 would give length -1, which mid() takes as everything up
    // to the end.
    if (startOffset > endOffset)
        return QString();
    return readableText().mid(startOffset, endOffset - startOffset);
}

QString TextBoxAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                            int *endOffset) const
{
    // Offset -2 stands for the caret and is resolved here, before the base class looks for the
    // boundary; other offsets pass unchanged. The next two methods do the same.
    return QAccessibleTextInterface::textBeforeOffset(offset == -2 ? cursorPosition() : offset, boundaryType,
                                                      startOffset, endOffset);
}

QString TextBoxAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                           int *endOffset) const
{
    return QAccessibleTextInterface::textAfterOffset(offset == -2 ? cursorPosition() : offset, boundaryType,
                                                     startOffset, endOffset);
}

QString TextBoxAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                        int *endOffset) const
{
    return QAccessibleTextInterface::textAtOffset(offset == -2 ? cursorPosition() : offset, boundaryType, startOffset,
                                                  endOffset);
}

int TextBoxAccessible::characterCount() const
{
    return int(readableText().size());
}

QRect TextBoxAccessible::characterRect(int offset) const
{
    const QString text = readableText();
    // The position after the last character is a valid caret place but has no character, so it
    // gets an empty rectangle.
    if (offset < 0 || offset >= text.size())
        return QRect();
    // Where the box draws it when it is not scrolled sideways.
    const QFontMetrics metrics(box()->font());
    const QRect inside = box()->contentsRect().marginsRemoved(box()->textMargins());
    // Measures the text before the character as a whole: with a left edge of 2 and 21 pixels of
    // text before it, x is 23.
    const int x = inside.left() + metrics.horizontalAdvance(text.left(offset));
    const int y = inside.top() + (inside.height() - metrics.height()) / 2;
    const QRect rect(x, y, metrics.horizontalAdvance(text.mid(offset, 1)), metrics.height());
    // Assistive tools work in screen coordinates, so only the corner is mapped; the size stays.
    return QRect(box()->mapToGlobal(rect.topLeft()), rect.size());
}

int TextBoxAccessible::offsetAtPoint(const QPoint &point) const
{
    // The point comes in screen coordinates and is first made relative to the box.
    return box()->cursorPositionAt(box()->mapFromGlobal(point));
}

void TextBoxAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // Each caret move scrolls the box. The start comes last, so it is the end in view when the
    // span is too wide, and the caret stays there.
    box()->setCursorPosition(endIndex);
    box()->setCursorPosition(startIndex);
}

QString TextBoxAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // Plain text: one run, with no attributes, over the whole text.
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    return QString();
}

void TextBoxAccessible::deleteText(int startOffset, int endOffset)
{
    // Works on the box's real text, as readableText() would be empty for a password and the edit
    // would lose the rest. Offsets 1 to 3 of "hello" leave "hlo". setText() also clears the undo
    // history and moves the caret to the end.
    if (editable())
        box()->setText(box()->text().remove(startOffset, endOffset - startOffset));
}

void TextBoxAccessible::insertText(int offset, const QString &text)
{
    // Inserting "X" at 1 in "ab" gives "aXb"; an offset past the end is padded with spaces.
    if (editable())
        box()->setText(box()->text().insert(offset, text));
}

void TextBoxAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    // Done in one setText(), so listeners see one change and no half-edited text: "hello" with 1
    // to 3 replaced by "ipp" gives "hipplo".
    if (editable())
        box()->setText(box()->text().replace(startOffset, endOffset - startOffset, text));
}
