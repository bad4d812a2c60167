/*
 * Keeps settings in memory as QVariants and mirrors them to one JSON file. The constructor parses
 * the arguments and loads the file; after that set() and remove() change m_values and rewrite the
 * whole file while holding m_mutex. Reads go through object(), where an argument hides a stored
 * value of the same key. Values are brought to a few types on the way in, because the typed reads
 * compare exact type ids, while the lenient reads convert. A file that cannot be read or parsed
 * leaves the store empty, and load() tries to move it aside.
 */
#include "platform/UserDefaults.h"
#include "platform/UserDefaultsJson.h"

#include "app/Logger.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <cmath>

namespace tolvane {

namespace {

// Key of the one-entry object that stands for bytes, as JSON has no binary type: the bytes 01 02
// are written as {"$data": "AQI="}.
const QString kDataMarker = QStringLiteral("$data");

Logger& log()
{
    static Logger logger("app");
    return logger;
}

// Brings a value to the types toJson() and the typed reads know: an int 5 becomes a qint64 5, a
// float a double, a QStringList a QVariantList. Lists and maps are converted recursively, so
// nested values follow the same rule.
QVariant normalised(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return QVariant(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return QVariant(qint64(value.toULongLong()));
    case QMetaType::Float:
        return QVariant(value.toDouble());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QVariantList out;
        for (const auto& v : value.toList())
            out.append(normalised(v));
        return out;
    }
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const auto map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            out.insert(it.key(), normalised(it.value()));
        return out;
    }
    default:
        return value;
    }
}

// Expects values already passed through normalised(): a plain int has no case here and would be
// written as null.
QJsonValue toJson(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
        return double(value.toLongLong());
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QByteArray:
        return QJsonObject { { kDataMarker, QString::fromLatin1(value.toByteArray().toBase64()) } };
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const auto& v : value.toList())
            array.append(toJson(v));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const auto map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return object;
    }
    default:
        return QJsonValue::Null;
    }
}

QVariant fromJson(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // JSON has a single number type, so a whole number comes back as qint64 and others as
        // double: 3 and 3.0 both give qint64 3, 3.5 stays a double. The bound is 2^53, below which
        // a double holds each integer exactly.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9007199254740992.0)
            return QVariant(qint64(d));
        return d;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QVariantList list;
        for (const auto& v : value.toArray())
            list.append(fromJson(v));
        return list;
    }
    case QJsonValue::Object: {
        const auto object = value.toObject();
        // Taken as bytes only when the marker is the sole key and holds a string; an object with
        // further keys stays a map.
        if (object.size() == 1 && object.contains(kDataMarker) && object.value(kDataMarker).isString())
            return QByteArray::fromBase64(object.value(kDataMarker).toString().toLatin1());
        QVariantMap map;
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), fromJson(it.value()));
        return map;
    }
    // Null becomes an invalid QVariant, which contains() reports as absent.
    default:
        return {};
    }
}

// Accepts both types because a double such as 2.0 returns from the file as qint64 2, and
// typedDouble() must still find it.
bool isNumber(const QVariant& v)
{
    return v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double;
}

// The number a lenient read sees in a value: numbers, Booleans and numeric strings.
std::optional<double> lenientNumber(const QVariant& v)
{
    if (isNumber(v))
        return v.toDouble();
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1.0 : 0.0;
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(d))
            return d;
    }
    return std::nullopt;
}

} // namespace

// Gives code outside this file the same JSON mapping that load() uses.
QVariant userDefaultsValueFromJson(const QJsonValue& value)
{
    return fromJson(value);
}

UserDefaults::UserDefaults() = default;

UserDefaults::UserDefaults(QString filePath, QStringList arguments)
    : m_filePath(std::move(filePath))
{
    setArguments(arguments);
    load();
}

QString UserDefaults::standardFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/"
        + QString::fromLatin1(kBundleIdentifier) + ".json";
}

// Needs an installed platform whose defaults is set: current() throws when none is installed, and
// the pointer is dereferenced unchecked.
UserDefaults& UserDefaults::standard()
{
    return *Platform::current().defaults;
}

// Takes pairs such as "-volume 3" as key "volume" with the string "3". Words without a single
// leading dash are skipped, and so is a last flag with no value after it. The new map replaces the
// earlier arguments.
void UserDefaults::setArguments(const QStringList& arguments)
{
    QVariantMap parsed;
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        if (arg.size() > 1 && arg.startsWith('-') && !arg.startsWith("--")) {
            parsed.insert(arg.mid(1), arguments.at(i + 1));
            // Steps over the value, so one that starts with a dash, as in "-offset -5", is not
            // read as a key.
            ++i;
        }
    }
    QMutexLocker lock(&m_mutex);
    m_arguments = parsed;
}

// Called from the constructor alone, before other threads can share the store, so m_values is
// filled without taking m_mutex.
void UserDefaults::load()
{
    if (m_filePath.isEmpty())
        return;
    const QFileInfo info(m_filePath);
    if (!info.exists())
        return;
    QFile file(m_filePath);
    QString unreadable;
    QByteArray bytes;
    // A directory or a pipe in its place is no file of ours (and opening a pipe would wait for a writer).
    if (!info.isFile())
        unreadable = QStringLiteral("not a regular file");
    else if (!file.open(QIODevice::ReadOnly))
        unreadable = file.errorString();
    else {
        bytes = file.readAll();
        // readAll() returns what it got even when reading fails midway, so the error is checked
        // separately; a partial read would otherwise be treated as a corrupt file.
        if (file.error() != QFileDevice::NoError)
            unreadable = file.errorString();
        file.close();
    }
    if (!unreadable.isEmpty()) {
        // The next save would replace it with a nearly empty file: it goes aside first, and when
        // it cannot, saves leave it alone.
        const QString aside = m_filePath + ".unreadable";
        // isFile() follows links, so isSymLink() is needed to catch a link whose target is gone.
        if (QFileInfo(aside).isFile() || QFileInfo(aside).isSymLink())
            QFile::remove(aside);
        if (QDir().rename(m_filePath, aside)) {
            log().error(QStringLiteral("User defaults read failed: %1; starting empty, kept the file as %2").arg(unreadable, aside));
        } else {
            // From now on save() returns false before touching the disk; changes last only as long
            // as this object.
            m_keepOffDisk = true;
            log().error(QStringLiteral("User defaults read failed: %1; starting empty, and changes are not saved over %2")
                            .arg(unreadable, m_filePath));
        }
        return;
    }
    QJsonParseError error {};
    const auto doc = QJsonDocument::fromJson(bytes, &error);
    // An empty file fails as a parse error; a file holding [1] parses but has no keys to load.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        const QString aside = m_filePath + ".corrupt";
        // QFile::rename() does not overwrite, so an earlier .corrupt copy has to go first.
        QFile::remove(aside);
        QFile::rename(m_filePath, aside);
        log().error(QStringLiteral("User defaults read failed: %1; starting empty, kept the file as %2")
                        .arg(error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not an object"), aside));
        return;
    }
    const auto object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        m_values.insert(it.key(), fromJson(it.value()));
}

// Rewrites the whole file from m_values; arguments are left out, so an override from the command
// line is not made permanent. A store without a path counts as saved.
bool UserDefaults::save()
{
    if (m_filePath.isEmpty())
        return true;
    if (m_keepOffDisk)
        return false; // said once when it was read
    // QSaveFile does not create missing directories.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QJsonObject object;
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        object.insert(it.key(), toJson(it.value()));
    // Writes to a temporary file that commit() renames over the old one, so a failure midway
    // leaves the previous settings intact.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        log().error(QStringLiteral("User defaults write failed: %1").arg(file.errorString()));
        return false;
    }
    file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
    if (m_interruptNextSave) {
        m_interruptNextSave = false;
        // After cancelWriting(), commit() discards the temporary file and leaves the old one in
        // place. The flag was cleared above, so the following save is normal.
        file.cancelWriting();
        file.commit();
        return false;
    }
    if (!file.commit()) {
        log().error(QStringLiteral("User defaults write failed: %1").arg(file.errorString()));
        return false;
    }
    return true;
}

QVariant UserDefaults::object(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_arguments.constFind(key);
    if (it != m_arguments.constEnd())
        return *it;
    return m_values.value(key);
}

bool UserDefaults::contains(const QString& key) const
{
    return object(key).isValid();
}

// Stored keys come first, in sorted order; argument keys follow unless already listed, so a key in
// both appears once.
QStringList UserDefaults::keys() const
{
    QMutexLocker lock(&m_mutex);
    QStringList all = m_values.keys();
    for (const auto& k : m_arguments.keys())
        if (!m_values.contains(k))
            all.append(k);
    return all;
}

void UserDefaults::set(const QString& key, const QVariant& value)
{
    if (!value.isValid()) {
        // Must happen before the lock is taken: remove() locks m_mutex itself, and QMutex is not
        // recursive.
        remove(key);
        return;
    }
    QMutexLocker lock(&m_mutex);
    m_values.insert(key, normalised(value));
    // The result is not passed on: when the write fails, the new value still holds in memory.
    save();
}

void UserDefaults::remove(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    // Skips the disk write when the key was not stored. An argument of that name is untouched and
    // still answers object().
    if (m_values.remove(key) > 0)
        save();
}

std::optional<bool> UserDefaults::typedBool(const QString& key) const
{
    const auto v = object(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    return std::nullopt;
}

// Arguments are strings, so "-count 3" reads as empty here, while integerValue() gives 3.
std::optional<qint64> UserDefaults::typedInt(const QString& key) const
{
    const auto v = object(key);
    if (v.typeId() == QMetaType::LongLong)
        return v.toLongLong();
    return std::nullopt;
}

std::optional<double> UserDefaults::typedDouble(const QString& key) const
{
    const auto v = object(key);
    if (isNumber(v))
        return v.toDouble();
    return std::nullopt;
}

std::optional<QString> UserDefaults::typedString(const QString& key) const
{
    const auto v = object(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

std::optional<QByteArray> UserDefaults::typedData(const QString& key) const
{
    const auto v = object(key);
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return std::nullopt;
}

std::optional<QVariantList> UserDefaults::typedArray(const QString& key) const
{
    const auto v = object(key);
    if (v.typeId() == QMetaType::QVariantList)
        return v.toList();
    return std::nullopt;
}

std::optional<QVariantMap> UserDefaults::typedDictionary(const QString& key) const
{
    const auto v = object(key);
    if (v.typeId() == QMetaType::QVariantMap)
        return v.toMap();
    return std::nullopt;
}

// "Yes" and " TRUE " count as true; other strings must be numeric, so "1" is true, while "0" and
// "on" are false.
bool UserDefaults::boolValue(const QString& key) const
{
    const auto v = object(key);
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        if (s == "yes" || s == "true")
            return true;
    }
    const auto n = lenientNumber(v);
    return n && *n != 0.0;
}

qint64 UserDefaults::integerValue(const QString& key) const
{
    const auto n = lenientNumber(object(key));
    // Casting a double beyond qint64's range is undefined, so such magnitudes read as 0; the limit
    // lies just below 2^63, about 9.223e18. Fractions are cut toward zero: "3.9" gives 3.
    if (!n || std::fabs(*n) >= 9.2e18)
        return 0;
    return qint64(*n);
}

double UserDefaults::doubleValue(const QString& key) const
{
    return lenientNumber(object(key)).value_or(0.0);
}

QString UserDefaults::stringValue(const QString& key) const
{
    const auto v = object(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    if (v.typeId() == QMetaType::LongLong)
        return QString::number(v.toLongLong());
    // QString::number() keeps six significant digits by default, so 3.14159265 reads as "3.14159".
    // Booleans, data, lists and maps fall through to an empty string.
    if (v.typeId() == QMetaType::Double)
        return QString::number(v.toDouble());
    return {};
}

} // namespace tolvane
