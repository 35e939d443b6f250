#pragma once
// Settings of the program over QSettings ($XDG_CONFIG_HOME/VantorixIt/), with
// the fall-backs of the built-in defaults resource.  Every read goes through
// a typed getter that falls back to the default when the stored value has the
// wrong type or range, so a hand-edited file can never take the program into
// a state the code does not expect.
#include <QColor>
#include <QObject>
#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

namespace vx {

class Settings : public QObject {
    Q_OBJECT
public:
    // The process-wide settings, made on first use (after QCoreApplication
    // has its organisation and application names).
    static Settings &shared();

    QVariant value(const QString &key) const;   // stored, else the default
    QVariant defaultValue(const QString &key) const;
    bool contains(const QString &key) const;     // stored (not only a default)

    // Typed reads: a stored value that does not convert gives the default,
    // and a default that does not convert gives `fallback`.
    int intValue(const QString &key, int fallback = 0) const;
    // The stored integer when it lies within [min, max], else the default
    // (or `fallback` when the default is out of range too).
    int intInRange(const QString &key, int min, int max, int fallback) const;
    bool boolValue(const QString &key, bool fallback = false) const;
    QString stringValue(const QString &key, const QString &fallback = {}) const;
    QStringList stringListValue(const QString &key) const;
    QColor colorValue(const QString &key, const QColor &fallback = Qt::black) const;
    QByteArray bytesValue(const QString &key) const;

    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    void registerDefaults(const QVariantMap &defaults);
    void sync();

    // Calls `slot` (in the context of `receiver`) whenever `key` changes.
    QMetaObject::Connection onChange(const QString &key, const QObject *receiver, std::function<void()> slot);

    // Opens the shared instance's store again, so that it reads the files
    // of the current settings path (tests that switch XDG folders).
    static void resetShared();

Q_SIGNALS:
    void valueChanged(const QString &key);

private:
    Settings();
    void loadDefaults();
    std::unique_ptr<QSettings> m_store;
    QVariantMap m_defaults;
};

} // namespace vx
