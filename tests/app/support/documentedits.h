#pragma once
// Edits of a document's bytes as the hex view makes them, for tests that
// need a document with changes.
#include "document/referencedocument.h"

#include <QByteArray>

namespace vx::test {

// One edit inserting `bytes` at `pos`, in its editing bracket: true when
// the document took it.
inline bool insertBytes(document::ReferenceDocument &doc, quint64 pos, const QByteArray &bytes)
{
    HBYTEARRAY h = doc.hByteArray();
    const BYTEARRAYRANGE range{pos, UINT64(bytes.size())};
    if (ByteArrayStartEditing(h, BYTEARRAY_CHANGE_INSERT_TEXT, &range) != RC_SUCCESS)
        return false;
    const RC rc = ByteArrayInsertBytes(h, pos, reinterpret_cast<const BYTE *>(bytes.constData()), UINT64(bytes.size()));
    return ByteArrayEndEditing(h) == RC_SUCCESS && rc == RC_SUCCESS;
}

// Types one byte at the start, as the hex view does: true when the
// document then has unsaved changes.
inline bool modify(document::ReferenceDocument *doc)
{
    return doc != nullptr && insertBytes(*doc, 0, QByteArray(1, 'A')) && doc->isModified();
}

} // namespace vx::test
