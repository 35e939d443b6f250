#pragma once
// The commands of one window, in small groups by concern.  Each group owns
// its QActions (objectName, text and shortcut as in the menus) and decides
// their enabled state with one pure function from the state that matters to
// it; the window computes the state from the typed signals of the objects
// that hold it and applies the answer.  A window without a document keeps
// the groups' actions disabled.
#include <QObject>

class QAction;

namespace vx {

// ---- File: Close, Save, Save As, Revert, Page Setup, Print ----------------
struct FileState {
    bool hasDocument = false;
    bool modified = false; // unsaved edits, or an outside change kept
    bool writing = false;  // the document's file queue writes or reads a file
    bool printing = false; // a print job of the document runs
};
struct FileEnabled {
    bool close = false;
    bool save = false;
    bool saveAs = false;
    bool revert = false;
    bool pageSetup = false;
    bool print = false;
    bool operator==(const FileEnabled &) const = default;
};

class FileActions : public QObject {
    Q_OBJECT
public:
    explicit FileActions(QObject *parent = nullptr);
    static FileEnabled enabledFor(const FileState &state);
    void update(const FileState &state);

    QAction *close() const { return m_close; }
    QAction *save() const { return m_save; }
    QAction *saveAs() const { return m_saveAs; }
    QAction *revert() const { return m_revert; }
    QAction *pageSetup() const { return m_pageSetup; }
    QAction *print() const { return m_print; }

private:
    QAction *m_close;
    QAction *m_save;
    QAction *m_saveAs;
    QAction *m_revert;
    QAction *m_pageSetup;
    QAction *m_print;
};

// ---- Edit: Undo, Redo, Cut, Copy, Paste, Delete, Select All, Insert Mode,
// Show Selection ---------------------------------------------------------------
// Undo and Redo follow the window's undo manager (UndoManager::bindActions).
struct EditState {
    bool hasDocument = false;
    // What the hex view can do now (HexView's availability signals).
    bool copyAvailable = false; // also Cut
    bool pasteAvailable = false;
    bool deleteAvailable = false;
    bool bytesPresent = false; // Select All, Insert Mode
    bool writing = false;      // the document takes no edits meanwhile
    bool insertMode = false;   // Insert Mode is ticked
    bool hasSelection = false; // Show Selection
};
struct EditEnabled {
    bool cut = false;
    bool copy = false;
    bool paste = false;
    bool del = false;
    bool selectAll = false;
    bool toggleInsertMode = false;
    bool insertModeTicked = false;
    bool showSelection = false;
    bool operator==(const EditEnabled &) const = default;
};

class EditActions : public QObject {
    Q_OBJECT
public:
    explicit EditActions(QObject *parent = nullptr);
    static EditEnabled enabledFor(const EditState &state);
    void update(const EditState &state);

    QAction *undo() const { return m_undo; }
    QAction *redo() const { return m_redo; }
    QAction *cut() const { return m_cut; }
    QAction *copy() const { return m_copy; }
    QAction *paste() const { return m_paste; }
    QAction *del() const { return m_delete; }
    QAction *selectAll() const { return m_selectAll; }
    QAction *toggleInsertMode() const { return m_toggleInsertMode; }
    QAction *showSelection() const { return m_showSelection; }

private:
    QAction *m_undo;
    QAction *m_redo;
    QAction *m_cut;
    QAction *m_copy;
    QAction *m_paste;
    QAction *m_delete;
    QAction *m_selectAll;
    QAction *m_toggleInsertMode;
    QAction *m_showSelection;
};

// ---- Navigation: Find, Find Next, Find Previous, Find using selection, Go to
// Position, Next Pane, Previous Pane -------------------------------------------------
// The pane commands move the keyboard focus from pane to pane (F6, Shift+F6),
// also out of the hex view, where Tab switches the column.
struct NavigationState {
    bool hasDocument = false;
    bool hasBytes = false;
    bool hasSelection = false; // the hex view holds at least one selection
    bool hasFindHits = false;  // the find panel lists hits
};
struct NavigationEnabled {
    bool find = false;
    bool gotoPosition = false;
    bool panes = false;
    bool findNext = false; // also Find Previous
    bool findUsingSelection = false;
    bool operator==(const NavigationEnabled &) const = default;
};

class NavigationActions : public QObject {
    Q_OBJECT
public:
    explicit NavigationActions(QObject *parent = nullptr);
    static NavigationEnabled enabledFor(const NavigationState &state);
    void update(const NavigationState &state);

    QAction *find() const { return m_find; }
    QAction *findNext() const { return m_findNext; }
    QAction *findPrevious() const { return m_findPrevious; }
    QAction *findUsingSelection() const { return m_findUsingSelection; }
    QAction *gotoPosition() const { return m_gotoPosition; }
    QAction *nextPane() const { return m_nextPane; }
    QAction *previousPane() const { return m_previousPane; }

private:
    QAction *m_find;
    QAction *m_findNext;
    QAction *m_findPrevious;
    QAction *m_findUsingSelection;
    QAction *m_gotoPosition;
    QAction *m_nextPane;
    QAction *m_previousPane;
};

// ---- Grammar: Parse, Process Results, Export Results ---------------------------
struct GrammarState {
    bool hasGrammar = false;
    bool fileChanged = false;        // the bytes changed since the last run
    bool grammarChanged = false;     // the grammar changed since the last run
    bool debugOutputChanged = false; // debug messages were asked for since the last run
    bool resultsShown = false;
    bool hasResults = false;
    bool runInProgress = false;
    bool writing = false; // the document's file queue writes or reads a file
};
struct GrammarEnabled {
    bool parse = false;
    bool processResults = false;
    bool exportResults = false;
    bool operator==(const GrammarEnabled &) const = default;
};

class GrammarActions : public QObject {
    Q_OBJECT
public:
    explicit GrammarActions(QObject *parent = nullptr);
    static GrammarEnabled enabledFor(const GrammarState &state);
    void update(const GrammarState &state);

    QAction *parse() const { return m_parse; }
    QAction *processResults() const { return m_processResults; }
    QAction *exportResultsToText() const { return m_exportResultsToText; }
    QAction *exportResultsToXML() const { return m_exportResultsToXML; }

private:
    QAction *m_parse;
    QAction *m_processResults;
    QAction *m_exportResultsToText;
    QAction *m_exportResultsToXML;
};

// ---- Panels: Data Panel, Histogram, Compare Code Pages ------------------------------
// The tool panels of a binary document, each a window of its own.
struct PanelState {
    bool hasDocument = false;
};
struct PanelEnabled {
    bool dataPanel = false;
    bool histogram = false;
    bool codepageCompare = false;
    bool operator==(const PanelEnabled &) const = default;
};

class PanelActions : public QObject {
    Q_OBJECT
public:
    explicit PanelActions(QObject *parent = nullptr);
    static PanelEnabled enabledFor(const PanelState &state);
    void update(const PanelState &state);

    QAction *showDataPanel() const { return m_showDataPanel; }
    QAction *showHistogram() const { return m_showHistogram; }
    QAction *showCodepageCompareDialog() const { return m_showCodepageCompareDialog; }

private:
    QAction *m_showDataPanel;
    QAction *m_showHistogram;
    QAction *m_showCodepageCompareDialog;
};

// ---- Structure: Add Structure, Remove Structure, Add Element, Remove Element
// (grammar windows) ------------------------------------------------------------------
struct GrammarEditState {
    bool hasDocument = false;
    // What the outline's selection holds (GrammarOutlineView's queries).
    bool nodeIsSelected = false;
    bool structureElementIsSelected = false;
    bool nonStartStructureIsSelected = false;
};
struct GrammarEditEnabled {
    bool addStructure = false;
    bool removeStructure = false;
    bool addStructureElement = false;
    bool removeStructureElement = false;
    bool operator==(const GrammarEditEnabled &) const = default;
};

class GrammarEditActions : public QObject {
    Q_OBJECT
public:
    explicit GrammarEditActions(QObject *parent = nullptr);
    static GrammarEditEnabled enabledFor(const GrammarEditState &state);
    void update(const GrammarEditState &state);

    QAction *addStructure() const { return m_addStructure; }
    QAction *removeStructure() const { return m_removeStructure; }
    QAction *addStructureElement() const { return m_addStructureElement; }
    QAction *removeStructureElement() const { return m_removeStructureElement; }

private:
    QAction *m_addStructure;
    QAction *m_removeStructure;
    QAction *m_addStructureElement;
    QAction *m_removeStructureElement;
};

} // namespace vx
