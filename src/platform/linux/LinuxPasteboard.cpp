#include "platform/linux/LinuxPasteboard.h"

#include "platform/linux/X11Clients.h"
#include "platform/linux/X11SelectionReader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tolvane {

namespace {

QString htmlOf(const PasteboardItem& item)
{
    if (const auto html = item.data(PasteboardType::html))
        return QString::fromUtf8(*html);
    if (const auto png = item.data(PasteboardType::png))
        return QStringLiteral("<img src=\"data:image/png;base64,%1\">").arg(QString::fromLatin1(png->toBase64()));
    if (const auto text = item.data(PasteboardType::string))
        return QStringLiteral("<span style=\"white-space: pre-wrap\">%1</span>").arg(QString::fromUtf8(*text).toHtmlEscaped());
    return {};
}

} // namespace

LinuxPasteboard::LinuxPasteboard()
{
    x11::installErrorFilter();
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &LinuxPasteboard::onClipboardChanged);
}

QMimeData* LinuxPasteboard::mimeDataFor(const std::vector<PasteboardItem>& items)
{
    auto* mime = new QMimeData;
    bool hasHtml = false;
    for (const auto& item : items) {
        for (const auto& [type, data] : item.entries()) {
            if (type == PasteboardType::html) {
                hasHtml = true;
            } else if (mime->hasFormat(type)) {
                continue;
            } else if (type == PasteboardType::string) {
                mime->setText(QString::fromUtf8(data)); // offered under every text target X11 clients ask for
            } else {
                mime->setData(type, data);
            }
        }
    }
    if (hasHtml) {
        QStringList parts;
        for (const auto& item : items)
            if (const QString part = htmlOf(item); !part.isEmpty())
                parts << part;
        mime->setHtml(parts.join(QStringLiteral("<br>")));
    }
    return mime;
}

int LinuxPasteboard::clearContents()
{
    const int count = MemoryPasteboard::clearContents();
    publish();
    return count;
}

bool LinuxPasteboard::writeItems(const std::vector<PasteboardItem>& items)
{
    MemoryPasteboard::writeItems(items);
    publish();
    return true;
}

bool LinuxPasteboard::setData(const QByteArray& data, const QString& type)
{
    MemoryPasteboard::setData(data, type);
    publish();
    return true;
}

void LinuxPasteboard::publish()
{
    m_publishing = true;
    QGuiApplication::clipboard()->setMimeData(mimeDataFor(m_items), QClipboard::Clipboard);
    m_publishing = false;
    m_owned = true;
}

void LinuxPasteboard::onClipboardChanged()
{
    // Our own offers announce themselves too (at once, or later as the server's notice).
    if (m_publishing || (m_owned && QGuiApplication::clipboard()->ownsClipboard()))
        return;
    m_owned = false;
    m_items.clear();
    ++m_changeCount;
    notifyChanged();
}

bool LinuxPasteboard::offerSelection(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection())
        return false;
    clipboard->setText(text, QClipboard::Selection);
    return true;
}

std::shared_ptr<PasteboardReader> LinuxPasteboard::reader() const
{
    if (m_owned)
        return MemoryPasteboard::reader();
    return std::make_shared<X11SelectionReader>();
}

std::vector<PasteboardItem> LinuxPasteboard::items() const
{
    if (m_owned)
        return m_items;
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!mime || mime->formats().isEmpty())
        return {};
    PasteboardItem item;
    for (const QString& format : mime->formats()) {
        if (format == QLatin1String("application/x-qt-image"))
            continue; // Qt's own alias of the image types
        if (format == PasteboardType::string || format.startsWith(QLatin1String("text/plain;")))
            item.setData(PasteboardType::string, mime->text().toUtf8());
        else
            item.setData(format, mime->data(format));
    }
    return { item };
}

} // namespace tolvane
