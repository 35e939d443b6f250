/*
 * Moves the editor's selected bytes to and from the clipboard and into files. Copying and saving
 * both gather the selection into one new array; cutting is a copy followed by a deletion inside a
 * single edit bracket. Pasting first settles on a source, an array or plain bytes, and opens its
 * edit only once that source is ready. Cut and paste close the bracket before they reset the
 * select mode and refresh the selection. Saving is asynchronous twice over: the dialog hands back
 * a URL later, and the file writer reports its end through a callback.
 */
#include "hexview/clipboardcontroller.h"

#include "document/filewriter.h"
#include "hexview/chareditor.h"
#include "platform/prompts.h"
#include "platform/systemlog.h"
#include "text/codepages.h"
#include "text/hextext.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>

#include <byteview.h>
#include <stringfactory.h>
#include <trace.h>

namespace vx {

ClipboardController::ClipboardController(HexEditor &editor, qint64 sizeLimit)
    : EditorPart(editor), m_clipboard(sizeLimit)
{
}

namespace {
// A new array holding the selections' bytes in list order, sharing the
// document's storage.
Ref<HBYTEARRAY> collectSelections(const SelectionController &controller, HBYTEARRAY hSource, qint64 length)
{
    // A null result means failure. When the ranges cover no bytes of the document the result is
    // still a valid array, just an empty one, so callers test the handle and not the length.
    Ref<HBYTEARRAY> copy;
    RC rc = ByteArrayCreate(copy.out());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return {};
    }
    for (const ByteRange &selected : controller.ranges()) {
        // A selection may reach past the end of the document. With a length of 100, a range of 20
        // bytes from 90 contributes 10, and one that starts at 100 contributes nothing.
        const ByteRange r = selected.clippedTo(length);
        if (r.isEmpty())
            continue;
        const BYTEARRAYRANGE range{UINT64(r.first), UINT64(r.length())};
        rc = ByteArrayAppendArrayRange(copy.get(), &range, hSource);
        // One failed piece discards what was gathered so far, because a partial copy would look
        // like a complete one to the caller.
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            return {};
        }
    }
    return copy;
}
} // namespace

void ClipboardController::copy()
{
    if (!ready())
        return;
    if (m_editor.hasMarkedText() || selections().count() == 0) {
        host().beep();
        return;
    }
    Ref<HBYTEARRAY> copied = collectSelections(selections(), m_editor.byteArray(), fileLength());
    if (!copied) {
        host().beep();
        return;
    }
    m_clipboard.setByteArrayForPasteboard(copied.get(), host().currentEncoding(),
                                           m_editor.editingText() ? ByteArrayMimeData::CodePageText
                                                         : ByteArrayMimeData::HexText);
}

void ClipboardController::cut()
{
    if (!ready())
        return;
    CommandScope command(m_editor);
    if (m_editor.hasMarkedText() || selections().count() == 0) {
        host().beep();
        return;
    }
    // Taken before the edit, since the deletion changes the selections it is computed from. It
    // serves as the bracket's range and later as the place for the caret.
    const BYTEARRAYRANGE span = selectedSpan();
    {
        // The inner block limits the bracket's life: its destructor records the redo state and
        // ends the editing before the view is updated below.
        EditScope edit(m_editor, BYTEARRAY_CHANGE_CUT, span);
        if (!edit.ok())
            return;
        edit.registerStateForUndo(true);
        // Has to come before the deletion, while the selections still exist and their bytes are in
        // the document.
        copy();
        if (deleteSelectedRanges())
            selections().gotoPosition(qint64(span.Pos));
    }
    m_editor.setSelectMode(0);
    host().updateSelection(true);
}

void ClipboardController::paste()
{
    if (!ready())
        return;
    CommandScope command(m_editor);
    if (!m_clipboard.pasteboardHasUsableType()) {
        host().beep();
        TRACE_FATAL("Pasteboard has no usable type");
        SystemLog::write(QStringLiteral("Pasteboard has no usable type (%1)")
                             .arg(HexClipboard::pasteboardTypes().join(QStringLiteral(", "))));
        return;
    }
    // The source: our own array (this process only), else raw bytes, else
    // text (hex digits in the hex column give bytes).
    QString sourceEncoding;
    // Null when the clipboard holds no array of this process; otherwise sourceEncoding says which
    // code page the text was copied in.
    Ref<HBYTEARRAY> source = m_clipboard.pasteboardByteArray(&sourceEncoding);
    QByteArray bytes;
    bool haveBytes = false;
    qint64 count = 0;
    if (source) {
        UINT64 n = 0;
        ByteArrayQueryLength(source.get(), &n);
        count = qint64(n);
        // Conversion matters in the text column alone. In the hex column the same array is
        // inserted byte for byte, whatever its encoding.
        if (m_editor.editingText() && sourceEncoding != host().currentEncoding() && count > 0) {
            // Text copied in another code page is converted; the bytes have
            // to be in memory for that.
            if (count > m_clipboard.sizeLimit()) {
                host().beep();
                return;
            }
            const QByteArray raw = readBytes(source.get(), count);
            BYTEBUFFER input;
            ByteBufferInit(&input);
            // The input buffer borrows the storage of raw, so it is not cleared afterwards, and
            // raw has to outlive the call. The output buffer is filled by the conversion and is
            // cleared on both ways out.
            input.pEntries = reinterpret_cast<BYTE *>(const_cast<char *>(raw.constData()));
            input.cUsedEntries = UINT64(raw.size());
            input.cAllocatedEntries = UINT64(raw.size());
            BYTEBUFFER output;
            ByteBufferInit(&output);
            const QByteArray target = host().currentEncoding().toLatin1();
            const QByteArray from = sourceEncoding.toLatin1();
            const RC rc = StringFactoryConvertCharBufferToCharBuffer(host().stringFactory().handle(), target.constData(),
                                                                     &output, from.constData(), &input);
            if (rc != RC_SUCCESS) {
                ByteBufferClear(&output);
                host().beep();
                return;
            }
            bytes = QByteArray(reinterpret_cast<const char *>(output.pEntries), qsizetype(output.cUsedEntries));
            ByteBufferClear(&output);
            // Dropping the array sends the insertion below down the plain bytes branch, so the
            // converted bytes go in and not the originals.
            source.reset();
            haveBytes = true;
            count = bytes.size();
        }
    } else if (m_clipboard.pasteboardHasFileContents() &&
               !(bytes = m_clipboard.pasteboardData()).isEmpty()) {
        haveBytes = true;
        count = bytes.size();
    } else if (m_clipboard.pasteboardHasString()) {
        const QString text = m_clipboard.pasteboardString();
        // In the hex column "4865" becomes the two bytes 48 and 65; in the text column it stays
        // four characters. Text that is not hex falls through to the code page encoding even in
        // the hex column.
        if (!m_editor.editingText() && HexText::isHexString(text))
            bytes = HexText::dataFromHex(text);
        if (bytes.isEmpty() && !text.isEmpty()) {
            // Checked for the whole text beforehand, so text the code page cannot hold is refused
            // as a whole before the document changes.
            if (!chars().canRepresent(text)) {
                host().beep();
                SystemLog::write(QStringLiteral("Clipboard text cannot be written in the code page %1")
                                     .arg(host().currentEncoding()));
                return;
            }
            bytes = chars().bytesFromString(text);
        }
        haveBytes = !bytes.isEmpty();
        count = bytes.size();
    }
    if (!source && !haveBytes) {
        host().beep();
        return;
    }
    // An empty array or a conversion without output ends here without a beep, as there was a
    // source but nothing to insert.
    if (count <= 0)
        return;

    // Position and length are copied out now, because the selections are removed during the edit.
    const Selection *inProgress = selections().selectionInProgress();
    const qint64 length = fileLength();
    const qint64 pos = inProgress != nullptr ? inProgress->firstByte() : caret();
    const qint64 selected = inProgress != nullptr ? inProgress->length() : 0;
    qint64 inserted = 0;
    {
        EditScope edit(m_editor, BYTEARRAY_CHANGE_PASTE, {UINT64(pos), UINT64(count)});
        // If the bracket did not open, the document is still unchanged and the scope's destructor
        // releases its own counters.
        if (!edit.ok())
            return;
        edit.registerStateForUndo(false);
        // Example: with one byte selected at 10, a document of 12 bytes and 4 incoming bytes, 2
        // bytes are deleted and 4 inserted, so the document grows to 14. With 3 bytes selected,
        // exactly those 3 are replaced.
        if (inProgress != nullptr) {
            // A one-byte selection is overwritten by as many bytes as come in.
            const qint64 n = qMin(selected >= 2 ? selected : count, length - pos);
            if (!deleteRange(pos, n))
                return finishFailedEdit();
        }
        selections().removeAllSelections();
        selections().setCursorPos(pos);
        // Measured after the deletion, so the difference below counts the insertion alone.
        // Inserting 4 bytes at 10 puts the caret at 14.
        const qint64 before = fileLength();
        if (source) {
            const RC rc = ByteArrayInsertByteArray(m_editor.byteArray(), UINT64(pos), source.get());
            if (rc != RC_SUCCESS) {
                TRACE_RC(rc);
                return finishFailedEdit();
            }
        } else if (!insertBytesAt(pos, bytes)) {
            return finishFailedEdit();
        }
        inserted = fileLength() - before;
        selections().gotoPosition(pos + inserted);
    }
    m_editor.setSelectMode(0);
    host().updateSelection(true);
}

bool ClipboardController::writeSelectionToFile(const QString &path, QString *problem)
{
    auto fail = [problem](const QString &text) {
        if (problem != nullptr)
            *problem = text;
        return false;
    };
    if (!ready() || selections().count() == 0)
        return fail(HexEditor::tr("There is no selection."));
    // A new array over the selected pieces: the write reads the bytes as
    // they are now, whatever the document does meanwhile.
    Ref<HBYTEARRAY> bytes = collectSelections(selections(), m_editor.byteArray(), fileLength());
    if (!bytes)
        return fail(HexEditor::tr("The selected bytes could not be read."));
    // The write can outlast the editor. The callback tests this pointer before it touches the
    // controller or emits a signal.
    QPointer<HexEditor> editor(&m_editor);
    const bool started = m_editor.fileWriter()->start(
        path, document::FileWriter::byteArrayBody(bytes.get()),
        [this, editor, path](const document::SaveOutcome &outcome, bool stopped) {
            if (!editor)
                return;
            // A stopped write brings up no alert, yet the signal below is still emitted for it,
            // carrying the outcome.
            if (!outcome.ok && !stopped)
                reportSaveFailure(QUrl::fromLocalFile(path), outcome.problem);
            Q_EMIT editor->selectionWritten(path, outcome.ok);
        });
    if (!started)
        return fail(HexEditor::tr("The document is being written"));
    return true;
}

void ClipboardController::saveSelection()
{
    if (!ready())
        return;
    if (selections().count() == 0 || m_editor.hasMarkedText()) {
        host().beep();
        return;
    }
    FileDialogOptions options;
    // The count is that of the moment the dialog opens; the bytes themselves are collected when
    // the file has been chosen.
    options.title = HexEditor::tr("Save %1 bytes to disk").arg(selections().totalLength());
    // The window goes on while the place is chosen (the dialog keeps its
    // input away); the editor going first withdraws the dialog.
    Prompts::current().saveFileLater(host().hostWidget(), options, &m_editor, [this](const QUrl &url) {
        // An empty URL means that no file was chosen, and nothing is reported.
        if (!url.isEmpty())
            saveSelectionTo(url);
    });
}

void ClipboardController::saveSelectionTo(const QUrl &url)
{
    // Covers failures to start. Once the write is running, its failures are reported by the
    // callback in writeSelectionToFile.
    QString problem;
    if (url.isLocalFile() && writeSelectionToFile(url.toLocalFile(), &problem))
        return;
    if (!url.isLocalFile())
        problem = HexEditor::tr("Only local files can be written.");
    reportSaveFailure(url, problem);
}

void ClipboardController::reportSaveFailure(const QUrl &url, const QString &problem)
{
    Alert alert;
    alert.icon = QMessageBox::Warning;
    alert.title = HexEditor::tr("The selection could not be saved to \u201c%1\u201d.").arg(url.toDisplayString(QUrl::PreferLocalFile));
    alert.informativeText = problem;
    alert.objectName = QStringLiteral("SaveSelectionError");
    Prompts::current().tell(host().hostWidget(), alert);
}

} // namespace vx
