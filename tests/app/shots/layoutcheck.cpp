#include "layoutcheck.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusFrame>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRubberBand>
#include <QSizeGrip>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionHeader>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>

namespace vx::shots {

namespace {

// A pixel of slack: fractional font metrics round either way.
constexpr int kSlack = 1;

// Widgets whose children are scrolled: the children may lie anywhere.
bool isScrolledContents(const QWidget *widget, const QWidget *window)
{
    for (const QWidget *w = widget->parentWidget(); w != nullptr && w != window; w = w->parentWidget()) {
        if (const auto *area = qobject_cast<const QAbstractScrollArea *>(w->parentWidget()))
            if (area->viewport() == w)
                return true;
    }
    return false;
}

// Overlays drawn over their siblings on purpose.
bool floatsOverSiblings(const QWidget *widget)
{
    return qobject_cast<const QSizeGrip *>(widget) || qobject_cast<const QRubberBand *>(widget) ||
           qobject_cast<const QFocusFrame *>(widget);
}

QRect inWindow(const QWidget *widget, const QWidget *window)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

QString sizeText(const QRect &r)
{
    return QStringLiteral("%1x%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// The room a label leaves its text.
QRect textRoom(const QLabel *label)
{
    QRect room = label->contentsRect();
    const int margin = label->margin();
    room.adjust(margin, margin, -margin, -margin);
    int indent = label->indent();
    if (indent < 0 && label->frameWidth() > 0)
        indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    if (indent > 0) {
        const Qt::Alignment a = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
        if (a & Qt::AlignLeft)
            room.setLeft(room.left() + indent);
        else if (a & Qt::AlignRight)
            room.setRight(room.right() - indent);
        if (a & Qt::AlignTop)
            room.setTop(room.top() + indent);
        else if (a & Qt::AlignBottom)
            room.setBottom(room.bottom() - indent);
    }
    return room;
}

bool isRich(const QLabel *label)
{
    return label->textFormat() == Qt::RichText || label->textFormat() == Qt::MarkdownText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// What a label shows, as plain lines.
QString shownText(const QLabel *label)
{
    if (isRich(label)) {
        QTextDocument doc;
        if (label->textFormat() == Qt::MarkdownText)
            doc.setMarkdown(label->text());
        else
            doc.setHtml(label->text());
        return doc.toPlainText();
    }
    QString text = label->text();
    // With a buddy a single '&' marks the mnemonic and is not drawn.
    if (label->buddy() != nullptr)
        text.replace(QRegularExpression(QStringLiteral("&(.)")), QStringLiteral("\\1"));
    return text;
}

// Why the label's text does not fit, or an empty text when it does.
QString cutText(const QLabel *label)
{
    if (label->text().isEmpty() || !label->pixmap().isNull())
        return {};
    const QRect room = textRoom(label);
    const QFontMetrics fm = label->fontMetrics();
    const QString text = shownText(label);
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (label->wordWrap()) {
        // The longest word must fit on a line, and the wrapped lines in the height.
        int widest = 0;
        for (const QString &word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            widest = std::max(widest, fm.horizontalAdvance(word));
        if (widest > room.width() + kSlack)
            return QStringLiteral("a word %1 px wide in %2 px").arg(widest).arg(room.width());
        const int needed = label->heightForWidth(label->width());
        if (needed > label->height() + kSlack)
            return QStringLiteral("%1 px high in %2 px").arg(needed).arg(label->height());
        return {};
    }
    int widest = 0;
    for (const QString &line : lines)
        widest = std::max(widest, fm.horizontalAdvance(line));
    if (isRich(label)) {
        // Rich text is laid out by a document: its own ideal width counts.
        QTextDocument doc;
        doc.setDefaultFont(label->font());
        doc.setDocumentMargin(0);
        doc.setHtml(label->text());
        widest = std::max(widest, int(std::ceil(doc.idealWidth())));
    }
    if (widest > room.width() + kSlack)
        return QStringLiteral("%1 px wide in %2 px").arg(widest).arg(room.width());
    const int high = fm.height() + int(lines.size() - 1) * fm.lineSpacing();
    if (high > room.height() + kSlack)
        return QStringLiteral("%1 px high in %2 px").arg(high).arg(room.height());
    return {};
}

// A button's text (push buttons, check boxes, radio buttons) narrower than
// the button needs.
QString cutButtonText(const QAbstractButton *button)
{
    if (button->text().isEmpty())
        return {};
    if (!qobject_cast<const QPushButton *>(button) && !qobject_cast<const QCheckBox *>(button) &&
        !qobject_cast<const QRadioButton *>(button))
        return {};
    int needed = button->sizeHint().width();
    if (qobject_cast<const QPushButton *>(button)) {
        // A push button's hint holds the style's least width; only its text
        // and margins must fit.
        QString text = button->text();
        text.replace(QRegularExpression(QStringLiteral("&(.)")), QStringLiteral("\\1"));
        const QStyle *style = button->style();
        needed = button->fontMetrics().horizontalAdvance(text) + style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        if (!button->icon().isNull())
            needed += button->iconSize().width() + 4;
    }
    if (button->width() + kSlack < needed)
        return QStringLiteral("%1 px wide, needs %2").arg(button->width()).arg(needed);
    return {};
}

// The options a view and its delegate paint a cell or a header section
// with are made by protected members; these give the check the same ones.
struct ViewOptions : QAbstractItemView {
    using QAbstractItemView::initViewItemOption;
};
struct DelegateOptions : QStyledItemDelegate {
    using QStyledItemDelegate::initStyleOption;
};
struct HeaderOptions : QHeaderView {
    using QHeaderView::initStyleOptionForIndex;
};
struct ComboOptions : QComboBox {
    using QComboBox::initStyleOption;
};

// A pop-up button's chosen text (and icon) wider than the field the style
// draws it in, where it is elided.  Editable boxes scroll their text.
QString cutComboText(const QComboBox *box)
{
    if (box->isEditable() || box->currentText().isEmpty())
        return {};
    QStyleOptionComboBox option;
    (box->*(&ComboOptions::initStyleOption))(&option);
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    // The label is drawn a pixel inside the field on each side.
    const int room = field.width() - 2;
    int needed = box->fontMetrics().horizontalAdvance(option.currentText);
    if (!option.currentIcon.isNull())
        needed += option.iconSize.width() + 4;
    if (needed > room + kSlack)
        return QStringLiteral("%1 px wide in %2 px").arg(needed).arg(room);
    return {};
}

int widestLine(const QFontMetrics &fm, const QString &text)
{
    int widest = 0;
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("[\\n\\x{2028}]"))))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

// Why the cell's text does not fit the room the style leaves it in the
// cell's rectangle `rect` (the view's coordinates), or an empty text.
// A cell whose delegate asks for more room than it has is measured the way
// the style draws a styled delegate's text (the room beside the check box
// and icon, less the text margins, where it elides); a cell of any other
// delegate by the size it asks for.
QString cutCell(const QAbstractItemView *view, const QModelIndex &index, const QRect &rect)
{
    QStyleOptionViewItem option;
    (view->*(&ViewOptions::initViewItemOption))(&option);
    option.rect = rect;
    QAbstractItemDelegate *delegate = view->itemDelegateForIndex(index);
    if (index.data(Qt::DisplayRole).toString().isEmpty())
        return {};
    // A delegate that draws its own way and fits its text itself says so
    // by asking for no more than the cell.
    const QSize needed = delegate->sizeHint(option, index);
    if (needed.width() <= rect.width() + kSlack && needed.height() <= rect.height() + kSlack)
        return {};
    const auto *styled = qobject_cast<const QStyledItemDelegate *>(delegate);
    if (styled == nullptr)
        return QStringLiteral("%1x%2 px in %3x%4 px")
            .arg(needed.width())
            .arg(needed.height())
            .arg(rect.width())
            .arg(rect.height());
    (styled->*(&DelegateOptions::initStyleOption))(&option, index);
    if (option.text.isEmpty())
        return {};
    const QStyle *style = view->style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &option, view);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int room = textRect.width() - 2 * margin;
    // Laid out in lines as the style does: wrapped text gets more lines,
    // and a line wider than the room or lines below it are elided.
    QString text = option.text;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, option.font);
    QTextOption wrapping;
    wrapping.setWrapMode(option.features & QStyleOptionViewItem::WrapText ? QTextOption::WordWrap
                                                                           : QTextOption::ManualWrap);
    layout.setTextOption(wrapping);
    qreal high = 0;
    qreal widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        high += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    if (std::ceil(widest) > room + kSlack)
        return QStringLiteral("%1 px wide in %2 px").arg(std::ceil(widest)).arg(room);
    if (std::ceil(high) > textRect.height() + kSlack)
        return QStringLiteral("%1 px high in %2 px").arg(std::ceil(high)).arg(textRect.height());
    return {};
}

QString cellName(const QModelIndex &index)
{
    QString name = QStringLiteral("row %1, column %2").arg(index.row()).arg(index.column());
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
        name += QStringLiteral(" under row %1").arg(up.row());
    return name;
}

// The cells of the rows on screen: rows of collapsed parents have no
// rectangle, and rows scrolled out of sight are left alone.  Rows are laid
// out in the model's order, so the walk ends at the first row below the
// viewport.
void checkCells(QAbstractItemView *view, QList<LayoutFault> &faults)
{
    const QAbstractItemModel *model = view->model();
    if (model == nullptr)
        return;
    const QRect shown = view->viewport()->rect();
    bool below = false;
    std::function<void(const QModelIndex &)> rows = [&](const QModelIndex &parent) {
        const int columns = model->columnCount(parent);
        for (int row = 0; row < model->rowCount(parent) && !below; ++row) {
            for (int column = 0; column < columns; ++column) {
                const QModelIndex index = model->index(row, column, parent);
                const QRect rect = view->visualRect(index);
                if (rect.isEmpty())
                    continue;
                if (rect.top() > shown.bottom() && column == 0) {
                    below = true;
                    return;
                }
                if (!rect.intersects(shown))
                    continue;
                const QString why = cutCell(view, index, rect);
                if (!why.isEmpty())
                    faults << LayoutFault{LayoutFault::Kind::CutText, widgetLabel(view), QString(),
                                          QStringLiteral("%1 \"%2\": %3")
                                              .arg(cellName(index), index.data().toString().left(60), why)};
            }
            const QModelIndex first = model->index(row, 0, parent);
            if (model->hasChildren(first) && !view->visualRect(model->index(0, 0, first)).isEmpty())
                rows(first);
        }
    };
    rows(view->rootIndex());
}

// The header's sections on screen whose title does not fit the room the
// style leaves it (beside a sort indicator, within the header's margins).
void checkHeader(QHeaderView *header, QList<LayoutFault> &faults)
{
    const QAbstractItemModel *model = header->model();
    if (model == nullptr)
        return;
    const bool across = header->orientation() == Qt::Horizontal;
    const int length = across ? header->viewport()->width() : header->viewport()->height();
    for (int section = 0; section < header->count(); ++section) {
        const int at = header->sectionViewportPosition(section);
        const int size = header->sectionSize(section);
        if (header->isSectionHidden(section) || size <= 0 || at + size <= 0 || at >= length)
            continue;
        QStyleOptionHeader option;
        (header->*(&HeaderOptions::initStyleOptionForIndex))(&option, section);
        // The title as the model gives it: the style may have shortened the option's.
        option.text = model->headerData(section, header->orientation(), Qt::DisplayRole).toString();
        if (option.text.isEmpty())
            continue;
        option.rect = across ? QRect(at, 0, size, header->viewport()->height())
                             : QRect(0, at, header->viewport()->width(), size);
        const QRect room = header->style()->subElementRect(QStyle::SE_HeaderLabel, &option, header);
        const QFontMetrics fm = option.fontMetrics;
        const int needed = across ? widestLine(fm, option.text)
                                  : fm.height() + int(option.text.count(QLatin1Char('\n'))) * fm.lineSpacing();
        const int given = across ? room.width() : room.height();
        if (needed > given + kSlack)
            faults << LayoutFault{LayoutFault::Kind::CutText, widgetLabel(header), QString(),
                                  QStringLiteral("section %1 \"%2\": %3 px in %4 px")
                                      .arg(section)
                                      .arg(option.text.left(60))
                                      .arg(needed)
                                      .arg(given)};
    }
}

// Each label of the form level with its field: its middle within the
// field's height.  Nested forms are checked with the widget they lay out.
void checkForm(QFormLayout *form, QWidget *window, QList<LayoutFault> &faults)
{
    for (int row = 0; row < form->rowCount(); ++row) {
        QLayoutItem *labelItem = form->itemAt(row, QFormLayout::LabelRole);
        QLayoutItem *fieldItem = form->itemAt(row, QFormLayout::FieldRole);
        QWidget *label = labelItem != nullptr ? labelItem->widget() : nullptr;
        QWidget *field = fieldItem != nullptr ? fieldItem->widget() : nullptr;
        if (label == nullptr || field == nullptr || !label->isVisibleTo(window) || !field->isVisibleTo(window))
            continue;
        const QRect l = inWindow(label, window);
        // A row of several controls counts where its controls are drawn,
        // not where its (invisible) container reaches.
        QRect f;
        if (field->layout() != nullptr) {
            for (QObject *child : field->children())
                if (auto *w = qobject_cast<QWidget *>(child); w != nullptr && !w->isWindow() && w->isVisibleTo(window))
                    f |= inWindow(w, window);
        }
        if (f.isEmpty())
            f = inWindow(field, window);
        const int middle = l.center().y();
        if (middle < f.top() || middle > f.bottom())
            faults << LayoutFault{LayoutFault::Kind::LabelApart, widgetLabel(label), widgetLabel(field),
                                  QStringLiteral("label %1, field %2").arg(sizeText(l), sizeText(f))};
    }
}

void walk(QWidget *widget, QWidget *window, QList<LayoutFault> &faults)
{
    const QRect windowRect = window->rect();
    QList<QWidget *> shown;
    for (QObject *child : widget->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        if (w == nullptr || w->isWindow() || !w->isVisibleTo(window) || w->width() <= 0 || w->height() <= 0)
            continue;
        // A splitter moves a pane it collapsed out of sight, keeping its size.
        if (auto *splitter = qobject_cast<QSplitter *>(widget)) {
            const int i = splitter->indexOf(w);
            if (i >= 0 && splitter->sizes().value(i) == 0)
                continue;
        }
        shown << w;
    }
    const bool scrolled = isScrolledContents(widget, window) ||
                          [&] {
                              const auto *area = qobject_cast<const QAbstractScrollArea *>(widget->parentWidget());
                              return area != nullptr && area->viewport() == widget;
                          }();
    for (QWidget *w : shown) {
        if (!scrolled) {
            const QRect r = inWindow(w, window);
            if (!windowRect.contains(r))
                faults << LayoutFault{LayoutFault::Kind::OutsideWindow, widgetLabel(w), widgetLabel(window),
                                      QStringLiteral("%1 in %2x%3").arg(sizeText(r)).arg(windowRect.width())
                                          .arg(windowRect.height())};
            else if (!widget->rect().contains(w->geometry()))
                faults << LayoutFault{LayoutFault::Kind::OutsideParent, widgetLabel(w), widgetLabel(widget),
                                      QStringLiteral("%1 in %2x%3").arg(sizeText(w->geometry()))
                                          .arg(widget->width()).arg(widget->height())};
        }
        if (auto *label = qobject_cast<QLabel *>(w)) {
            const QString why = cutText(label);
            if (!why.isEmpty())
                faults << LayoutFault{LayoutFault::Kind::CutText, widgetLabel(w), QString(),
                                      QStringLiteral("\"%1\": %2").arg(shownText(label).left(60), why)};
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            const QString why = cutButtonText(button);
            if (!why.isEmpty())
                faults << LayoutFault{LayoutFault::Kind::CutText, widgetLabel(w), QString(),
                                      QStringLiteral("\"%1\": %2").arg(button->text(), why)};
        } else if (auto *box = qobject_cast<QComboBox *>(w)) {
            const QString why = cutComboText(box);
            if (!why.isEmpty())
                faults << LayoutFault{LayoutFault::Kind::CutText, widgetLabel(w), QString(),
                                      QStringLiteral("\"%1\": %2").arg(box->currentText(), why)};
        } else if (auto *header = qobject_cast<QHeaderView *>(w)) {
            checkHeader(header, faults);
        } else if (auto *view = qobject_cast<QAbstractItemView *>(w)) {
            checkCells(view, faults);
        }
    }
    for (int i = 0; i < shown.size(); ++i) {
        if (floatsOverSiblings(shown[i]))
            continue;
        for (int j = i + 1; j < shown.size(); ++j) {
            if (floatsOverSiblings(shown[j]))
                continue;
            const QRect common = shown[i]->geometry().intersected(shown[j]->geometry());
            if (!common.isEmpty())
                faults << LayoutFault{LayoutFault::Kind::Overlap, widgetLabel(shown[i]), widgetLabel(shown[j]),
                                      QStringLiteral("%1 in common").arg(sizeText(common))};
        }
    }
    if (auto *form = qobject_cast<QFormLayout *>(widget->layout()))
        checkForm(form, window, faults);
    for (QWidget *w : shown)
        walk(w, window, faults);
}

} // namespace

QString widgetLabel(const QWidget *widget)
{
    return QStringLiteral("%1(%2)").arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName());
}

QList<LayoutFault> checkLayout(QWidget *window)
{
    QList<LayoutFault> faults;
    if (window != nullptr)
        walk(window, window, faults);
    return faults;
}

QString describe(const LayoutFault &fault)
{
    switch (fault.kind) {
    case LayoutFault::Kind::OutsideWindow:
        return QStringLiteral("%1 reaches outside its window %2: %3").arg(fault.widget, fault.other, fault.detail);
    case LayoutFault::Kind::OutsideParent:
        return QStringLiteral("%1 reaches outside its parent %2: %3").arg(fault.widget, fault.other, fault.detail);
    case LayoutFault::Kind::Overlap:
        return QStringLiteral("%1 overlaps %2: %3").arg(fault.widget, fault.other, fault.detail);
    case LayoutFault::Kind::CutText:
        return QStringLiteral("%1 cuts its text %2").arg(fault.widget, fault.detail);
    case LayoutFault::Kind::LabelApart:
        return QStringLiteral("%1 stands apart from its field %2: %3").arg(fault.widget, fault.other, fault.detail);
    }
    return {};
}

QStringList describe(const QList<LayoutFault> &faults)
{
    QStringList lines;
    for (const LayoutFault &f : faults)
        lines << describe(f);
    return lines;
}

} // namespace vx::shots
