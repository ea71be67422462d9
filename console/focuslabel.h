#pragma once

#include <QLabel>

// A label that can take the keyboard focus (for a screen reader to read it)
// and shows a focus frame while it has it.
class FocusLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override;
};
