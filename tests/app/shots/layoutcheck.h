#pragma once
// What a reviewer notices first in a window's picture, found in its widget
// tree: a control that reaches outside its window or its parent, sibling
// controls drawn over each other, a text cut short (a label's, a button's,
// a pop-up button's chosen item, the cells and header sections of an item
// view that are on screen), and a form's label standing apart from its
// field (above or below it).
// Scrolled contents (inside a scroll area's viewport) may lie outside by
// design and are measured against the viewport only where they overlap.
#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace vx::shots {

struct LayoutFault {
    enum class Kind { OutsideWindow, OutsideParent, Overlap, CutText, LabelApart };
    Kind kind;
    QString widget; // "Class(objectName)" of the control
    QString other;  // the sibling it overlaps, the parent it leaves, the field of a label
    QString detail; // sizes and text
};

// The faults of `window` and every visible widget under it.
QList<LayoutFault> checkLayout(QWidget *window);

// One line per fault, for a report.
QString describe(const LayoutFault &fault);
QStringList describe(const QList<LayoutFault> &faults);

// "Class(objectName)" of a widget.
QString widgetLabel(const QWidget *widget);

} // namespace vx::shots
