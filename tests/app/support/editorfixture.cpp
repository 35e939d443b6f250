#include "editorfixture.h"
#include "window/documentlist.h"

#include "hexview/hexclipboard.h"

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>

namespace vx::test {

void EditorHost::setByteArray(HBYTEARRAY hArray)
{
    // Stored before the editor is told, so that byteArray() already returns the new array if the
    // editor asks for it.
    array = sharedByteArray(hArray);
    if (editor != nullptr)
        editor->byteArrayChanged();
}

QString EditorHost::textForBytes(const QByteArray &bytes, bool textColumn) const
{
    return factory.columnText(bytes, textColumn, encoding, u'.');
}

qint64 EditorHost::byteOffsetFromPosInView(const QPoint &p) const
{
    return qint64(p.y() / 20) * perLine + qMax(0, (p.x() - offsetColumnWidth) / 10);
}

void EditorHost::caretPosChanged(qint64)
{
    if (editor != nullptr)
        editor->caretOrSelectionMoved();
}

void EditorHost::updateContentOfSelection(Selection *)
{
    if (editor != nullptr)
        editor->caretOrSelectionMoved();
}

void EditorFixture::setUp()
{
    m_folders = std::make_unique<FreshFolders>();
    m_dir = std::make_unique<QTemporaryDir>();
    m_promptsScope = std::make_unique<PromptsScope>();
    // Points into the scope object, so it is valid only until tearDown() resets m_promptsScope.
    m_prompts = &**m_promptsScope;
}

void EditorFixture::tearDown()
{
    // Editors go first, as they were given pointers to the host, controller and undo manager.
    // Documents go before hosts, because each controller has its host as caret observer.
    m_editors.clear();
    m_docs.clear();
    m_hosts.clear();
    m_doc = nullptr;
    m_host = nullptr;
    m_editor = nullptr;
    QGuiApplication::clipboard()->clear();
    drainDeferredDeletes();
    m_prompts = nullptr;
    m_promptsScope.reset();
    m_dir.reset();
    m_folders.reset();
}

QString EditorFixture::makeFile(const QString &name, const Bytes &bytes)
{
    const QString path = m_dir->filePath(name);
    QFile f(path);
    const bool written = f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                         f.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size())) ==
                             qint64(bytes.size());
    // Calls qVerify() directly because the QVERIFY macro returns without a value, which does not
    // compile here. A failure is recorded and the path is still returned.
    QTest::qVerify(written, "file written", qPrintable(path), __FILE__, __LINE__);
    return path;
}

HexEditor *EditorFixture::open(const Bytes &bytes, const QString &name)
{
    auto doc = std::make_unique<document::ReferenceDocument>(vx::window::DocumentList::shared().services());
    const bool read = doc->readFromUrl(QUrl::fromLocalFile(makeFile(name, bytes)));
    QTest::qVerify(read, "document read", qPrintable(name), __FILE__, __LINE__);
    return attach(std::move(doc));
}

HexEditor *EditorFixture::attach(std::unique_ptr<document::ReferenceDocument> doc)
{
    auto host = std::make_unique<EditorHost>();
    auto editor = std::make_unique<HexEditor>(host.get());
    // Set before setByteArray() below, which tells the editor of the array only through this
    // pointer.
    host->editor = editor.get();
    SelectionController *c = doc->selectionController();
    c->setBytesPerLine(host->perLine);
    c->setCaretObserver(host.get());
    editor->setSelectionController(c);
    host->setByteArray(doc->hByteArray());
    editor->setUndoManager(doc->undoManager());
    // The editor is the parent: it deletes the actions, and editActions() finds them among its
    // direct children.
    auto *actions = new EditActions(editor.get());
    editor->bindActions(*actions);
    doc->undoManager()->bindActions(actions->undo(), actions->redo());
    // The plain pointers are taken before the moves below empty the owners.
    m_doc = doc.get();
    m_host = host.get();
    m_editor = editor.get();
    m_docs.push_back(std::move(doc));
    m_hosts.push_back(std::move(host));
    m_editors.push_back(std::move(editor));
    return m_editor;
}

Range EditorFixture::selection() const
{
    const Selection *s = controller().selectionInProgress();
    if (s == nullptr)
        return {-1, -1};
    return {s->firstByte(), s->lastByte()};
}

void EditorFixture::insertMode(bool insert)
{
    controller().setInsertMode(insert);
    QTest::qVerify(controller().insertMode() == insert, "controller().insertMode() == insert", "", __FILE__, __LINE__);
}

void EditorFixture::select(qint64 first, qint64 last)
{
    controller().gotoPosition(first);
    // Drops selections left by addSelection(), so the range set next is the only one.
    controller().ensureOnlyOneSelection();
    controller().selectionInProgress()->setStartAndEnd(first, last, false);
}

void EditorFixture::place(bool insert, qint64 first, qint64 last)
{
    insertMode(insert);
    // place(true, 4, 4) puts the caret at 4, while place(false, 4, 4) selects the single byte 4.
    if (insert && first == last)
        controller().gotoPosition(first);
    else
        select(first, last);
}

void EditorFixture::addSelection(qint64 first, qint64 last)
{
    Selection *s = controller().newSelection();
    s->setStartAndEnd(first, last, false);
    controller().addSelection(s);
}

bool EditorFixture::key(int k, Qt::KeyboardModifiers mods, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, k, mods, text);
    return m_editor->keyPressEvent(&press);
}

bool EditorFixture::key(QKeySequence::StandardKey standard)
{
    // Holds the platform's primary binding for the standard key, and that is the one looked for
    // among the actions' shortcuts.
    const QKeySequence sequence(standard);
    if (EditActions *actions = editActions()) {
        // The actions are enabled as the window enables them.
        actions->update(m_editor->editState());
        for (QAction *action : actions->findChildren<QAction *>()) {
            if (action->isEnabled() && action->shortcuts().contains(sequence)) {
                action->trigger();
                return true;
            }
        }
    }
    const QKeyCombination combo = sequence[0];
    QKeyEvent press(QEvent::KeyPress, combo.key(), combo.keyboardModifiers());
    return m_editor->keyPressEvent(&press);
}

EditActions *EditorFixture::editActions() const
{
    return m_editor != nullptr ? m_editor->findChild<EditActions *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void EditorFixture::type(const QString &text)
{
    for (QChar c : text) {
        const QChar upper = c.toUpper();
        // Qt's key codes for letters are those of the capitals: "a" is sent as Key_A with the text
        // "a". Characters beyond ASCII go as Key_unknown, so only their text tells them apart.
        const int k = upper.unicode() < 128 ? int(upper.unicode()) : int(Qt::Key_unknown);
        key(k, Qt::NoModifier, QString(c));
    }
}

} // namespace vx::test
