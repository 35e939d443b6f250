#pragma once
// The mapping session of a document shown in its window: the one its
// controller made and handed to the window.
#include "document/referencedocument.h"
#include "mapping/mappingsession.h"
#include "window/documentwindow.h"

#include <QWidget>

namespace vx::test {

// Nullptr for a document without a window.
inline mapping::MappingSession *sessionOf(const document::ReferenceDocument &doc)
{
    auto *window = qobject_cast<window::DocumentWindow *>(doc.dialogParent());
    return window != nullptr ? window->mappingSession() : nullptr;
}

} // namespace vx::test
