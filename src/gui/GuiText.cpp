/*
 * Converts text between the core's GBK bytes and Qt strings by way of UTF-8, and escapes the
 * window-title placeholder so that a caption is shown literally.
 */
#include "gui/GuiText.h"

#include "text/Gbk.h"

namespace kv::gui {

QString FromGbk(std::string_view gbk)
{
    const std::string utf8 = text::GbkToUtf8(gbk);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string ToGbk(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return text::Utf8ToGbk(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

} // namespace kv::gui

namespace kv::gui {

QString EscapeWindowTitle(const QString& caption)
{
    QString title = caption;
    // Each "[*]" is doubled, and UnescapeWindowTitle halves it again: "A[*]" becomes "A[*][*]" and
    // comes back as "A[*]".
    return title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

QString UnescapeWindowTitle(const QString& title)
{
    QString caption = title;
    return caption.replace(QStringLiteral("[*][*]"), QStringLiteral("[*]"));
}

} // namespace kv::gui
