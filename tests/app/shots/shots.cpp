// The program's windows for review: each window in a fixed state, made the
// way a user makes it (commands, the grammar pop-up, the hex view's context
// menu), grabbed as <name>.png beside a contact sheet index.html, with the
// layout check over each window's widget tree.  Everything it reads and
// writes lives in a throwaway folder: settings, the installed grammar, a
// picture it draws itself and grammars of the tests' fixtures.
//
//   vx_shots --out FOLDER [--tour FOLDER]
// --tour also writes the README tour's pictures, each under 150 KB.  The
// exit status is 1 when a window did not come or the layout check found
// a fault (each is printed and listed on the contact sheet).
#include "layoutcheck.h"
#include "sessionof.h"

#include "guitest.h"
#include "heldsaves.h"

#include "actions/grammardocumentactions.h"
#include "actions/programactions.h"
#include "actions/windowactions.h"
#include "catalogue/grammarcatalogue.h"
#include "catalogue/openedgrammarlist.h"
#include "catalogue/resourceinstaller.h"
#include "document/referencedocument.h"
#include "find/searchpanel.h"
#include "grammar/grammaroutlinemodel.h"
#include "grammar/grammaroutlineview.h"
#include "grammar/inspectorpanes.h"
#include "grammar/newelementpanel.h"
#include "hexview/elementinserter.h"
#include "hexview/elementinserter.h"
#include "hexview/hexeditor.h"
#include "hexview/hexview.h"
#include "lifecycle/startpanel.h"
#include "lifecycle/vantorixitapplication.h"
#include "lifecycle/vantorixitapplicationdelegate.h"
#include "mapping/mappingsession.h"
#include "mapping/progresspanel.h"
#include "messages/messagelist.h"
#include "platform/settings.h"
#include "preferences/preferencescommands.h"
#include "preferences/preferencescontroller.h"
#include "results/resultsoutlineview.h"
#include "selection/animatedsplitter.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"
#include "window/documentcontroller.h"
#include "window/documentlist.h"
#include "window/documentpanels.h"
#include "window/documentwindow.h"
#include "window/grammaractions.h"
#include "window/grammardocument.h"
#include "window/grammarinfosheet.h"
#include "window/grammarwindow.h"
#include "window/printcontroller.h"
#include "window/printoptions.h"
#include "window/printpreview.h"

#include <grammartypes.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace vx::shots {

namespace {

// Upper limit in milliseconds for the waits in waitFor() and opened(). Both return as soon as
// their condition holds, so only a step that fails spends the whole 20 seconds.
constexpr int kWaitMs = 20000;
// 150 * 1024 is 153600 bytes. tourBytes() shrinks a picture while it is above this, and
// writeTour() reports one that still is; a picture of exactly 153600 bytes passes both tests.
constexpr qint64 kTourBytes = 150 * 1024;

// One figure of the contact sheet. `name` is the PNG's file name without its ending and also the
// key of the picture in m_images; `size` is that of the grabbed image in pixels; `faults` holds
// the layout check's lines for this window, which the problem list holds too.
struct Shot {
    QString name;
    QString caption;
    QSize size;
    QStringList faults;
};

// Records of 16 bytes whose last 8 no element claims: bytes to turn into
// elements from the hex view.
const char kGapGrammar[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
    <grammar name="Records" start="id:1" author="Shots" fileextension="rec">
        <structure name="File" id="1" endian="little" signed="no" encoding="ISO-8859-1">
            <structref name="Record" id="101" structure="id:2" repeatmax="unlimited"/>
        </structure>
        <structure name="Record" id="2" length="16" encoding="ISO-8859-1" endian="little" signed="no" fillcolor="E0F0FF">
            <number name="Kind" id="201" type="integer" length="4"/>
            <string name="Tag" id="202" type="fixed-length" length="4"/>
        </structure>
    </grammar>
</zelm>
)";

// Temperature readings whose element scripts (Lua) report what they read:
// the count, a reading above what the sensor is rated for as a
// warning, one no sensor can give as an error.
const char kReadingsGrammar[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<zelm version="0.1.0">
    <grammar name="Readings" start="id:1" author="Shots" fileextension="rdg">
        <structure name="File" id="1" endian="little" signed="no" encoding="ISO-8859-1">
            <string name="Magic" id="101" type="fixed-length" length="2" mustmatch="yes">
                <fixedvalues>
                    <fixedvalue name="readings" value="RD"/>
                </fixedvalues>
            </string>
            <number name="Count" id="102" type="integer" length="1">
                <script name="Announce" type="Element">
                    <source language="Lua">currentMapper:getCurrentLogSrc():logMessageForced("RDG", 1, orvandine.SEVERITY_INFO, string.format("%d readings follow", currentValue:getUnsignedNumber()))</source>
                </script>
            </number>
            <structref name="Readings" id="103" structure="id:2" repeatmin="0" repeatmax="Count"/>
        </structure>
        <structure name="Reading" id="2" endian="little" signed="no" encoding="ISO-8859-1" fillcolor="FFF0D8">
            <number name="Sensor" id="201" type="integer" length="1"/>
            <number name="Celsius" id="202" type="integer" length="1">
                <script name="Check range" type="Element">
                    <source language="Lua">local t = currentValue:getUnsignedNumber()
local log = currentMapper:getCurrentLogSrc()
if t > 100 then
    log:logMessageForced("RDG", 3, orvandine.SEVERITY_ERROR, string.format("A sensor read %d degrees: no sensor reads that high, the reading is broken", t))
elseif t > 60 then
    log:logMessageForced("RDG", 2, orvandine.SEVERITY_WARNING, string.format("A sensor read %d degrees, above the 60 it is rated for", t))
end</source>
                </script>
            </number>
        </structure>
    </grammar>
</zelm>
)";

// Returns 64 bytes: four records of the 16 bytes that kGapGrammar gives its Record structure.
QByteArray gapRecords()
{
    QByteArray out;
    const char *tags[] = {"head", "body", "tail", "note"};
    for (int r = 0; r < 4; ++r) {
        // Starting from zeros leaves bytes 1 to 3 at 0, so the little-endian Kind in bytes 0 to 3
        // reads as 1, 2, 3 and 4 over the four records.
        QByteArray record(16, '\0');
        record[0] = char(r + 1);
        // Each tag is exactly four characters long, so the replacement keeps the record at 16
        // bytes. A longer or shorter tag would shift what follows it and every later record.
        record.replace(4, 4, tags[r]);
        // Bytes 8 to 11 read as the little-endian number 42 and bytes 12 to 15 are filler.
        // newElement() selects the first four of these bytes and makes a number element of them.
        record.replace(8, 8, QByteArray::fromHex("2A000000EEEEEEEE"));
        out += record;
    }
    return out;
}

// A small picture with a text chunk: the PNG the tour maps.
bool drawPicture(const QString &path)
{
    // A new QImage holds undefined pixels, so the loop below has to paint each column before
    // anything else is drawn.
    QImage image(40, 24, QImage::Format_RGB32);
    QPainter p(&image);
    // The 40 columns get hues from 0 to 39 * 9 = 351, one turn of the colour circle without a
    // repeated hue.
    for (int x = 0; x < image.width(); ++x)
        p.fillRect(x, 0, 1, image.height(), QColor::fromHsv(x * 9 % 360, 160, 230));
    p.setPen(Qt::white);
    p.drawEllipse(QRect(12, 4, 16, 16));
    // Painting ends here, before the image is given its text and saved.
    p.end();
    // Saving as PNG stores this as a text chunk. saving() looks for the bytes "Shots" in the file
    // and types over them, so the word must be changed in both places or in neither.
    image.setText(QStringLiteral("Title"), QStringLiteral("Shots"));
    return image.save(path, "PNG");
}

// Replaces an existing file of that name. The result is true only when the file opened and write()
// took all the bytes.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The visible top-level windows at this moment. Callers take the set before an action and compare
// afterwards; the pointers serve only as identities there, so a window that was hidden before the
// action counts as new once it is shown.
QSet<QWidget *> shownWindows()
{
    QSet<QWidget *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible())
            out.insert(w);
    return out;
}

// The row whose text is `text`, anywhere under `parent`.
QModelIndex findRow(const QAbstractItemModel &model, const QString &text, const QModelIndex &parent = {})
{
    // Depth first, each row before its children, so of several rows with the same text the topmost
    // in an expanded outline is found. Only column 0 is read, and an invalid index means that no
    // row matched.
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex i = model.index(r, 0, parent);
        if (i.data().toString() == text)
            return i;
        const QModelIndex below = findRow(model, text, i);
        if (below.isValid())
            return below;
    }
    return {};
}

// The PNG bytes of an image, made small enough for the README: fewer
// colours first, then a smaller picture.
QByteArray tourBytes(const QImage &image)
{
    // PNG loses nothing at any quality setting; for this format 0 asks Qt for the strongest
    // compression, at the price of time.
    auto encode = [](const QImage &i) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        i.save(&buffer, "PNG", 0);
        return bytes;
    };
    QByteArray bytes = encode(image);
    // At most 256 colours at full size, the first reduction tried. Avoiding dither keeps plain
    // areas plain, which PNG compresses far better than a dot pattern.
    QImage reduced = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    // A picture already within the limit skips the loop and keeps its full colours. Otherwise the
    // first pass, at scale 1.0, encodes `reduced`, and later ones try about 0.9, 0.8 and so on: a
    // picture 1000 pixels wide is tried at 1000, then about 900, then about 800. The loop gives up
    // near 0.3, so the result can still be above the limit, which writeTour() checks.
    for (double scale = 1.0; bytes.size() > kTourBytes && scale > 0.3; scale -= 0.1) {
        // Each smaller picture is scaled from the full image and not from the pass before, so blur
        // does not add up. Smooth scaling mixes new colours, hence the conversion to 256 colours
        // comes after it.
        const QImage smaller = scale < 1.0
                                   ? image.scaledToWidth(int(image.width() * scale), Qt::SmoothTransformation)
                                         .convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither)
                                   : reduced;
        bytes = encode(smaller);
    }
    return bytes;
}

QString htmlEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Runs the steps one after another in one process. Each step brings up its windows and hands them
// to shoot(), which fills the list of pictures, the images kept for the tour and the list of
// problems. A step that fails reports itself through problem() and returns, and the run goes on
// with the next one.
class Shots : public QObject {
public:
    Shots(const QString &out, const QString &tour, const QString &root) : m_out(out), m_tour(tour), m_root(root) {}

    // Counts failed steps and layout faults alike. main() reads it after run() to choose the exit
    // status.
    int problems() const { return int(m_problems.size()); }

    // The order matters. The files must exist before a step opens them, and the welcome panel of a
    // first start comes before any document. documentWindow() sets the document and window that
    // toolPanels(), printing() and saving() work on, and saving() edits the picture, so it follows
    // the steps that show it unchanged. recentDocuments() comes after the steps that open
    // documents, and the two writers at the end use what shoot() gathered.
    void run()
    {
        QDir().mkpath(m_out);
        makeFiles();
        startPanels();
        documentWindow();
        toolPanels();
        printing();
        saving();
        programWindows();
        messageWindow();
        grammarWindow();
        newGrammar();
        newElement();
        recentDocuments();
        writeIndex();
        writeTour();
        std::fprintf(stderr, "shots: %d pictures in %s, %d problem(s)\n", int(m_shots.size()), qPrintable(m_out),
                     int(m_problems.size()));
    }

private:
    QString path(const QString &name) const { return m_root + QStringLiteral("/documents/") + name; }

    void makeFiles()
    {
        QDir().mkpath(m_root + QStringLiteral("/documents"));
        drawPicture(path(QStringLiteral("picture.png")));
        writeBytes(path(QStringLiteral("records.rec")), gapRecords());
        writeBytes(path(QStringLiteral("records.grammar")), QByteArray(kGapGrammar));
        QFile::copy(test::fixturePath("grammars/synthetic/all-kinds.grammar"), path(QStringLiteral("container.grammar")));
        // QFile::copy() carries the source's permissions over, so a copy of a read-only fixture
        // would be read-only as well. The grammar documents opened from here need to be writable.
        for (const QString &name : {QStringLiteral("records.grammar"), QStringLiteral("container.grammar")})
            QFile::setPermissions(path(name), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The picture's grammar is installed, as a user installs one.
        const QString grammars = ResourceInstaller::grammarFolder();
        // QFile::copy() creates no folders, so the grammar folder has to exist before the copy
        // below.
        QDir().mkpath(grammars);
        QFile::copy(test::fixturePath("grammars/png.grammar"), grammars + QStringLiteral("/png.grammar"));
        // Registered once the copy is in place. documentWindow() later finds it in the list of
        // installed grammars by the end of its path.
        catalogue::GrammarManager::shared().addInstalledGrammar(grammars + QStringLiteral("/png.grammar"), true);
    }

    // Lets animations and queued work end before a picture.
    static void settle(int ms = 400)
    {
        // qWait() keeps the event loop running, so timers, animations and repaints go on during
        // the wait; a plain sleep would freeze them.
        QTest::qWait(ms);
        QCoreApplication::processEvents();
    }

    // The one way to report a failure. It prints at once, so that the message shows where in the
    // run it happened, and keeps the text for the contact sheet and the exit status. It does not
    // stop the run.
    void problem(const QString &what)
    {
        std::fprintf(stderr, "shots: %s\n", qPrintable(what));
        m_problems << what;
    }

    // Polls `ready` while events are processed, and gives up after kWaitMs. `ready` is called many
    // times, and callers use that to set a pointer they look for from inside it. `what` must read
    // as the subject of "did not happen", for example "finding IDAT did not happen".
    bool waitFor(const std::function<bool()> &ready, const QString &what)
    {
        if (QTest::qWaitFor(ready, kWaitMs))
            return true;
        problem(QStringLiteral("%1 did not happen").arg(what));
        return false;
    }

    // Waits until the window is drawn; one that never is spoils the run.
    void waitExposed(QWidget *window)
    {
        // Qt's own default timeout applies here, not kWaitMs. The caller is not told of a failure
        // and carries on with the window as it is.
        if (!QTest::qWaitForWindowExposed(window))
            problem(QStringLiteral("%1 was not shown").arg(widgetLabel(window)));
    }

    // The window `act` shows (a new visible top-level window), or nullptr.
    QWidget *opened(const std::function<void()> &act, const QString &what)
    {
        // Taken before the action runs; taken after it, a window shown at once would count as an
        // old one.
        const QSet<QWidget *> before = shownWindows();
        // The action has to return while its window is still open. A dialog run in an event loop
        // of its own would hold this line until it was closed. The window itself may come at once
        // or later, as the wait below covers both.
        act();
        QWidget *found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                // Any visible window not in the earlier set will do. If an action shows several,
                // the one met first in the set is taken, and a QSet has no fixed order, so actions
                // that bring up more than one window need a search of their own, as in
                // messageWindow() and newGrammar().
                for (QWidget *w : shownWindows())
                    if (!before.contains(w)) {
                        found = w;
                        return true;
                    }
                return false;
            },
            kWaitMs);
        // A missing window is reported here, so callers that get nullptr can simply leave.
        if (found == nullptr)
            problem(QStringLiteral("no window for %1").arg(what));
        else
            waitExposed(found);
        return found;
    }

    // Saves the picture of `window` as <name>.png and checks its layout.
    void shoot(QWidget *window, const QString &name, const QString &caption)
    {
        // A null window is passed over without a report, so the result of opened() can be handed
        // on unchecked.
        if (window == nullptr)
            return;
        settle();
        // grab() paints the widget and its children into a pixmap. The window frame is not part of
        // it, and another window lying in front does not show.
        const QImage image = window->grab().toImage();
        // A picture that cannot be written gets no figure on the contact sheet, no image for the
        // tour and no layout check, only the problem.
        if (!image.save(m_out + QLatin1Char('/') + name + QStringLiteral(".png"))) {
            problem(QStringLiteral("%1.png could not be written").arg(name));
            return;
        }
        // Names have to be unique within a run: a second picture of the same name would replace
        // both the file and this entry, while the contact sheet would list two figures showing the
        // same image.
        m_images.insert(name, image);
        // The layout check walks the live widget tree right after the grab, so its faults belong
        // to the state in the picture.
        Shot shot{name, caption, image.size(), describe(checkLayout(window))};
        for (const QString &f : std::as_const(shot.faults))
            problem(QStringLiteral("%1: %2").arg(name, f));
        m_shots << shot;
    }

    // ---- The windows ------------------------------------------------------------------

    void startPanels()
    {
        // A first start shows the welcome panel by itself.
        VantorixItApplicationDelegate *delegate = VantorixItApplication::instance()->delegate();
        QWidget *first = nullptr;
        // The panel is asked for again on each poll, as it may not exist yet. The assigned pointer
        // is tested before isVisible(), so a null panel just means not ready.
        if (waitFor([&] { return (first = delegate->panel(StartPanelKind::FirstStart)) && first->isVisible(); },
                    QStringLiteral("the welcome panel")))
            shoot(first, first->objectName(), QStringLiteral("The first start: a welcome text, New Grammar and Open."));
        // The welcome panel is closed and given a moment to go before the next kind of start panel
        // is asked for.
        delegate->closeStartupPanel();
        settle(100);
        QWidget *simple = delegate->showPanel(StartPanelKind::SimpleStartPanel);
        if (simple != nullptr && QTest::qWaitForWindowExposed(simple))
            shoot(simple, simple->objectName(), QStringLiteral("A start without recent documents: open a file."));
        delegate->closeStartupPanel();
        settle(100);
    }

    // Leaves m_doc and m_window set for the steps after it. If the picture does not open both stay
    // null, and those steps skip themselves.
    void documentWindow()
    {
        const QList<document::ReferenceDocument *> docs =
            window::DocumentList::shared().open({QUrl::fromLocalFile(path(QStringLiteral("picture.png")))});
        if (docs.size() != 1) {
            problem(QStringLiteral("the picture did not open"));
            return;
        }
        m_doc = docs.first();
        // The controller of the document just opened is taken from the end of the list, so nothing
        // else may be opened between the two calls.
        m_window = window::DocumentList::shared().controllers().last()->window();
        // A fixed size, so that the picture does not depend on the size a window opens with.
        m_window->resize(1120, 700);
        m_window->move(20, 20);
        waitExposed(m_window);
        settle();
        shoot(m_window, QStringLiteral("DocumentWindow-opened"), QStringLiteral("A file opened: offsets, hex and text columns."));

        // Mapping it: File > Open Installed Grammar > PNG, then PNG chosen in
        // the grammar pop-up.
        const QList<catalogue::InstalledGrammar> installed = catalogue::GrammarManager::shared().installedGrammars();
        // openGrammar() takes a position in the list of installed grammars. The slash in the
        // compared ending keeps a file such as my-png.grammar from matching.
        for (int i = 0; i < installed.size(); ++i)
            if (installed[i].path.endsWith(QLatin1String("/png.grammar")))
                catalogue::GrammarManager::shared().openGrammar(i);
        settle();
        // Opening a grammar also shows its window; hiding it leaves the document window alone on
        // the screen.
        closeGrammarWindows();
        if (!mapWith(m_window, QStringLiteral("PNG")))
            return;
        // Opens the top rows and their children, so three levels of the results can be seen
        // without unfolding the whole file.
        m_window->resultsView()->expandToDepth(1);
        // IHDR's width and height selected.
        select(m_doc, 16, 23);
        // The results pane slides in when a mapping has results. Without this wait the picture
        // could show it half open.
        waitFor([&] { return !m_window->mainSplitView()->isAnimating(); }, QStringLiteral("the results pane opening"));
        shoot(m_window, QStringLiteral("DocumentWindow"),
              QStringLiteral("The picture mapped with the PNG grammar: the results outline, colours in the hex view, "
                             "the path under the caret; the image's width and height selected."));
    }

    // The grammar windows that opening a grammar showed.
    static void closeGrammarWindows()
    {
        // hide() leaves the window and its document in place, so mapWith() can go on to choose the
        // grammar in a pop-up.
        for (window::GrammarWindow *w : window::GrammarWindow::windows())
            w->hide();
    }

    static QByteArray readAll(const QString &file)
    {
        // A file that cannot be opened gives empty bytes, the same as an empty file. saving() then
        // finds no text in it and reports that.
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Bytes first to last become the selection, the caret at the first.
    static void select(document::ReferenceDocument *doc, qint64 first, qint64 last)
    {
        // Both ends are included, so 16 to 23 selects eight bytes. The calls depend on their
        // order: the selection in progress is used only between startSelectionChange() and
        // endSelectionChange(), and its exact bounds are set after selectPosition(), which gives
        // only a starting point.
        SelectionController *selections = doc->selectionController();
        selections->gotoPosition(first);
        selections->startSelectionChange();
        selections->selectPosition(first);
        selections->selectionInProgress()->setFirstByte(first);
        selections->selectionInProgress()->setLastByte(last);
        selections->endSelectionChange();
        selections->updateSelections();
        // Lets the views that follow the selection react before the caller's next step.
        QCoreApplication::processEvents();
    }

    // Chooses the grammar in the window's pop-up, as a user does, and waits
    // for the run.
    bool mapWith(window::DocumentWindow *w, const QString &grammar)
    {
        // The session belongs to the window's document and counts its finished runs, which is how
        // this method tells a new run from an earlier one.
        mapping::MappingSession *session = vx::test::sessionOf(*w->document());
        // Read before the pop-up is touched, as a small file may be mapped before the next line of
        // this method gets to look.
        const int runs = session->finishedRuns();
        QComboBox *popUp = w->grammarPopUpButton();
        // Matches the start of a row's text without regard to case and takes the first such row;
        // -1 means the grammar is not offered.
        const int row = popUp->findText(grammar, Qt::MatchStartsWith);
        if (row < 0) {
            problem(QStringLiteral("the grammar pop-up does not offer %1: %2").arg(grammar, popUpTexts(popUp)));
            return false;
        }
        // What a click on the pop-up's row does.
        popUp->setCurrentIndex(row);
        // setCurrentIndex() does not emit activated(), which QComboBox keeps for choices made by
        // the user, so the signal is sent by hand.
        Q_EMIT popUp->activated(row);
        QCoreApplication::processEvents();
        // Choosing the grammar may already have started a run, or even finished one. Parse is
        // triggered only when neither is the case, so the file is not mapped twice.
        if (session->finishedRuns() == runs && !session->inProgress())
            w->grammarActions()->parse()->trigger();
        // A higher count alone is not enough: a further run may have begun right after the first,
        // and the picture should show a settled result.
        if (!waitFor([&] { return session->finishedRuns() > runs && !session->inProgress(); },
                     QStringLiteral("mapping with %1").arg(grammar)))
            return false;
        // A run that ends in another way is a problem but still returns true, so the caller goes
        // on and the picture shows what came of it.
        if (session->lastOutcome() != mapping::MappingSession::Outcome::Mapped)
            problem(QStringLiteral("mapping with %1 ended without results").arg(grammar));
        return true;
    }

    static QString popUpTexts(QComboBox *box)
    {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts.join(QStringLiteral(", "));
    }

    void toolPanels()
    {
        // Null when the picture did not open, which documentWindow() has already reported.
        if (m_window == nullptr)
            return;
        // Find: text typed in the panel, its hits listed.
        QWidget *find = opened([&] { m_window->navigationActions()->find()->trigger(); }, QStringLiteral("Find"));
        // Asked for only after the Find command has run, as the window may have no search panel
        // before that.
        if (find::SearchPanel *panel = m_window->searchPanel()) {
            panel->findTypeBox()->setCurrentIndex(panel->findTypeBox()->findText(QStringLiteral("Text"), Qt::MatchStartsWith));
            panel->stringField()->setFocus();
            // Sent key by key, so the field sees the same events as from a keyboard. IDAT names
            // the chunk that holds a PNG's pixels, so the picture is sure to contain at least one
            // hit.
            QTest::keyClicks(panel->stringField(), QStringLiteral("IDAT"));
            waitFor([&] { return panel->hasHits(); }, QStringLiteral("finding IDAT"));
            shoot(find, find->objectName(), QStringLiteral("Find: text in a code page, hits listed as they come."));
            find->close();
        }
        // Offset 16 is the image's width: 8 bytes of signature, 4 of chunk length and 4 of chunk
        // type come before it. The picture is 40 pixels wide, so the four bytes at the caret are
        // 00 00 00 28, high byte first.
        m_doc->selectionController()->gotoPosition(16);
        shootPanel([&] { m_window->panels()->actions()->showDataPanel()->trigger(); }, QStringLiteral("the data panel"),
                   QStringLiteral("The data panel: the bytes at the caret as numbers and colours, editable."));
        shootPanel([&] { m_window->panels()->actions()->showHistogram()->trigger(); }, QStringLiteral("the histogram"),
                   QStringLiteral("The histogram of the file's bytes."));
        // The chunk type "IHDR" in every code page.
        select(m_doc, 12, 15);
        shootPanel([&] { m_window->panels()->actions()->showCodepageCompareDialog()->trigger(); },
                   QStringLiteral("the code page comparison"),
                   QStringLiteral("The code-page comparison: the selected bytes in every code page."));
        shootPanel([&] { m_window->navigationActions()->gotoPosition()->trigger(); }, QStringLiteral("Go to"),
                   QStringLiteral("Go to a position or an expression."));
    }

    // For windows that need nothing done between opening and the picture. Closing each one matters
    // for more than tidiness: a window left open would be in the next snapshot of opened(), and
    // the same window shown again would not count as new.
    void shootPanel(const std::function<void()> &act, const QString &what, const QString &caption)
    {
        QWidget *w = opened(act, what);
        if (w == nullptr)
            return;
        shoot(w, w->objectName(), caption);
        w->close();
        settle(100);
    }

    void printing()
    {
        if (m_window == nullptr)
            return;
        window::PrintController *print = m_window->printController();
        QWidget *dialog = opened([&] { m_window->fileActions()->print()->trigger(); }, QStringLiteral("Print"));
        if (dialog == nullptr)
            return;
        // The dialog's own options are opened and the hex view's tab chosen.
        window::PrintOptionsView *options = print->optionsView();
        // Searched for by the text on the button. The click happens only while the options are out
        // of sight, since another click on a button that folds them could hide them again.
        for (QPushButton *button : dialog->findChildren<QPushButton *>())
            if (button->text().contains(QLatin1String("Options")) && options != nullptr && !options->isVisible())
                button->click();
        // The options view may be the tab's page itself or lie deeper inside it. isAncestorOf() is
        // false for a widget and itself, so the two cases need separate tests.
        if (auto *tabs = dialog->findChild<QTabWidget *>())
            for (int i = 0; i < tabs->count(); ++i)
                if (options != nullptr && (tabs->widget(i) == options || tabs->widget(i)->isAncestorOf(options)))
                    tabs->setCurrentIndex(i);
        shoot(dialog, dialog->objectName(), QStringLiteral("Print: the hex view's options in a tab of the dialog."));
        if (options != nullptr) {
            // The preview opens while the print dialog is still up; the dialog is in the snapshot
            // by then, so only the preview counts as new.
            QWidget *preview = opened([&] { options->previewButton()->click(); }, QStringLiteral("the print preview"));
            if (preview != nullptr) {
                preview->resize(900, 700);
                shoot(preview, preview->objectName(), QStringLiteral("The print preview."));
                preview->close();
            }
        }
        // Leaves the dialog by cancelling, so nothing is printed.
        if (auto *d = qobject_cast<QDialog *>(dialog))
            d->reject();
        settle(100);
        shootPanel([&] { m_window->fileActions()->pageSetup()->trigger(); }, QStringLiteral("Page Setup"),
                   QStringLiteral("Page Setup: paper, orientation and margins."));
    }

    // An edit and a save held on its way to the disk: the save's progress.
    void saving()
    {
        if (m_window == nullptr)
            return;
        // The picture's text "Shots" typed over as "SHOTS" in the hex column.
        const qsizetype at = readAll(path(QStringLiteral("picture.png"))).indexOf("Shots");
        // The offset comes from the file on disk and is used in the open document. The two agree
        // because no earlier step changes the picture's bytes.
        if (at < 0) {
            problem(QStringLiteral("the picture holds no text chunk"));
            return;
        }
        // Typing has to replace bytes here. In insert mode the digits would add bytes and push the
        // rest of the file along, so the mode is switched only when it is on.
        if (m_doc->selectionController()->insertMode())
            m_window->hexView()->editor()->toggleInsertMode();
        // The capital S stays, so typing starts at the second letter: 68 6F 74 73 ("hots") becomes
        // 48 4F 54 53 ("HOTS").
        m_doc->selectionController()->gotoPosition(at + 1);
        m_window->hexView()->setFocus();
        // Two hex digits make one byte, so the eight keys change four bytes. They go to the
        // viewport, the part of a scroll area that takes its input.
        QTest::keyClicks(m_window->hexView()->viewport(), QStringLiteral("484F5453"));
        settle();
        if (!m_doc->isModified())
            problem(QStringLiteral("typing in the hex view changed nothing"));
        shoot(m_window, QStringLiteral("DocumentWindow-edited"), QStringLiteral("Four bytes typed over in the hex column."));
        // In place before Save is triggered, so that the save stops on its way and its progress
        // panel stays up long enough for a picture. `reached` tells that the save got to that
        // point and `release` lets it go on.
        test::HeldSaves held;
        // A spy records only signals sent after it was made, so it too has to exist before the
        // save starts.
        QSignalSpy ended(m_doc, &document::ReferenceDocument::writeEnded);
        QWidget *sheet = opened([&] { m_window->fileActions()->save()->trigger(); }, QStringLiteral("the save's progress"));
        if (sheet != nullptr && waitFor([&] { return held.reached->load(); }, QStringLiteral("the save writing")))
            shoot(sheet, sheet->objectName().isEmpty() ? QStringLiteral("ProgressPanel") : sheet->objectName(),
                  QStringLiteral("A save in progress, with Stop."));
        // Done whether or not the panel was seen: a save still held could not end, and the wait
        // below would run into its timeout.
        held.release->store(true);
        // The save has to be over before `held` and the spy go out of scope and the next step
        // begins.
        waitFor([&] { return !ended.isEmpty(); }, QStringLiteral("the save ending"));
    }

    void programWindows()
    {
        registerPreferencesCommands();
        const ProgramActions &actions = ProgramActions::shared();
        QWidget *preferences = opened([&] { actions.showPreferences()->trigger(); }, QStringLiteral("Preferences"));
        if (preferences != nullptr) {
            PreferencesController &controller = PreferencesController::sharedPreferencesController();
            for (const QString &page : PreferencesController::pageIdentifiers()) {
                // All pages share one window, so each page is chosen in turn and its identifier
                // added to the picture's name; without it each page would overwrite the one
                // before.
                controller.tabSelected(page);
                settle(600);
                shoot(preferences, preferences->objectName() + QLatin1Char('-') + page,
                      QStringLiteral("Preferences: the %1 page.").arg(page));
            }
            preferences->close();
        }
        shootPanel([&] { actions.showCreateVantorixLink()->trigger(); }, QStringLiteral("the command-line link window"),
                   QStringLiteral("Install Command Line Link: where the link to the launcher goes."));
    }

    // Messages in a window of their own (the Messages preference): a file
    // mapped with a grammar whose Lua scripts log what they read, the last
    // record cut short, so the mapping reports a problem and the window
    // opens by itself, as it does for a user.
    void messageWindow()
    {
        // Set before the file is mapped, because the window is expected to open by itself during
        // that mapping.
        Settings::shared().setValue(QStringLiteral("MessageDisplayOption"), 2);
        writeBytes(path(QStringLiteral("readings.grammar")), QByteArray(kReadingsGrammar));
        // RD, the count 4, then four pairs of sensor and degrees: 1 reads 21, 2 reads 64, 3 reads
        // 19 and 4 reads 180. By the script's limits 64 is above 60 and gives a warning, 180 is
        // above 100 and gives an error, and the other two are silent. The length 11 is given
        // explicitly.
        writeBytes(path(QStringLiteral("readings.rdg")), QByteArray("RD\x04\x01\x15\x02\x40\x03\x13\x04\xb4", 11));
        // The grammar is opened before the file so that the file's pop-up can offer it.
        window::DocumentList::shared().open({QUrl::fromLocalFile(path(QStringLiteral("readings.grammar")))});
        settle();
        closeGrammarWindows();
        const QList<document::ReferenceDocument *> docs =
            window::DocumentList::shared().open({QUrl::fromLocalFile(path(QStringLiteral("readings.rdg")))});
        if (docs.size() != 1) {
            problem(QStringLiteral("the readings did not open"));
            return;
        }
        window::DocumentWindow *w = window::DocumentList::shared().controllers().last()->window();
        w->resize(1000, 560);
        w->move(40, 40);
        waitExposed(w);
        // Taken once the document's own window is up, so that only windows the mapping brings
        // count as new.
        const QSet<QWidget *> before = shownWindows();
        mapWith(w, QStringLiteral("Readings"));
        MessageList *messages = docs.first()->messageList();
        QWidget *shown = nullptr;
        // Looks for the window by its object name, since a mapping may bring up other windows too,
        // and waits for a first message so that the picture does not show an empty list.
        waitFor([&] {
            for (QWidget *top : shownWindows())
                if (!before.contains(top) && top->objectName() == QLatin1String("MessageDialog"))
                    shown = top;
            return shown != nullptr && messages->countOfMessages() > 0;
        }, QStringLiteral("the message window opening with the mapping's messages"));
        if (shown == nullptr)
            return;
        shown->move(80, 420);
        shoot(shown, shown->objectName(), QStringLiteral("The message window: what mapping and scripts reported."));
        shown->close();
        // Put back so that newElement(), which maps another file later, does not run under this
        // setting.
        Settings::shared().setValue(QStringLiteral("MessageDisplayOption"), 0);
    }

    void grammarWindow()
    {
        window::DocumentList::shared().open({QUrl::fromLocalFile(path(QStringLiteral("container.grammar")))});
        window::GrammarWindow *gw = nullptr;
        // Found by file name, because the grammars opened by earlier steps still have windows,
        // though hidden ones.
        if (!waitFor([&] {
                for (window::GrammarWindow *w : window::GrammarWindow::windows())
                    if (w->document()->fileUrl().path().endsWith(QLatin1String("container.grammar")))
                        gw = w;
                return gw != nullptr && gw->isVisible();
            }, QStringLiteral("the grammar window")))
            return;
        gw->resize(1100, 720);
        gw->move(20, 20);
        waitExposed(gw);
        grammar::GrammarOutlineView *outline = gw->outline();
        // Rows at any depth can then be selected and scrolled into view by the loop below.
        outline->expandAll();
        // One row of each kind: each shows its own inspector pane.
        const QList<std::pair<QString, QString>> rows = {
            {QStringLiteral("Container"), QStringLiteral("a structure")},
            {QStringLiteral("Magic"), QStringLiteral("a binary element")},
            {QStringLiteral("Flags"), QStringLiteral("a number with bit masks")},
            {QStringLiteral("Title"), QStringLiteral("a string")},
            {QStringLiteral("PayloadOffset"), QStringLiteral("an offset")},
            {QStringLiteral("Items"), QStringLiteral("a structure reference")},
            {QStringLiteral("Embedded image"), QStringLiteral("a grammar reference")},
            {QStringLiteral("Check"), QStringLiteral("a script element")},
            {QStringLiteral("Varint"), QStringLiteral("a custom element")},
        };
        for (const auto &[name, what] : rows) {
            // A row missing from the grammar is reported and the loop goes on, so one renamed
            // element costs one picture and not all of them.
            const QModelIndex index = findRow(*outline->model(), name);
            if (!index.isValid()) {
                problem(QStringLiteral("the grammar has no row %1").arg(name));
                continue;
            }
            outline->setCurrentIndex(index);
            outline->scrollTo(index);
            settle(200);
            // Asked for after the wait, when the inspector has followed the selection. The pane's
            // object name becomes part of the picture's name, and the row's name stands in when
            // there is no pane; two rows with the same pane would overwrite each other's picture.
            QWidget *pane = gw->inspectorPanes()->currentPane();
            shoot(gw, gw->objectName() + QLatin1Char('-') + (pane ? pane->objectName() : name),
                  QStringLiteral("The grammar window with %1 selected: its inspector pane.").arg(what));
            // Opened here because the mask sheet needs the number pane, which is current only
            // while this row is selected.
            if (name == QLatin1String("Flags"))
                maskSheet(gw);
        }
        QWidget *info = opened([&] { gw->grammarActions()->showGrammarInfo()->trigger(); }, QStringLiteral("the grammar information"));
        if (info != nullptr) {
            shoot(info, info->objectName(), QStringLiteral("The grammar's information sheet."));
            if (auto *d = qobject_cast<QDialog *>(info))
                d->reject();
        }
        gw->document()->withdrawCloseQuestion();
        gw->close();
        settle(100);
    }

    void maskSheet(window::GrammarWindow *gw)
    {
        auto *pane = qobject_cast<grammar::NumberPane *>(gw->inspectorPanes()->currentPane());
        if (pane == nullptr) {
            problem(QStringLiteral("Flags shows no number pane"));
            return;
        }
        // Rows count from 0, so this is the second mask. It is selected first because the command
        // is given no mask of its own to edit.
        pane->masksTable()->selectRow(1);
        QWidget *sheet = opened([&] { gw->grammarActions()->editMask()->trigger(); }, QStringLiteral("the mask sheet"));
        if (sheet == nullptr)
            return;
        shoot(sheet, sheet->objectName(), QStringLiteral("A bit mask and its values."));
        // Cancelled, so the sheet closes without its values being accepted.
        if (auto *d = qobject_cast<QDialog *>(sheet))
            d->reject();
        settle(100);
    }

    // File > New: a grammar, its information sheet open by itself.
    void newGrammar()
    {
        // opened() would not do here: two windows come up, the grammar's window and its
        // information sheet, and it would return either one.
        QSet<QWidget *> before = shownWindows();
        ProgramActions::shared().newDocument()->trigger();
        window::GrammarWindow *gw = nullptr;
        QWidget *sheet = nullptr;
        waitFor([&] {
            // An older grammar window is in the first set if it was visible and fails isVisible()
            // if it is hidden, so only the new one is left.
            for (window::GrammarWindow *w : window::GrammarWindow::windows())
                if (!before.contains(w) && w->isVisible())
                    gw = w;
            // Worked out afresh on each poll, and null until the sheet exists and is visible, so
            // the wait ends only with a sheet that can be grabbed.
            sheet = gw && gw->commands()->hasInfoSheet() && gw->commands()->infoSheet()->isVisible()
                        ? gw->commands()->infoSheet()
                        : nullptr;
            return sheet != nullptr;
        }, QStringLiteral("a new grammar's information sheet"));
        if (sheet == nullptr)
            return;
        gw->resize(1000, 640);
        window::GrammarInfoSheet *info = gw->commands()->infoSheet();
        if (auto *name = info->findChild<QLineEdit *>(QStringLiteral("grammarName")))
            name->setText(QStringLiteral("Records"));
        // Typed and not set: key presses make a QLineEdit emit textEdited(), which setText() does
        // not.
        if (auto *extension = info->findChild<QLineEdit *>(QStringLiteral("extension"))) {
            extension->setFocus();
            QTest::keyClicks(extension, QStringLiteral("rec"));
        }
        shoot(sheet, sheet->objectName() + QStringLiteral("-new"),
              QStringLiteral("A new grammar: its name and the kind of file it describes."));
        // OK keeps the grammar (Cancel would drop the grammar just made).
        QPointer<window::GrammarWindow> kept(gw);
        // With entries that are not valid the sheet is cancelled instead, which may delete the
        // grammar's window. The guarded pointer made above turns null in that case.
        if (info->entriesValid())
            info->okPressed();
        else
            info->reject();
        settle(200);
        // From here on `gw` is used again, which is allowed only while the window still exists.
        if (kept.isNull())
            return;
        // The first top row of the new grammar. Selecting it brings its pane into the inspector.
        const QModelIndex start = gw->outline()->model()->index(0, 0);
        if (start.isValid())
            gw->outline()->setCurrentIndex(start);
        shoot(gw, gw->objectName() + QStringLiteral("-new"),
              QStringLiteral("A new grammar's window: its start structure in the inspector."));
        gw->document()->withdrawCloseQuestion();
        gw->close();
        settle(100);
    }

    // Bytes no element claims, selected and inserted from the hex view.
    void newElement()
    {
        window::DocumentList::shared().open({QUrl::fromLocalFile(path(QStringLiteral("records.grammar")))});
        window::GrammarWindow *gw = nullptr;
        // The window only has to exist at this point, not to be visible; it is resized and shown
        // near the end, when its picture is taken.
        if (!waitFor([&] {
                for (window::GrammarWindow *w : window::GrammarWindow::windows())
                    if (w->document()->fileUrl().path().endsWith(QLatin1String("records.grammar")))
                        gw = w;
                return gw != nullptr;
            }, QStringLiteral("the records grammar")))
            return;
        const QList<document::ReferenceDocument *> docs =
            window::DocumentList::shared().open({QUrl::fromLocalFile(path(QStringLiteral("records.rec")))});
        if (docs.size() != 1)
            return;
        document::ReferenceDocument *doc = docs.first();
        window::DocumentWindow *w = window::DocumentList::shared().controllers().last()->window();
        w->resize(1000, 560);
        w->move(60, 60);
        waitExposed(w);
        if (!mapWith(w, QStringLiteral("Records")))
            return;
        mapping::MappingSession *session = vx::test::sessionOf(*doc);
        // Bytes 8 to 11 of the first record, 2A 00 00 00, lie in the gap after Tag and will read
        // as 42.
        select(doc, 8, 11);
        // What the hex view's context menu over the selection does: Insert > Number.
        ElementInserter *inserter = w->hexView()->elementInserter();
        // Offset 9 lies inside the selection, as a right click on it would. The gap runs from 8 to
        // 15 in the first record.
        if (!inserter->offersInsertAt(9)) {
            problem(QStringLiteral("the hex view offers no Insert over the records' unclaimed bytes"));
            return;
        }
        // Comes before the element is added: the inserter first takes the mapping's results at
        // this offset, which tell it where in the grammar the new element belongs.
        inserter->takeResultStackAt(9);
        QWidget *panel = opened([&] { inserter->addStructureElement(ELEMENT_NUMBER); }, QStringLiteral("the new-element panel"));
        if (panel == nullptr)
            return;
        if (auto *p = qobject_cast<grammar::NewElementPanel *>(panel)) {
            p->nameField()->setText(QStringLiteral("Version"));
            p->nameField()->selectAll();
            p->setAddFixedValue(true);
        }
        shoot(panel, panel->objectName(), QStringLiteral("Insert > Number over unclaimed bytes: the new element's name, "
                                                         "colour and fixed value."));
        // Added: the grammar's window selects it while the file maps again.
        const int before = session->finishedRuns();
        // Return in the name field accepts the panel as a user would. The count of runs was read
        // just before, so even a very quick new mapping is noticed.
        if (auto *p = qobject_cast<grammar::NewElementPanel *>(panel))
            QTest::keyClick(p->nameField(), Qt::Key_Return);
        // Both pictures below depend on this run: the grammar with its new element and the records
        // mapped with it.
        waitFor([&] { return session->finishedRuns() > before && !session->inProgress(); },
                QStringLiteral("mapping again with the new element"));
        gw->resize(1000, 640);
        gw->show();
        waitExposed(gw);
        shoot(gw, gw->objectName() + QStringLiteral("-inserted"),
              QStringLiteral("The grammar with the element added from the hex view, selected."));
        shoot(w, QStringLiteral("DocumentWindow-inserted"), QStringLiteral("The records mapped again with the new element."));
    }

    // The start panel with the documents opened so far.
    void recentDocuments()
    {
        // Comes after the steps that open documents, so the panel has recent ones to list.
        VantorixItApplicationDelegate *delegate = VantorixItApplication::instance()->delegate();
        QWidget *panel = delegate->showPanel(StartPanelKind::StartPanel);
        if (panel != nullptr && QTest::qWaitForWindowExposed(panel))
            shoot(panel, panel->objectName(), QStringLiteral("A later start: the recent documents."));
        delegate->closeStartupPanel();
    }

    // ---- The contact sheet and the tour ------------------------------------------------------

    void writeIndex()
    {
        // Built only from what shoot() and problem() gathered, with the pictures in the order they
        // were taken. The images are linked by bare file name, so the output folder can be moved
        // as a whole.
        QString html = QStringLiteral(
            "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>VantorixIt windows</title>\n"
            "<style>body{font-family:sans-serif;margin:1em}figure{display:inline-block;vertical-align:top;"
            "margin:0.5em;width:420px}img{max-width:400px;max-height:300px;border:1px solid #888}"
            "figcaption{font-size:90%}.fault{color:#a00}</style></head><body>\n"
            "<h1>VantorixIt windows</h1>\n");
        html += QStringLiteral("<p>%1 pictures, %2 problem(s).</p>\n").arg(m_shots.size()).arg(m_problems.size());
        if (!m_problems.isEmpty()) {
            html += QStringLiteral("<ul class=\"fault\">\n");
            for (const QString &p : std::as_const(m_problems))
                html += QStringLiteral("<li>%1</li>\n").arg(htmlEscaped(p));
            html += QStringLiteral("</ul>\n");
        }
        for (const Shot &s : std::as_const(m_shots)) {
            // Each arg() fills every place of the lowest number left, so the name goes into all
            // four %1 at once. The caption goes in last, so a percent sign in it cannot be taken
            // for a place to fill.
            html += QStringLiteral("<figure><a href=\"%1.png\"><img src=\"%1.png\" alt=\"%1\"></a><figcaption><b>%1</b> "
                                   "(%2&times;%3)<br>%4")
                        .arg(s.name)
                        .arg(s.size.width())
                        .arg(s.size.height())
                        .arg(htmlEscaped(s.caption));
            // Repeated under the picture although the list at the top has them too, so that a
            // fault can be read beside the window it concerns.
            for (const QString &f : s.faults)
                html += QStringLiteral("<br><span class=\"fault\">%1</span>").arg(htmlEscaped(f));
            html += QStringLiteral("</figcaption></figure>\n");
        }
        html += QStringLiteral("</body></html>\n");
        QFile f(m_out + QStringLiteral("/index.html"));
        // The page is already built by now, so this problem reaches only the standard error output
        // and the exit status.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(html.toUtf8()) < 0)
            problem(QStringLiteral("index.html could not be written"));
    }

    void writeTour()
    {
        // Empty when --tour was not given; the tour is then skipped without a report.
        if (m_tour.isEmpty())
            return;
        QDir().mkpath(m_tour);
        // The walk of the README: open, map, find, edit, save, write a
        // grammar, insert an element from the hex view.
        const QList<std::pair<QString, QString>> walk = {
            {QStringLiteral("SimpleStartPanel"), QStringLiteral("1-open")},
            {QStringLiteral("DocumentWindow"), QStringLiteral("2-map")},
            {QStringLiteral("SearchPanel"), QStringLiteral("3-find")},
            {QStringLiteral("DataPanel"), QStringLiteral("4-edit")},
            {QStringLiteral("GrammarInfo-new"), QStringLiteral("5-new-grammar")},
            {QStringLiteral("GrammarDocument-numberPane"), QStringLiteral("6-grammar")},
            {QStringLiteral("NewElementPanel"), QStringLiteral("7-insert")},
            {QStringLiteral("GrammarDocument-inserted"), QStringLiteral("8-inserted")},
        };
        for (const auto &[shot, file] : walk) {
            // The names are those given to shoot(), some of them made from a widget's object name.
            // Renaming such a widget, or a step that failed, makes the tour miss its picture,
            // which is reported while the others are still written.
            if (!m_images.contains(shot)) {
                problem(QStringLiteral("the tour misses %1").arg(shot));
                continue;
            }
            const QByteArray bytes = tourBytes(m_images.value(shot));
            // tourBytes() stops shrinking at about a third of the width, so the size is checked
            // once more. The picture is written even when it is too large.
            if (bytes.size() > kTourBytes)
                problem(QStringLiteral("the tour's %1 stays above 150 KB").arg(file));
            QFile f(m_tour + QLatin1Char('/') + file + QStringLiteral(".png"));
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
                problem(QStringLiteral("the tour's %1 could not be written").arg(file));
        }
    }

    QString m_out;
    QString m_tour;
    QString m_root;
    QList<Shot> m_shots;
    // Full-size images by picture name, kept in memory because writeTour() works from them and not
    // from the written files.
    QHash<QString, QImage> m_images;
    QStringList m_problems;
    // Set by documentWindow() and not owned here; the document and its window stay open through
    // the steps that share them.
    document::ReferenceDocument *m_doc = nullptr;
    window::DocumentWindow *m_window = nullptr;
};

} // namespace

} // namespace vx::shots

int main(int argc, char **argv)
{
    QString out;
    QString tour;
    // Arguments are read in pairs. A flag without a value at the end is ignored, so "--out a
    // --tour" runs without a tour, and an unknown flag is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray flag = argv[i];
        if (flag == "--out")
            out = QString::fromLocal8Bit(argv[i + 1]);
        else if (flag == "--tour")
            tour = QString::fromLocal8Bit(argv[i + 1]);
    }
    // Status 2 means the program was called wrongly, apart from the 1 of a run that found
    // problems.
    if (out.isEmpty()) {
        std::fprintf(stderr, "usage: vx_shots --out FOLDER [--tour FOLDER]\n");
        return 2;
    }
    // Made absolute at once, so that the folders named on the command line no longer depend on the
    // current folder.
    out = QFileInfo(out).absoluteFilePath();
    if (!tour.isEmpty())
        tour = QFileInfo(tour).absoluteFilePath();

    // Settings, grammars and documents of this run only.
    QTemporaryDir root;
    // `root` is declared before the application and so destroyed after it; its folder is removed
    // only when the application is gone.
    for (const char *folder : {"/home", "/tmp"})
        QDir().mkpath(root.path() + QLatin1String(folder));
    // The environment has to be changed before the application is made, since settings and
    // standard folders are looked up from it. encodeName() gives the path in the bytes the file
    // system uses.
    qputenv("HOME", QFile::encodeName(root.path() + QStringLiteral("/home")));
    qputenv("TMPDIR", QFile::encodeName(root.path() + QStringLiteral("/tmp")));
    vx::test::pointXdgAt(root.path());

    // The application sees only the program's name, so it cannot take --out or its folder for
    // arguments of its own. QApplication keeps references to both variables, so they must live as
    // long as `app` does.
    int appArgc = 1;
    char *appArgv[] = {argv[0], nullptr};
    vx::VantorixItApplication app(appArgc, appArgv);
    vx::Settings::shared().setValue(QStringLiteral("SuggestGrammars"), false);
    vx::shots::Shots shots(out, tour, root.path());
    // Runs once the event loop inside app.run() has started. Called directly, the run would come
    // before the application's own start, and exit() has no effect before the loop runs.
    QTimer::singleShot(0, &app, [&] {
        shots.run();
        app.exit(shots.problems() == 0 ? 0 : 1);
    });
    const int code = app.run();
    return code;
}
