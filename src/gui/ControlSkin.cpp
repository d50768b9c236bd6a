/*
 * Builds a Qt style sheet from one of three colour schemes and applies it to a window.
 * ControlSkinStyleSheet puts the chosen scheme's five colours into the placeholders of a fixed
 * sheet. GroupCaptionRules adds one caption-colour rule for each distinct "captionRgb" value found
 * on the window's group boxes. SwitchControlSkinOn joins the two. The caption rules cover only the
 * group boxes that exist when it runs, so boxes added later get their colour only from a later
 * call.
 */
#include "gui/ControlSkin.h"

#include <QGroupBox>
#include <QSet>
#include <QWidget>

namespace kv::gui {

namespace {

// The fields fill the sheet's placeholders in order: buttonTop %1, buttonBottom %2, buttonBorder
// %3, editFrame %4, groupFrame %5.
struct Scheme
{
    const char* buttonTop;
    const char* buttonBottom;
    const char* buttonBorder;
    const char* editFrame;
    const char* groupFrame;
};

// clang-format off
constexpr Scheme kSchemes[] = {
    {"#f4f8fd", "#cfdcec", "#8ea6c4", "#a5b9d2", "#a0b4cc"}, // 1: blue
    {"#f7f9f1", "#d7dfc2", "#9aa67e", "#b3bd99", "#aeb896"}, // 2: olive
    {"#fbfbfc", "#d9d8e0", "#a09fae", "rgb(198,197,215)", "rgb(191,185,191)"}, // 3: silver
};
// clang-format on

QString GroupCaptionRules(const QWidget& window)
{
    // The set keeps each colour once, so two boxes with "ff0000" give one rule. A box without the
    // property yields an empty string, which is removed below.
    QSet<QString> colours;
    for (const QGroupBox* box : window.findChildren<QGroupBox*>())
        colours.insert(box->property("captionRgb").toString());
    colours.remove(QString());
    QString rules;
    for (const QString& rgb : colours)
        rules += QStringLiteral("QGroupBox[captionRgb=\"%1\"]::title { color: #%1; }\n").arg(rgb);
    return rules;
}

} // namespace

QString ControlSkinStyleSheet(int scheme)
{
    // Any scheme outside 1..3, such as 0 or 7, falls back to 3 (index 2). Scheme 1 uses index 0.
    const Scheme& s = kSchemes[(scheme >= 1 && scheme <= 3 ? scheme : 3) - 1];
    return QStringLiteral(
               "QPushButton { border: 1px solid %3; border-radius: 3px; padding: 2px;"
               " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2); }\n"
               "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 %1); }\n"
               "QPushButton:pressed { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %2, stop:1 %1); }\n"
               "QPushButton:disabled { border-color: %5; }\n"
               "QCheckBox, QRadioButton { spacing: 4px; }\n"
               "QLineEdit, QComboBox, QAbstractSpinBox { border: 1px solid %4; border-radius: 2px; }\n"
               "QComboBox QAbstractItemView { border: 1px solid %4; }\n"
               "QGroupBox { border: 1px solid %5; border-radius: 4px; margin-top: 0.5em; }\n"
               "QGroupBox::title { subcontrol-origin: margin; padding: 0px 2px; background-color: palette(window); }\n"
               "QGroupBox[captionAlign=\"left\"]::title { subcontrol-position: top left; left: 8px; }\n"
               "QGroupBox[captionAlign=\"centre\"]::title { subcontrol-position: top center; }\n"
               "QGroupBox[captionAlign=\"right\"]::title { subcontrol-position: top right; right: 8px; }\n")
        .arg(QString::fromUtf8(s.buttonTop), QString::fromUtf8(s.buttonBottom), QString::fromUtf8(s.buttonBorder),
             QString::fromUtf8(s.editFrame), QString::fromUtf8(s.groupFrame));
}

void SwitchControlSkinOn(QWidget& window, int scheme)
{
    // The sheet is emptied before the new one is set, so the old skin is dropped before the new
    // one is applied afresh.
    window.setStyleSheet(QString());
    window.setStyleSheet(ControlSkinStyleSheet(scheme) + GroupCaptionRules(window));
}

} // namespace kv::gui
