#pragma once
// A document opened from a real file in its window, as the program opens
// it, the files the window tests write for it, and what each such test
// sets up around them.
#include "document/referencedocument.h"
#include "window/documentlist.h"
#include "guitest.h"
#include "window/documentcontroller.h"
#include "window/documentwindow.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace vx::test {

// The bytes as the file at `path`, replacing one there; empty when it could
// not be written.
inline QString writeFileAt(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

// The bytes as the file `name` in `dir`; empty when it could not be written.
inline QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    return writeFileAt(dir.filePath(name), bytes);
}

// What each window test sets up: settings of its own, prompts that record
// their questions, a folder for its files.
struct Scene {
    FreshFolders folders;
    PromptsScope prompts;
    QTemporaryDir dir;
};

// A document with its window for the file, shown; deleted with the holder.
struct OpenWindow {
    std::unique_ptr<window::DocumentController> controller;
    document::ReferenceDocument *doc = nullptr;
    window::DocumentWindow *window = nullptr;

    explicit OpenWindow(const QString &path)
    {
        auto document = std::make_unique<document::ReferenceDocument>(vx::window::DocumentList::shared().services());
        if (!document->readFromUrl(QUrl::fromLocalFile(path)))
            return;
        document->setFileUrl(QUrl::fromLocalFile(path));
        controller = std::make_unique<window::DocumentController>(std::move(document));
        doc = controller->document();
        window = controller->window();
        window->show();
        QTest::qWait(10);
    }
    ~OpenWindow()
    {
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace vx::test
