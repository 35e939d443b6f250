#pragma once
// The program's one notification centre.  A notice has a name, the object
// that posted it (its sender) and a payload.  Observers name the sender they
// listen to, so a document's hex view hears its own find panel only; nullptr
// listens to every sender.
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <functional>

namespace vx {

namespace notice {
inline constexpr char GrammarOpened[] = "GrammarOpenedNotification";
inline constexpr char GrammarOpenedKeyUTI[] = "GrammarOpenedNotificationDictionaryKeyUTI";
inline constexpr char GrammarOpenedKeyFileExtension[] = "GrammarOpenedNotificationDictionaryKeyFileExtension";
inline constexpr char GrammarInstalled[] = "GrammarInstalledNotification";
inline constexpr char GrammarNameChanged[] = "GrammarNameChangedNotification";
inline constexpr char StructuresChanged[] = "StructuresChangedNotification";
inline constexpr char GrammarClosed[] = "GrammarClosedNotification";
inline constexpr char CloseStartupPanel[] = "CloseStartupPanelNotification";
inline constexpr char HexViewFontChanged[] = "HexViewFontChangedNotification";
inline constexpr char SelectByteOffset[] = "SelectByteOffsetNotification";
inline constexpr char SelectFinding[] = "SelectFindingNotification";
} // namespace notice

struct Notice {
    QString name;
    QPointer<QObject> sender; // may be null for notices posted without one
    QVariant object;
};

class NotificationHub : public QObject {
    Q_OBJECT
public:
    static NotificationHub &shared();

    // Delivers at once, on the calling thread (which must be the main
    // thread: every observer of this program lives there).
    void post(const QString &name, QObject *sender, const QVariant &object = {});

    // Observes `name` from `sender` (nullptr: any sender) for as long as
    // `receiver` lives; disconnect the returned connection to stop earlier.
    QMetaObject::Connection observe(const QString &name, const QObject *sender, const QObject *receiver,
                                    std::function<void(const Notice &)> handler);

Q_SIGNALS:
    void posted(const vx::Notice &notice);
};

} // namespace vx

Q_DECLARE_METATYPE(vx::Notice)
