#include "platform/prompts.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QPushButton>

namespace vx {

namespace {
std::unique_ptr<Prompts> &slot()
{
    static std::unique_ptr<Prompts> current = std::make_unique<DesktopPrompts>();
    return current;
}
} // namespace

Prompts &Prompts::current()
{
    return *slot();
}

std::unique_ptr<Prompts> Prompts::install(std::unique_ptr<Prompts> prompts)
{
    if (!prompts)
        prompts = std::make_unique<DesktopPrompts>();
    std::swap(prompts, slot());
    return prompts;
}

int DesktopPrompts::alert(QWidget *parent, const Alert &a)
{
    QMessageBox box(parent ? parent->window() : nullptr);
    box.setObjectName(a.objectName.isEmpty() ? QStringLiteral("Alert") : a.objectName);
    box.setAccessibleName(box.objectName());
    box.setIcon(a.icon);
    box.setText(a.title);
    box.setInformativeText(a.informativeText);
    box.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    const QStringList titles = a.buttons.isEmpty() ? QStringList{QObject::tr("OK")} : a.buttons;
    QList<QAbstractButton *> buttons;
    for (int i = 0; i < titles.size(); ++i) {
        auto *b = box.addButton(titles[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        b->setAccessibleName(titles[i]);
        buttons << b;
    }
    box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
    box.exec();
    return int(buttons.indexOf(box.clickedButton()));
}

void DesktopPrompts::openSheet(QWidget *parent, QDialog *sheet)
{
    if (parent && sheet->parentWidget() != parent->window())
        sheet->setParent(parent->window(), sheet->windowFlags() | Qt::Sheet);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
}

namespace {
QFileDialog::Options fileOptions(const FileDialogOptions &o)
{
    Q_UNUSED(o);
    return {};
}
} // namespace

QList<QUrl> DesktopPrompts::openFiles(QWidget *parent, const FileDialogOptions &o)
{
    QFileDialog dlg(parent ? parent->window() : nullptr, o.title, o.directory);
    dlg.setObjectName(QStringLiteral("OpenPanel"));
    dlg.setOptions(fileOptions(o));
    dlg.setFileMode(o.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!o.nameFilters.isEmpty())
        dlg.setNameFilters(o.nameFilters);
    if (o.showHidden)
        dlg.setFilter(dlg.filter() | QDir::Hidden);
    dlg.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    if (dlg.exec() != QDialog::Accepted)
        return {};
    return dlg.selectedUrls();
}

QUrl DesktopPrompts::saveFile(QWidget *parent, const FileDialogOptions &o)
{
    QFileDialog dlg(parent ? parent->window() : nullptr, o.title, o.directory);
    dlg.setObjectName(QStringLiteral("SavePanel"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setOptions(fileOptions(o));
    if (!o.suggestedName.isEmpty())
        dlg.selectFile(o.suggestedName);
    if (!o.nameFilters.isEmpty())
        dlg.setNameFilters(o.nameFilters);
    dlg.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedUrls().isEmpty())
        return {};
    return dlg.selectedUrls().first();
}

bool DesktopPrompts::chooseFont(QWidget *parent, const QFont &initial, QFont *chosen)
{
    bool ok = false;
    const QFont f = QFontDialog::getFont(&ok, initial, parent ? parent->window() : nullptr, QString(),
                                         QFontDialog::MonospacedFonts);
    if (ok && chosen)
        *chosen = f;
    return ok;
}

void DesktopPrompts::beep()
{
    QApplication::beep();
}

} // namespace vx
