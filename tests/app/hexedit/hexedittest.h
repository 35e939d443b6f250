// Shared set-up of the editor and clipboard tests: a real document over a
// real file, the real selection controller and undo manager, and a small
// host standing in for the view (it counts beeps, scroll requests and
// redraws and passes caret notices on to the editor).
#pragma once

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "app/qtestmain.h"
#include "arraybytes.h"
#include "bytearray.h"
#include "byteview.h"
#include "coreenvironment.h"
#include "document/referencedocument.h"
#include "guitest.h"
#include "hexview/hexclipboard.h"
#include "hexview/hexeditor.h"
#include "mem.h"
#include "platform/prompts.h"
#include "rc.h"
#include "selection/caretobserver.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"
#include "text/codepages.h"
#include "undo/undomanager.h"

namespace vxtest {

using Bytes = std::vector<unsigned char>;

// Answers every prompt from a script and records what was asked.
class ScriptedPrompts : public vx::Prompts {
public:
    std::vector<vx::Alert> alerts;
    QUrl saveUrl;
    QString saveTitle;
    int beeps = 0;
    int alert(QWidget *, const vx::Alert &a) override
    {
        alerts.push_back(a);
        return 0;
    }
    void openSheet(QWidget *, QDialog *) override {}
    QList<QUrl> openFiles(QWidget *, const vx::FileDialogOptions &) override { return {}; }
    QUrl saveFile(QWidget *, const vx::FileDialogOptions &o) override
    {
        saveTitle = o.title;
        return saveUrl;
    }
    bool chooseFont(QWidget *, const QFont &, QFont *) override { return false; }
    void beep() override { ++beeps; }
};

class TestHost : public vx::HexEditorHost, public vx::CaretObserver {
public:
    QWidget widget;
    vx::HexEditor *editor = nullptr;
    int perLine = 16;
    int visibleLines = 4;
    int beeps = 0;
    int redraws = 0;
    vx::LineOffsetFormat format = vx::LineOffsetFormat::Hex;
    int offsetColumnWidth = 40; // x below this is the offset column
    qint64 scrolledTo = -1;
    int scrolledToStart = 0;
    int scrolledToEnd = 0;
    int pageScrolls = 0;
    std::vector<bool> insertModes;
    vx::Ref<HBYTEARRAY> array;
    QString encoding = QStringLiteral("ISO_8859-1:1987");
    mutable vx::StringFactory factory;

    // What the view does when the document gives it an array.
    void setByteArray(HBYTEARRAY hArray)
    {
        array = vx::sharedByteArray(hArray);
        if (editor != nullptr)
            editor->byteArrayChanged();
    }
    void setCurrentEncoding(const QString &name) { encoding = name; }

    // HexEditorHost
    QWidget *hostWidget() override { return &widget; }
    HBYTEARRAY byteArray() const override { return array.get(); }
    QString currentEncoding() const override { return encoding; }
    vx::StringFactory &stringFactory() const override { return factory; }
    QString textForBytes(const QByteArray &bytes, bool textColumn) const override
    {
        return factory.columnText(bytes, textColumn, encoding, u'.');
    }
    int bytesPerLine() const override { return perLine; }
    qint64 bytesPerPage() const override { return qint64(perLine) * visibleLines; }
    void scrollPageUp() override { --pageScrolls; }
    void scrollPageDown() override { ++pageScrolls; }
    void scrollToBeginningOfDocument() override { ++scrolledToStart; }
    void scrollToEndOfDocument() override { ++scrolledToEnd; }
    void scrollToBytePos(qint64 pos) override { scrolledTo = pos; }
    void updateSelection(bool) override { ++redraws; }
    // One byte per 10 pixels after the offset column, 20 pixels a line.
    qint64 byteOffsetFromPosInView(const QPoint &p) const override
    {
        return qint64(p.y() / 20) * perLine + qMax(0, (p.x() - offsetColumnWidth) / 10);
    }
    QRect lineRectForByte(qint64 pos) const override { return QRect(0, int(pos / perLine) * 20, 400, 20); }
    bool isInOffsetColumn(const QPoint &p) const override { return p.x() < offsetColumnWidth; }
    vx::LineOffsetFormat offsetFormat() const override { return format; }
    void setOffsetFormat(vx::LineOffsetFormat f) override { format = f; }
    void insertModeChanged(bool insert) override { insertModes.push_back(insert); }
    void beep() override { ++beeps; }

    // CaretObserver
    void updateForPosition(qint64) override {}
    void caretPosChanged(qint64) override
    {
        if (editor != nullptr)
            editor->caretOrSelectionMoved();
    }
    void ensurePosVisible(qint64) override {}
    bool selectionByteValid(qint64) override { return true; }
    void updateContentOfSelection(vx::Selection *) override
    {
        if (editor != nullptr)
            editor->caretOrSelectionMoved();
    }
    void hideCaret() override {}
    void showCaret() override {}
};

inline Bytes counting(int n)
{
    Bytes b(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        b[size_t(i)] = static_cast<unsigned char>(i);
    return b;
}

inline Bytes ascii(const char *text)
{
    return Bytes(text, text + qstrlen(text));
}

// Runs the event loop until the condition holds (false after `ms`).
inline bool waitFor(const std::function<bool()> &condition, int ms = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// A document over a real file with the editor and the stand-in view.
class EditorTest : public ::testing::Test {
public: // the tables of cases drive the fixture from lambdas
    void SetUp() override
    {
        auto prompts = std::make_unique<ScriptedPrompts>();
        m_prompts = prompts.get();
        vx::Prompts::install(std::move(prompts));
    }
    void TearDown() override
    {
        m_editors.clear();
        m_docs.clear();
        QGuiApplication::clipboard()->clear();
        drainDeferredDeletes();
        vx::Prompts::install(nullptr);
    }

    QString makeFile(const QString &name, const Bytes &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size()));
        return path;
    }

    // Opens the bytes as a document (no window) with an editor on it, in
    // overwrite mode on byte 0 as a new document is.
    vx::HexEditor *open(const Bytes &bytes, const QString &name = QStringLiteral("doc.bin"))
    {
        auto doc = std::make_unique<vx::document::ReferenceDocument>();
        EXPECT_TRUE(doc->readFromUrl(QUrl::fromLocalFile(makeFile(name, bytes))));
        return attach(std::move(doc));
    }

    vx::HexEditor *attach(std::unique_ptr<vx::document::ReferenceDocument> doc)
    {
        auto host = std::make_unique<TestHost>();
        auto editor = std::make_unique<vx::HexEditor>(host.get());
        host->editor = editor.get();
        vx::SelectionController *c = doc->selectionController();
        c->setBytesPerLine(host->perLine);
        c->setCaretObserver(host.get());
        editor->setSelectionController(c);
        host->setByteArray(doc->hByteArray());
        editor->setUndoManager(doc->undoManager());
        m_doc = doc.get();
        m_host = host.get();
        m_editor = editor.get();
        m_docs.push_back(std::move(doc));
        m_hosts.push_back(std::move(host));
        m_editors.push_back(std::move(editor));
        return m_editor;
    }

    Bytes bytes() const { return vxtest::ArrayBytes(m_doc->hByteArray()); }
    vx::SelectionController &controller() const { return *m_doc->selectionController(); }
    vx::UndoManager &undo() const { return *m_doc->undoManager(); }

    // The one selection as {first, last}, or {-1, -1} without one.
    std::pair<qint64, qint64> selection() const
    {
        const vx::Selection *s = controller().selectionInProgress();
        if (s == nullptr)
            return {-1, -1};
        return {s->firstByte(), s->lastByte()};
    }

    void insertMode(bool insert)
    {
        controller().setInsertMode(insert);
        ASSERT_EQ(controller().insertMode(), insert);
    }

    void select(qint64 first, qint64 last)
    {
        controller().gotoPosition(first);
        controller().ensureOnlyOneSelection();
        controller().selectionInProgress()->setStartAndEnd(first, last, false);
    }

    // The mode, then in insert mode with first == last the caret at
    // `first`, otherwise the selection first..last.
    void place(bool insert, qint64 first, qint64 last)
    {
        insertMode(insert);
        if (insert && first == last)
            controller().gotoPosition(first);
        else
            select(first, last);
    }

    void addSelection(qint64 first, qint64 last)
    {
        vx::Selection *s = controller().newSelection();
        s->setStartAndEnd(first, last, false);
        controller().addSelection(s);
    }

    // One key press with its text, as the view would forward it.
    bool key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString &text = QString())
    {
        QKeyEvent press(QEvent::KeyPress, k, mods, text);
        return m_editor->keyPressEvent(&press);
    }

    bool key(QKeySequence::StandardKey standard)
    {
        const QKeyCombination combo = QKeySequence(standard)[0];
        QKeyEvent press(QEvent::KeyPress, combo.key(), combo.keyboardModifiers());
        return m_editor->keyPressEvent(&press);
    }

    // Types the text one character a key.
    void type(const QString &text)
    {
        for (QChar c : text) {
            const QChar upper = c.toUpper();
            const int k = upper.unicode() < 128 ? int(upper.unicode()) : int(Qt::Key_unknown);
            key(k, Qt::NoModifier, QString(c));
        }
    }

    QTemporaryDir m_dir;
    vx::test::FreshFolders m_folders;
    ScriptedPrompts *m_prompts = nullptr;
    vx::document::ReferenceDocument *m_doc = nullptr;
    TestHost *m_host = nullptr;
    vx::HexEditor *m_editor = nullptr;
    std::vector<std::unique_ptr<vx::document::ReferenceDocument>> m_docs;
    std::vector<std::unique_ptr<TestHost>> m_hosts;
    std::vector<std::unique_ptr<vx::HexEditor>> m_editors;
};

} // namespace vxtest
