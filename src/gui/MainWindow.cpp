/*
 * Builds the single window from the definition's control table: each entry becomes a widget inside
 * its named container, is recorded by its name, and is later placed and given a font at the
 * window's scale. The constructor runs buildControls, then fitToScreen (which re-places the
 * controls only when the scale changes), then chainTabStops, and then wires the button, the list
 * and Escape to the stored handlers. A handler is looked up only when its signal fires, so one set
 * after construction still takes effect. Each logo box keeps its accessible name in step with its
 * picture and its team label's text.
 */
#include "gui/MainWindow.h"

#include "base/WindowDefinition.h"
#include "base/WindowScale.h"
#include "gui/Accessibility.h"
#include "gui/Controls.h"
#include "gui/GuiText.h"
#include "gui/ReportListModel.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QScreen>
#include <QShortcut>

#include <algorithm>
#include <mutex>

namespace kv::gui {

namespace {

// This is the point size at the definition scale. placeControls multiplies it by m_scale /
// kDefinitionScale, so at twice the definition scale it becomes 18.
constexpr double kRichEditPoints = 9;

QString Utf8(const char* text)
{
    return QString::fromUtf8(text);
}

// Any value other than Centre or Right aligns to the left.
Qt::Alignment HorizontalAlignment(CaptionAlign align)
{
    switch (align) {
    case CaptionAlign::Centre:
        return Qt::AlignHCenter;
    case CaptionAlign::Right:
        return Qt::AlignRight;
    default:
        return Qt::AlignLeft;
    }
}

// This is the same mapping as HorizontalAlignment, given as a word that is stored in the group
// box's captionAlign property.
QString AlignName(CaptionAlign align)
{
    switch (align) {
    case CaptionAlign::Centre:
        return QStringLiteral("centre");
    case CaptionAlign::Right:
        return QStringLiteral("right");
    default:
        return QStringLiteral("left");
    }
}

// Every attribute is set, so nothing is inherited from the container's font.
QFont ControlFont(const ControlDef& def, int scale)
{
    const QFont system = QApplication::font();
    QFont font;
    font.setFamilies(system.families());
    // The size comes from the definition's pixels when they are positive, otherwise from the
    // system font's pixel size, and otherwise from its point size; each is scaled. For example, 12
    // points at a scale of 1.5 times the definition becomes 18.
    if (def.fontPixels > 0)
        font.setPixelSize(ScalePixels(def.fontPixels, scale));
    else if (system.pixelSize() > 0)
        font.setPixelSize(ScalePixels(system.pixelSize(), scale));
    else
        font.setPointSizeF(system.pointSizeF() * scale / kDefinitionScale);
    font.setWeight(def.bold ? QFont::Bold : QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

void SetTextColour(QWidget& widget, QPalette::ColorRole role, std::uint32_t rgb)
{
    // kSystemColour leaves the palette untouched, so the widget keeps the style's colour for that
    // role.
    if (rgb == kSystemColour)
        return;
    QPalette colours = widget.palette();
    // The value is read as 0xRRGGBB, and fromRgb ignores the alpha byte.
    colours.setColor(role, QColor::fromRgb(static_cast<QRgb>(rgb)));
    widget.setPalette(colours);
}

// Creates the widget for one definition entry as a child of `container`. Column widths are set
// unscaled here; placeControls sets them again at the window's scale.
QWidget* CreateControl(const ControlDef& def, QWidget* container, ReportListModel* model)
{
    const QString text = Utf8(def.text);
    switch (def.kind) {
    case ControlKind::GroupBox: {
        auto* box = new GroupBox(text, container);
        box->setAlignment(HorizontalAlignment(def.align));
        box->setProperty("captionAlign", AlignName(def.align));
        // The colour is stored as six zero-padded lowercase hex digits, so 0x00FF00 becomes
        // "00ff00". This happens even when the colour is kSystemColour.
        box->setProperty("captionRgb", QStringLiteral("%1").arg(def.rgb, 6, 16, QLatin1Char('0')));
        SetTextColour(*box, QPalette::WindowText, def.rgb);
        return box;
    }
    case ControlKind::Label: {
        auto* label = new TextLabel(container);
        label->setText(text);
        label->setAlignment(HorizontalAlignment(def.align) | Qt::AlignVCenter);
        label->setWordWrap(false);
        label->setFrameShape(QFrame::NoFrame);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        SetTextColour(*label, QPalette::WindowText, def.rgb);
        return label;
    }
    case ControlKind::PushButton: {
        auto* button = new WrappingButton(container);
        button->setText(text);
        // A tab stop that a click leaves the focus where it was: clicking 更新数据 would otherwise take
        // the focus from the list and hand it back as the button is disabled, repainting the whole list
        // twice while the update waits for the window.
        button->setFocusPolicy(Qt::TabFocus);
        SetTextColour(*button, QPalette::ButtonText, def.rgb);
        return button;
    }
    case ControlKind::ReportList: {
        auto* list = new ReportListView(container);
        list->setModel(model);
        const auto columns = ReportColumns();
        // Column i of the view takes the width of entry i of ReportColumns.
        for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
            const int width = columns[static_cast<std::size_t>(i)].width;
            if (width == 0)
                list->horizontalHeader()->setSectionHidden(i, true); // present, unseen, not resizable
            else
                list->setColumnWidth(i, width);
        }
        return list;
    }
    case ControlKind::RichEdit:
        return new RichEditBox(container); // its font is set with the window's scale
    case ControlKind::PictureBox:
        return new PictureBox(container);
    }
    return nullptr;
}

// What a logo box shows, for whoever cannot see it: whose logo it is after the team name beside it,
// or that there is none.
QString LogoDescription(const PictureBox& box, const QString& side, const QString& team)
{
    // With a picture and a team named "A", the home box reads "主队队徽：A". Without a picture it reads
    // "无主队队徽", whatever the label says.
    if (!box.hasPicture())
        return QStringLiteral("无%1队徽").arg(side);
    if (team.isEmpty())
        return QStringLiteral("%1队徽").arg(side);
    return QStringLiteral("%1队徽：%2").arg(side, team);
}

} // namespace

void InstallFontSubstitutes()
{
    // call_once installs the substitution a single time, even when several windows are constructed
    // or construction happens on several threads.
    static std::once_flag once;
    std::call_once(once, [] {
        // No installed font calls itself 宋体; this one has every GBK character.
        QFont::insertSubstitution(QStringLiteral("宋体"), QStringLiteral("WenQuanYi Zen Hei"));
    });
}

// The flags ask for a title, a system menu, a minimize button and a close button, but no maximize
// button, which matches the fixed size set in placeControls.
MainWindow::MainWindow(const std::function<void(MainWindow&)>& onCreated)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    // Both installers run before buildControls, so the controls are created with them already in
    // place.
    InstallFontSubstitutes();
    InstallAccessibleInterfaces();
    setObjectName(QStringLiteral("MainWindow"));
    // The title is escaped so that a "[*]" in the defined caption is shown instead of being taken
    // as the modified marker.
    setWindowTitle(EscapeWindowTitle(Utf8(kMainWindowCaption)));
    m_model = new ReportListModel(this);
    buildControls();
    fitToScreen(QGuiApplication::primaryScreen());
    chainTabStops();

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // With a window context, Escape closes the window whichever child has the focus. Closing goes
    // through closeEvent, which emits closing.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    // pressed fires when the button goes down, before clicked fires on release.
    connect(m_button, &QPushButton::pressed, this, [this] {
        if (m_updatePressedHandler)
            m_updatePressedHandler();
    });
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_updateHandler)
            m_updateHandler();
    });
    connect(m_list, &ReportListView::openRequested, this, [this] {
        if (m_detailHandler)
            m_detailHandler();
    });

    if (onCreated)
        onCreated(*this);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildControls()
{
    // Entries are created in definition order, so a container has to come before the controls
    // inside it. Its name is looked up in m_controls, which holds only the controls already built.
    for (const ControlDef& def : MainWindowControls()) {
        QWidget* container = def.container ? m_controls.value(Utf8(def.container)) : this;
        Q_ASSERT(container);
        QWidget* widget = CreateControl(def, container, m_model);
        const QString name = Utf8(def.name);
        // The name identifies the control to the program and its tests; assistive technology reads
        // what the control shows (Accessibility.h), never this name.
        widget->setObjectName(name);
        m_controls.insert(name, widget);
    }
    // The asserts hold only if the definition gives these names to a list and a push button.
    m_list = qobject_cast<ReportListView*>(control(QString::fromUtf8(control::kMatchList)));
    m_button = qobject_cast<QPushButton*>(control(QString::fromUtf8(control::kUpdateButton)));
    Q_ASSERT(m_list && m_button);

    m_logos = {Logo{pictureBox(QString::fromUtf8(control::kHomeLogo)), QString::fromUtf8(control::kHomeTeam),
                    QStringLiteral("主队")},
               Logo{pictureBox(QString::fromUtf8(control::kAwayLogo)), QString::fromUtf8(control::kAwayTeam),
                    QStringLiteral("客队")}};
    for (const Logo& logo : m_logos) {
        Q_ASSERT(logo.box && qobject_cast<QLabel*>(control(logo.teamLabel)));
        // `logo` refers to an element of the m_logos member array, so the captured reference stays
        // valid for as long as the window exists.
        connect(logo.box, &PictureBox::pictureChanged, this, [this, &logo] { describeLogo(logo); });
        // Describing the logo now gives the box a name before any picture arrives.
        describeLogo(logo);
    }
}

int MainWindow::scaled(int pixels) const
{
    return ScalePixels(pixels, m_scale);
}

void MainWindow::fitToScreen(const QScreen* screen)
{
    // The frame is not known before the window is shown; a fixed border adds 8 x 31.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, kOuterWidth, kOuterHeight);
    // The outer size minus the client size is passed as the frame that has to fit around the
    // client area.
    const int scale = FittingScale(
        kDefinitionScale, {area.width(), area.height(), kOuterWidth - kClientWidth, kOuterHeight - kClientHeight});
    // m_scale starts at 0, so the first call places the controls unless the fitting scale is also
    // 0. Later calls with an unchanged scale skip re-placing.
    if (scale == m_scale)
        return;
    m_scale = scale;
    placeControls();
}

// Every control, font and list column at the window's scale.
void MainWindow::placeControls()
{
    // The window has a fixed size, and every control sits at absolute scaled coordinates inside
    // it.
    setFixedSize(scaled(kClientWidth), scaled(kClientHeight));
    for (const ControlDef& def : MainWindowControls()) {
        QWidget* widget = control(Utf8(def.name));
        widget->setGeometry(scaled(def.x), scaled(def.y), scaled(def.width), scaled(def.height));
        // An entry with kNoFont gets no font of its own and keeps the one it inherits from its
        // parent.
        if (def.fontPixels != kNoFont)
            widget->setFont(ControlFont(def, m_scale));
        // The face is set on both the widget and its document, so text that carries no font of its
        // own uses it too.
        if (auto* edit = qobject_cast<RichEditBox*>(widget)) {
            QFont face(QStringLiteral("宋体"));
            face.setPointSizeF(static_cast<double>(kRichEditPoints) * m_scale / kDefinitionScale);
            edit->setFont(face);
            edit->document()->setDefaultFont(face);
        }
    }
    const auto columns = ReportColumns();
    // Each width is recomputed from the definition rather than from the current width, so repeated
    // rescaling does not compound. Zero-width columns are left hidden.
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        const int width = columns[static_cast<std::size_t>(i)].width;
        if (width != 0)
            m_list->setColumnWidth(i, scaled(width));
    }
    // Rows as tall as the list's font needs, all the same height.
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 4);
}

void MainWindow::describeLogo(const Logo& logo)
{
    const auto* team = qobject_cast<QLabel*>(control(logo.teamLabel));
    // When there is no team label, the name counts as empty, so a box with a picture reads "主队队徽".
    const QString description = LogoDescription(*logo.box, logo.side, team ? team->text() : QString());
    // Both: the name is what screen readers say first, the description what they offer on request.
    logo.box->setAccessibleName(description);
    logo.box->setAccessibleDescription(description);
}

void MainWindow::chainTabStops()
{
    // The order set here is button, list, then each rich-edit box in kRichEditNames order. The
    // chain covers only these controls.
    QWidget* previous = m_button;
    QWidget::setTabOrder(previous, m_list);
    previous = m_list;
    for (const char* name : kRichEditNames) {
        QWidget* next = control(Utf8(name));
        QWidget::setTabOrder(previous, next);
        previous = next;
    }
}

QWidget* MainWindow::control(const QString& name) const
{
    // An unknown name gives null, because QHash::value returns a default-constructed pointer.
    return m_controls.value(name);
}

RichEditBox* MainWindow::richEdit(const QString& name) const
{
    // This is also null when the name belongs to a control of another kind.
    return qobject_cast<RichEditBox*>(control(name));
}

PictureBox* MainWindow::pictureBox(const QString& name) const
{
    return qobject_cast<PictureBox*>(control(name));
}

QString MainWindow::caption() const
{
    // Undoing the escape means a caption set with "[*]" reads back unchanged.
    return UnescapeWindowTitle(windowTitle());
}

void MainWindow::setCaption(const QString& caption)
{
    setWindowTitle(EscapeWindowTitle(caption));
}

bool MainWindow::setControlCaption(const QString& name, const QString& text)
{
    QWidget* widget = control(name);
    // A label also re-describes any logo whose team label it is, so the logo's accessible name
    // follows the new team. A group box only changes its caption.
    if (auto* label = qobject_cast<TextLabel*>(widget)) {
        label->setText(text);
        for (const Logo& logo : m_logos) {
            if (logo.teamLabel == name)
                describeLogo(logo);
        }
        return true;
    }
    if (auto* box = qobject_cast<GroupBox*>(widget)) {
        box->setCaption(text);
        return true;
    }
    return false;
}

int MainWindow::currentRow() const
{
    // The smallest row among those listed is taken; when no row is selected, the result stays -1.
    const QModelIndexList rows = m_list->selectionModel()->selectedRows();
    int first = -1;
    for (const QModelIndex& index : rows) {
        if (first < 0 || index.row() < first)
            first = index.row();
    }
    return first;
}

void MainWindow::setUpdateHandler(std::function<void()> handler)
{
    // Setting a handler replaces the previous one rather than adding to it. An empty function
    // turns the click into a no-op.
    m_updateHandler = std::move(handler);
}

void MainWindow::setUpdatePressedHandler(std::function<void()> handler)
{
    m_updatePressedHandler = std::move(handler);
}

void MainWindow::setDetailHandler(std::function<void()> handler)
{
    m_detailHandler = std::move(handler);
}

void MainWindow::showCentred()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The window is fitted first because the scale decides its size.
    fitToScreen(screen);
    if (screen) {
        const QRect area = screen->availableGeometry();
        // The frame is estimated from the definition's outer size minus its client size, since the
        // real frame is unknown before the window is shown.
        const int outerWidth = width() + kOuterWidth - kClientWidth;
        const int outerHeight = height() + kOuterHeight - kClientHeight;
        // max(0, …) puts a window larger than the area at the area's top-left. For example, an
        // area 1920 wide at x 0 with an outer width of 808 gives x = (1920 − 808) / 2 = 556.
        move(area.x() + std::max(0, (area.width() - outerWidth) / 2),
             area.y() + std::max(0, (area.height() - outerHeight) / 2));
    }
    show();
}

void MainWindow::changeEvent(QEvent* event)
{
    // Labels and group boxes announce a new caption themselves; a window does not announce its title.
    if (event->type() == QEvent::WindowTitleChange) {
        // The event is raised for the window itself, so assistive technology reads its name again
        // from the new title.
        QAccessibleEvent nameChanged(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&nameChanged);
    }
    QWidget::changeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // closing is emitted before the close is accepted, so background waiters are released while
    // the window still exists.
    emit closing();
    event->accept();
}

} // namespace kv::gui
