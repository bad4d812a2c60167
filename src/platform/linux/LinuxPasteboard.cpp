#include "platform/linux/LinuxPasteboard.h"

#include "platform/linux/X11Clients.h"
#include "platform/linux/X11SelectionReader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace tolvane {

namespace {

// UTF-8 throughout: a photo's HTML is tens of megabytes, and text forms of it cost the GUI thread
// a tenth of a second each.
QByteArray htmlOf(const PasteboardItem& item)
{
    if (const auto html = item.data(PasteboardType::html))
        return *html;
    if (const auto png = item.data(PasteboardType::png))
        return "<img src=\"data:image/png;base64," + png->toBase64() + "\">";
    if (const auto text = item.data(PasteboardType::string))
        return "<span style=\"white-space: pre-wrap\">" + QString::fromUtf8(*text).toHtmlEscaped().toUtf8() + "</span>";
    return {};
}

// The one offer. The HTML that holds every item in order is joined only when a client asks for it:
// a photo's is tens of megabytes, and most pastes never read it.
class Offer final : public QMimeData {
public:
    explicit Offer(std::vector<PasteboardItem> items) : m_items(std::move(items)) { }
    void offerHtml() { m_hasHtml = true; }

    bool hasFormat(const QString& type) const override
    {
        return (m_hasHtml && type == PasteboardType::html) || QMimeData::hasFormat(type);
    }
    QStringList formats() const override
    {
        QStringList types = QMimeData::formats();
        if (m_hasHtml && !types.contains(PasteboardType::html))
            types << PasteboardType::html;
        return types;
    }

protected:
    QVariant retrieveData(const QString& type, QMetaType preferred) const override
    {
        if (!m_hasHtml || type != PasteboardType::html)
            return QMimeData::retrieveData(type, preferred);
        if (!m_html) {
            QByteArrayList parts;
            for (const auto& item : m_items)
                if (QByteArray part = htmlOf(item); !part.isEmpty())
                    parts << std::move(part);
            m_html = parts.join("<br>");
        }
        return *m_html;
    }

private:
    std::vector<PasteboardItem> m_items;
    bool m_hasHtml = false;
    mutable std::optional<QByteArray> m_html;
};

} // namespace

LinuxPasteboard::LinuxPasteboard()
{
    x11::installErrorFilter();
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &LinuxPasteboard::onClipboardChanged);
}

QMimeData* LinuxPasteboard::mimeDataFor(const std::vector<PasteboardItem>& items)
{
    auto* mime = new Offer(items);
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
    if (hasHtml)
        mime->offerHtml();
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
