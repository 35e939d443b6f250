#pragma once
// The hex view's editor on a real document over a real file, with the real
// selection controller and undo manager, and a small host standing in for
// the view (it counts beeps, scroll requests and redraws and passes caret
// notices on to the editor).  Shared by the editor, clipboard and X11
// clipboard tests.
#include "guitest.h"
#include "testbytes.h"

#include "actions/windowactions.h"
#include "document/referencedocument.h"
#include "hexview/hexeditor.h"
#include "selection/caretobserver.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"
#include "text/codepages.h"
#include "undo/undomanager.h"

#include <QKeySequence>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

namespace vx::test {

// {first, last} of a selection; {-1, -1}: none.
using Range = std::pair<qint64, qint64>;

class EditorHost : public HexEditorHost, public CaretObserver {
public:
    QWidget widget;
    HexEditor *editor = nullptr;
    int perLine = 16;
    int visibleLines = 4;
    int beeps = 0;
    int redraws = 0;
    LineOffsetFormat format = LineOffsetFormat::Hex;
    int offsetColumnWidth = 40; // x below this is the offset column
    qint64 scrolledTo = -1;
    int scrolledToStart = 0;
    int scrolledToEnd = 0;
    int pageScrolls = 0;
    std::vector<bool> insertModes;
    Ref<HBYTEARRAY> array;
    QString encoding = QStringLiteral("ISO-8859-1");
    mutable StringFactory factory;

    // What the view does when the document gives it an array.
    void setByteArray(HBYTEARRAY hArray);
    void setCurrentEncoding(const QString &name) { encoding = name; }

    // HexEditorHost
    QWidget *hostWidget() override { return &widget; }
    HBYTEARRAY byteArray() const override { return array.get(); }
    QString currentEncoding() const override { return encoding; }
    StringFactory &stringFactory() const override { return factory; }
    QString textForBytes(const QByteArray &bytes, bool textColumn) const override;
    int bytesPerLine() const override { return perLine; }
    qint64 bytesPerPage() const override { return qint64(perLine) * visibleLines; }
    void scrollPageUp() override { --pageScrolls; }
    void scrollPageDown() override { ++pageScrolls; }
    void scrollToBeginningOfDocument() override { ++scrolledToStart; }
    void scrollToEndOfDocument() override { ++scrolledToEnd; }
    void scrollToBytePos(qint64 pos) override { scrolledTo = pos; }
    void updateSelection(bool) override { ++redraws; }
    // One byte per 10 pixels after the offset column, 20 pixels a line.
    qint64 byteOffsetFromPosInView(const QPoint &p) const override;
    QRect lineRectForByte(qint64 pos) const override { return QRect(0, int(pos / perLine) * 20, 400, 20); }
    bool isInOffsetColumn(const QPoint &p) const override { return p.x() < offsetColumnWidth; }
    LineOffsetFormat offsetFormat() const override { return format; }
    void setOffsetFormat(LineOffsetFormat f) override { format = f; }
    void insertModeChanged(bool insert) override { insertModes.push_back(insert); }
    void beep() override { ++beeps; }

    // CaretObserver
    void updateForPosition(qint64) override {}
    void caretPosChanged(qint64) override;
    void ensurePosVisible(qint64) override {}
    bool selectionByteValid(qint64) override { return true; }
    void updateContentOfSelection(Selection *) override;
    void hideCaret() override {}
    void showCaret() override {}
};

// Documents with the editor and the stand-in view; the last one opened is
// the current one.  setUp() before each test function, tearDown() after.
class EditorFixture {
public:
    void setUp();
    void tearDown();

    QString makeFile(const QString &name, const Bytes &bytes);
    // Opens the bytes as a document (no window) with an editor on it, in
    // overwrite mode on byte 0 as a new document is.
    HexEditor *open(const Bytes &bytes, const QString &name = QStringLiteral("doc.bin"));
    HexEditor *attach(std::unique_ptr<document::ReferenceDocument> doc);

    Bytes bytes() const { return arrayBytes(m_doc->hByteArray()); }
    SelectionController &controller() const { return *m_doc->selectionController(); }
    UndoManager &undo() const { return *m_doc->undoManager(); }
    Range selection() const;

    void insertMode(bool insert);
    void select(qint64 first, qint64 last);
    // The mode, then in insert mode with first == last the caret at
    // `first`, otherwise the selection first..last.
    void place(bool insert, qint64 first, qint64 last);
    void addSelection(qint64 first, qint64 last);

    // One key press with its text, as the view would forward it.
    bool key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString &text = QString());
    // A standard key as the window takes it: the key of an Edit command
    // that is on runs the command; any other key (or one of a command
    // that is off) goes to the editor.
    bool key(QKeySequence::StandardKey standard);
    // The Edit commands of the current editor's window (a child of the
    // editor), bound as the window binds them: the command keys are theirs.
    EditActions *editActions() const;
    // Types the text one character a key.
    void type(const QString &text);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FreshFolders> m_folders;
    std::unique_ptr<PromptsScope> m_promptsScope;
    RecordingPrompts *m_prompts = nullptr;
    document::ReferenceDocument *m_doc = nullptr;
    EditorHost *m_host = nullptr;
    HexEditor *m_editor = nullptr;
    std::vector<std::unique_ptr<document::ReferenceDocument>> m_docs;
    std::vector<std::unique_ptr<EditorHost>> m_hosts;
    std::vector<std::unique_ptr<HexEditor>> m_editors;
};

} // namespace vx::test
