/*
 * Keeps settings in two layers: the user's INI store, and a map of defaults filled from a resource
 * and by registerDefaults(). The integer, boolean, string and colour getters try the store, then
 * the map, then the caller's fall-back, and move on when a value is absent or does not convert;
 * the list and byte getters convert whatever value() finds. Writes go to the store alone and are
 * announced by valueChanged, which onChange() narrows to one key.
 */
#include "platform/settings.h"

#include <QCoreApplication>
#include <QFile>

// The defaults resource lives in a static library: it must be registered
// by hand before the first lookup.
static void initResources()
{
    // The macro declares an external function, so it must be expanded outside any namespace;
    // inside vx the link would fail.
    Q_INIT_RESOURCE(app);
}

namespace vx {

namespace {
// Holds a pointer, not the object, so that resetShared() can look for an instance without making
// one.
std::unique_ptr<Settings> &sharedSlot()
{
    static std::unique_ptr<Settings> instance;
    return instance;
}
} // namespace

Settings &Settings::shared()
{
    auto &slot = sharedSlot();
    if (!slot)
        slot.reset(new Settings);
    return *slot;
}

// Does nothing before the first shared() call. No valueChanged is sent, so observers must read
// again themselves; the defaults stay as they are.
void Settings::resetShared()
{
    // Observers stay connected: only the store is opened again.
    if (auto &slot = sharedSlot())
        slot->m_store = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                    QStringLiteral("VantorixIt"), QStringLiteral("VantorixIt"));
}

Settings::Settings()
    : m_store(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("VantorixIt"),
                                          QStringLiteral("VantorixIt")))
{
    loadDefaults();
}

void Settings::loadDefaults()
{
    // Runs the registration once, and ahead of exists(), which could not see the resource before
    // it.
    static const bool registered = (initResources(), true);
    Q_UNUSED(registered);
    const QString path = QStringLiteral(":/VantorixIt/UserDefaults.ini");
    if (!QFile::exists(path))
        return; // no fall-backs: every getter's own fall-back applies
    QSettings defaults(path, QSettings::IniFormat);
    for (const QString &key : defaults.allKeys())
        m_defaults.insert(key, defaults.value(key));
}

// The last registration of a key wins, also over the resource's value. No signal is sent.
void Settings::registerDefaults(const QVariantMap &defaults)
{
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_defaults.insert(it.key(), it.value());
}

QVariant Settings::value(const QString &key) const
{
    if (m_store->contains(key))
        return m_store->value(key);
    return m_defaults.value(key);
}

QVariant Settings::defaultValue(const QString &key) const
{
    return m_defaults.value(key);
}

bool Settings::contains(const QString &key) const
{
    return m_store->contains(key);
}

namespace {
// Text is parsed in base 10: " 42 " gives 42, while "4x" and "0x10" fail. `*out` is written only
// on success.
bool toInt(const QVariant &v, int *out)
{
    if (!v.isValid())
        return false;
    bool ok = false;
    int n = 0;
    if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray)
        n = v.toString().trimmed().toInt(&ok, 10);
    else
        n = v.toInt(&ok);
    if (ok)
        *out = n;
    return ok;
}

// Accepts a fixed set of words, because QVariant's own conversion takes nearly every non-empty
// text for true. "2" or "maybe" fails here, and the caller moves on to the default.
bool toBool(const QVariant &v, bool *out)
{
    if (!v.isValid())
        return false;
    if (v.typeId() == QMetaType::Bool) {
        *out = v.toBool();
        return true;
    }
    const QString s = v.toString().trimmed().toLower();
    if (s == QLatin1String("true") || s == QLatin1String("1") || s == QLatin1String("yes")) {
        *out = true;
        return true;
    }
    if (s == QLatin1String("false") || s == QLatin1String("0") || s == QLatin1String("no")) {
        *out = false;
        return true;
    }
    return false;
}
} // namespace

int Settings::intValue(const QString &key, int fallback) const
{
    int n = 0;
    if (m_store->contains(key) && toInt(m_store->value(key), &n))
        return n;
    if (toInt(m_defaults.value(key), &n))
        return n;
    return fallback;
}

// Out-of-range values are passed over, not clamped: for [1, 10], a stored 50 and a default of 4
// give 4. `fallback` itself is not checked against the range.
int Settings::intInRange(const QString &key, int min, int max, int fallback) const
{
    int n = 0;
    if (m_store->contains(key) && toInt(m_store->value(key), &n) && n >= min && n <= max)
        return n;
    if (toInt(m_defaults.value(key), &n) && n >= min && n <= max)
        return n;
    return fallback;
}

bool Settings::boolValue(const QString &key, bool fallback) const
{
    bool b = false;
    if (m_store->contains(key) && toBool(m_store->value(key), &b))
        return b;
    if (toBool(m_defaults.value(key), &b))
        return b;
    return fallback;
}

QString Settings::stringValue(const QString &key, const QString &fallback) const
{
    // Lists are refused: QSettings reads unquoted INI text with a comma, such as a, b, as a string
    // list.
    auto ok = [](const QVariant &v) {
        return v.isValid() && (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray);
    };
    if (m_store->contains(key) && ok(m_store->value(key)))
        return m_store->value(key).toString();
    if (ok(m_defaults.value(key)))
        return m_defaults.value(key).toString();
    return fallback;
}

QStringList Settings::stringListValue(const QString &key) const
{
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    // QSettings writes a list of one item as plain text, so a single string is read back as such a
    // list.
    if (v.typeId() == QMetaType::QString)
        return v.toString().isEmpty() ? QStringList() : QStringList{v.toString()};
    if (v.typeId() == QMetaType::QVariantList) {
        QStringList out;
        for (const QVariant &e : v.toList())
            if (e.typeId() == QMetaType::QString)
                out << e.toString();
        return out;
    }
    return {};
}

QColor Settings::colorValue(const QString &key, const QColor &fallback) const
{
    // A missing key becomes empty text and so an invalid colour, which sends the getter on to the
    // next layer.
    auto parse = [](const QVariant &v) {
        if (v.typeId() == QMetaType::QColor)
            return v.value<QColor>();
        return QColor::fromString(v.toString().trimmed());
    };
    if (m_store->contains(key)) {
        const QColor c = parse(m_store->value(key));
        if (c.isValid())
            return c;
    }
    const QColor d = parse(m_defaults.value(key));
    return d.isValid() ? d : fallback;
}

QByteArray Settings::bytesValue(const QString &key) const
{
    const QVariant v = value(key);
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

// Compares with the effective value, default included: storing a value equal to the default writes
// it but sends no signal.
void Settings::setValue(const QString &key, const QVariant &value)
{
    const QVariant before = this->value(key);
    m_store->setValue(key, value);
    if (before != value)
        Q_EMIT valueChanged(key);
}

// The default shows through again afterwards. The signal is sent even if it equals the removed
// value.
void Settings::remove(const QString &key)
{
    const bool had = m_store->contains(key);
    m_store->remove(key);
    if (had)
        Q_EMIT valueChanged(key);
}

void Settings::sync()
{
    m_store->sync();
}

QMetaObject::Connection Settings::onChange(const QString &key, const QObject *receiver, std::function<void()> slot)
{
    // The connection ends with `receiver` or when the returned handle is disconnected.
    return connect(this, &Settings::valueChanged, receiver, [key, slot = std::move(slot)](const QString &changed) {
        if (changed == key)
            slot();
    });
}

} // namespace vx
