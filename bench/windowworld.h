// What the benchmarks of mapping runs from a document window share: the
// core set up as the program sets it up (no trace, one grammar manager, the
// program's mapping runner), a folder of the run's own with the files and
// grammars written into it, and two grammars offered as the opened ones (a
// document lets go of a grammar that is not among them).
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base.h"
#include "document/documentservices.h"
#include "mapping/mappingsession.h"
#include "structuremapper.h"
#include "window/documentcontroller.h"
#include "window/documentlist.h"
#include "window/documentwindow.h"

namespace vxbench {

// The seconds a mapping of the whole array with the grammar takes when
// called directly on this thread, the baseline of a run from a window;
// `failed` tells whether the mapping failed.
inline double mapDirectly(HGRAMMAR hGrammar, HBYTEARRAY hArray, HLOGSRC hLogSrc, bool *failed)
{
    HRESULTS hResults = nullptr;
    HSTRUCTUREMAPPER hMapper = nullptr;
    ResultsCreate(&hResults);
    StructureMapperCreate(&hMapper, hGrammar, hArray, hLogSrc);
    BOOL bFailed = FALSE;
    QElapsedTimer t;
    t.start();
    const RC rc = StructureMapperProcessFile(hMapper, hResults, &bFailed);
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    StructureMapperDestroy(hMapper);
    ResultsDestroy(hResults);
    *failed = rc != 0 || bFailed;
    return seconds;
}

// The figures of a run from a window: its seconds against the same
// mapping called directly (`direct_s`, `window_s`, `ratio`) and the 99th
// percentile of a 5 ms timer's lateness on the window's thread with the
// thread idle and during the run (`idle_late_p99_ms`, `late_p99_ms`,
// `late_ratio`).
inline void reportWindowRun(benchmark::State &state, double direct, double window, double idleP99, double runP99)
{
    state.counters["direct_s"] = direct;
    state.counters["window_s"] = window;
    state.counters["ratio"] = direct > 0 ? window / direct : 0;
    state.counters["idle_late_p99_ms"] = idleP99;
    state.counters["late_p99_ms"] = runP99;
    state.counters["late_ratio"] = idleP99 > 0 ? runP99 / idleP99 : 0;
}

// The file opened as the program opens one, its window shown (at the size
// given, if any) and made the active one; null when the file did not open.
inline std::unique_ptr<vx::window::DocumentController> openWindow(const QString &file, QSize size = QSize())
{
    std::unique_ptr<vx::window::DocumentController> controller(
        vx::window::DocumentController::openDocument(QUrl::fromLocalFile(file)));
    if (!controller || controller->document() == nullptr)
        return nullptr;
    vx::window::DocumentWindow *window = controller->window();
    if (size.isValid())
        window->resize(size);
    window->show();
    QApplication::setActiveWindow(window);
    return controller;
}

class WindowWorld : public vx::document::OpenedGrammars {
public:
    HGRAMMAR grammars[2] = {};
    QTemporaryDir dir;

    WindowWorld()
    {
        TRACE_PARAMS trace = {nullptr, TRACE_OFF, traceSink, nullptr};
        TraceInit(nullptr, &trace);
        XMLParserInit();
        StringFactoryInit(&m_hModule, nullptr);
        GrammarManagerCreate(&m_hManager);
        // The program's services: this world's manager and grammars; each
        // document maps through its controller's session.
        vx::document::DocumentServices services;
        services.grammarManager = m_hManager;
        services.openedGrammars = this;
        vx::window::DocumentList::shared().setServices(services);
    }
    int count() const override { return 2; }
    HGRAMMAR grammarAt(int i) const override { return i >= 0 && i < 2 ? grammars[i] : nullptr; }

    // The path of a new file of the folder holding the bytes.
    QString writeFile(const char *name, const std::vector<BYTE> &bytes)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(reinterpret_cast<const char *>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()))
            std::fprintf(stderr, "file not written\n");
        return path;
    }
    // The grammar of the text, written to a file of the folder and read
    // through the grammar manager as the program reads one.
    HGRAMMAR readGrammar(const std::string &text, const char *name)
    {
        const QString path = writeFile(name, std::vector<BYTE>(text.begin(), text.end()));
        HSTRING hPath = nullptr;
        StringCreateFromUtf8String(&hPath, nullptr, path.toUtf8().constData());
        HGRAMMAR h = nullptr;
        if (GrammarManagerReadGrammarFile(m_hManager, nullptr, hPath, nullptr, &h) != 0)
            std::fprintf(stderr, "grammar not read\n");
        StringDestroy(hPath);
        return h;
    }

private:
    static RC traceSink(void *, const char *, va_list) { return 0; }

    HSTRINGFACTORYMODULE m_hModule = nullptr;
    HGRAMMARMANAGER m_hManager = nullptr;
};

} // namespace vxbench
