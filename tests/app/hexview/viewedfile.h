#pragma once
// A file on disk opened the way documents open files and shown in a hex
// view, for the suites of the view and its parts.  The view goes before
// the document.
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <memory>

#include "document/referencedocument.h"
#include "hexview/hexview.h"
#include "hexview/hexviewlayout.h"
#include "selection/selectioncontroller.h"

namespace vx::test {

// The bytes 0, 1, 2 ... (modulo 256).
inline QByteArray counting(int n)
{
    QByteArray bytes(n, 0);
    for (int i = 0; i < n; ++i)
        bytes[i] = char(i & 0xFF);
    return bytes;
}

// In overwrite mode with byte 0 selected; in a window of its own, or in
// `parent`.
class ViewedFile {
public:
    explicit ViewedFile(const QByteArray &bytes, QSize size = QSize(760, 300), QWidget *parent = nullptr)
    {
        open(write(bytes), size, parent);
    }
    ViewedFile(quint64 sparseLength, QSize size)
    {
        const QString path = m_dir.filePath(QStringLiteral("sparse.bin"));
        const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        QCOMPARE_GE(fd, 0);
        QCOMPARE(::ftruncate(fd, off_t(sparseLength)), 0);
        ::close(fd);
        open(path, size, nullptr);
    }
    ~ViewedFile() { view.reset(); }
    QString path() const { return m_path; }
    QString write(const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("data.bin"));
        QFile f(path);
        const bool written = f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        QTest::qVerify(written, "data file written", "", __FILE__, __LINE__);
        return path;
    }
    void open(const QString &path, QSize size, QWidget *parent)
    {
        m_path = path;
        QVERIFY(doc.readFromUrl(QUrl::fromLocalFile(path)));
        hArray = doc.hByteArray();
        // The document's order: code page, selections, bytes, undo; then the
        // view follows the document's changes of the bytes.
        view = std::make_unique<HexView>(parent);
        view->setCurrentEncoding(QStringLiteral("ISO-8859-1"));
        view->setSelectionController(&controller);
        view->setByteArray(hArray);
        view->setUndoManager(doc.undoManager());
        view->followDocument(&doc);
        controller.setInsertMode(false);
        controller.gotoPosition(0);
        view->resize(size);
        view->show();
        QCoreApplication::processEvents();
    }
    // Makes the view as wide as `bytesPerLine` bytes a line need (the
    // middle of the widths that show that many).
    void fitBytesPerLine(int bytesPerLine)
    {
        const HexViewLayout &lay = view->layout();
        const double ci = lay.charIncrement;
        const double width = lay.leftIndent + lay.offsetAreaWidth + lay.hexAreaOffset + lay.textAreaOffset - ci +
                             (bytesPerLine + 0.5) * 4 * ci;
        view->resize(int(std::ceil(width)) + view->width() - view->viewport()->width(), view->height());
        QCoreApplication::processEvents();
    }

    document::ReferenceDocument doc;
    SelectionController &controller = *doc.selectionController();
    HBYTEARRAY hArray = nullptr;
    std::unique_ptr<HexView> view;

private:
    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace vx::test
