// What the commands of a grammar window's Grammar menu do, and when they
// may: the information sheet (also offered by itself once a new grammar's
// window is first active), the masks, fixed values and referenced grammar
// of the element the inspector shows, the switch between inspector and
// description, the message pane, mail to the author, the submission of the
// grammar, and the help of the selected node.  The window owns one; it
// recomputes the enabled state whenever an object whose state decides it
// signals a change.
#pragma once

#include <QObject>
#include <QPointer>

namespace vx {
class GrammarDocumentActions;
struct GrammarDocumentState;
}

namespace vx::window {

class GrammarInfoSheet;
class GrammarWindow;

class GrammarCommands : public QObject {
    Q_OBJECT

public:
    // The help page of a window with nothing selected.
    static constexpr char kDocumentHelpAnchor[] = "VantorixIt_GrammarDocument";
    // Show Messages makes a lower window this high (at most the screen's
    // height), and leaves windows of at least kTallEnoughHeight alone.
    static constexpr int kMessagesWindowHeight = 900;
    static constexpr int kTallEnoughHeight = 870;

    explicit GrammarCommands(GrammarWindow *window);
    ~GrammarCommands() override;

    GrammarDocumentActions *actions() const { return m_actions; }
    // The information sheet, made on first use.
    GrammarInfoSheet *infoSheet();
    bool hasInfoSheet() const;

    void showInfoSheet(bool isNew);
    void addMask();
    void editMask();
    void removeMask();
    void addFixedValue();
    void removeFixedValue();
    void selectReferencedGrammar();
    // Animated; slowed down while Shift is held.
    void switchDescription(Qt::KeyboardModifiers modifiers);
    void showMessages();
    void showHelp();
    QString currentHelpAnchor() const;
    void emailGrammarAuthor();
    void publish();
    bool emailAuthorEnabled() const;

    GrammarDocumentState state() const;
    void updateActions();

    // The height Show Messages gives a window of `height` on a screen
    // whose free area is `available` high (0: unknown).
    static int messagesWindowHeight(int height, int available);

private:
    void watchInspector();

    GrammarWindow *m_window;
    GrammarDocumentActions *m_actions;
    QPointer<GrammarInfoSheet> m_infoSheet;
};

} // namespace vx::window
