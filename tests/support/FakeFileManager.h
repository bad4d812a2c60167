#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QStringList>

namespace tolvane::test {

// A file manager on a test's bus that records what it was asked to show. Register it at
// "/org/freedesktop/FileManager1" under the service "org.freedesktop.FileManager1".
class FakeFileManager : public QDBusVirtualObject {
public:
    QList<QStringList> shown;

    QString introspect(const QString&) const override
    {
        return QStringLiteral("<interface name=\"org.freedesktop.FileManager1\"><method name=\"ShowItems\">"
                              "<arg type=\"as\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/></method></interface>");
    }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("ShowItems"))
            return false;
        shown.append(message.arguments().value(0).toStringList());
        connection.send(message.createReply());
        return true;
    }
};

} // namespace tolvane::test
