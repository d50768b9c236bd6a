#pragma once

#include <QString>

#include <string>
#include <string_view>

// The only crossing between the core's GBK texts and Qt's strings.
namespace kv::gui {

QString FromGbk(std::string_view gbk);
std::string ToGbk(const QString& text);

} // namespace kv::gui

namespace kv::gui {

// Window titles treat "[*]" as a placeholder; these keep a caption's text literal.
QString EscapeWindowTitle(const QString& caption);
QString UnescapeWindowTitle(const QString& title);

} // namespace kv::gui
