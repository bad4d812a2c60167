#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace tolvane {

// The user-defaults store: typed values (Bool, integer, double, string, data, array, dictionary)
// kept as one JSON file, with a launch-argument domain ("-Key value") that overrides the file.
// Without a file path it lives in memory only (what tests use). Safe to read from any thread.
class UserDefaults {
public:
    UserDefaults(); // in memory
    explicit UserDefaults(QString filePath, QStringList arguments = {});

    // The file of the standard store: "<bundle id>.json" under the XDG config home.
    static QString standardFilePath();
    // The installed platform's store.
    static UserDefaults& standard();

    void setArguments(const QStringList& arguments);

    // The stored value, the argument domain first; an invalid QVariant when absent.
    QVariant object(const QString& key) const;
    bool contains(const QString& key) const;
    QStringList keys() const;

    // Values are bool, qint64, double, QString, QByteArray, QVariantList or QVariantMap
    // (other integer types are stored as qint64). Each change is written to disk at once.
    void set(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Typed reads: absent or of another type reads as empty.
    std::optional<bool> typedBool(const QString& key) const;
    std::optional<qint64> typedInt(const QString& key) const; // integral numbers only
    std::optional<double> typedDouble(const QString& key) const; // any number
    std::optional<QString> typedString(const QString& key) const;
    std::optional<QByteArray> typedData(const QString& key) const;
    std::optional<QVariantList> typedArray(const QString& key) const;
    std::optional<QVariantMap> typedDictionary(const QString& key) const;

    // Lenient reads: numbers and numeric strings are accepted; anything else reads as 0/false.
    bool boolValue(const QString& key) const;
    qint64 integerValue(const QString& key) const;
    double doubleValue(const QString& key) const;
    QString stringValue(const QString& key) const; // a number reads as its text

    // Tests: the next save writes its temporary file and stops before replacing the old one.
    void interruptNextSaveForTesting() { m_interruptNextSave = true; }

private:
    void load();
    bool save(); // with m_mutex held

    mutable QMutex m_mutex;
    QString m_filePath;
    QVariantMap m_values;
    QVariantMap m_arguments;
    bool m_interruptNextSave = false;
    bool m_keepOffDisk = false; // the file could not be read nor moved aside
};

} // namespace tolvane
