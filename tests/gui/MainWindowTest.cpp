/*
 * Checks the main window against an independently written table of every named control, then
 * checks its behaviour. That behaviour covers the fixed window size and flags, the empty start
 * state, the list's columns and header, how selection is shown, the tab order and the Enter and
 * Escape keys, handler wiring, the skin's colours, the rich edit font, and port calls made from a
 * worker thread. ExpectedControls builds the table from literal rows plus three generating loops.
 * The first test walks every row, using InheritedClass and Caption, and then counts named children
 * so that no unlisted control exists. Every test works through the WindowTest fixture's m_window
 * and m_port.
 */
#include "guisupport/WindowFixture.h"

#include "gui/Controls.h"
#include "gui/ReportListModel.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QWindow>

#include <vector>

namespace kv::gui::test {

namespace {

// Kind picks the Qt class a control must inherit, through InheritedClass. It also picks which
// palette role its colour is compared in.
enum Kind { Group, Label, Button, List, Edit, Picture };
// A px of 0 means the font's resolved pixel size must equal the application font's, not a fixed
// number.
constexpr int kGui = 0;   // the system's GUI font
// A px of -1 skips the size, weight and italic checks; edits and pictures use it.
constexpr int kNone = -1; // not checked here
// An rgb of -1 means the widget's colour for its role must equal the application palette's colour
// for that role.
constexpr long kSys = -1; // system colour

// One row per named control. The geometry is in the parent's coordinates, and a null container
// means the control sits directly on the window.
struct Expected
{
    const char* name;
    Kind kind;
    const char* container;
    int x, y, w, h;
    const char* text;
    int px;
    bool bold;
    // This is long so that -1 can sit beside 0xRRGGBB values. QColor::fromRgb ignores the alpha
    // byte, so 0x808080 compares as opaque grey.
    long rgb;
    char align; // 'L', 'C' or '-'
};

// The window as its users know it, written down independently of the program's own table.
std::vector<Expected> ExpectedControls()
{
    // These 25 rows are written out. The loops below add 8 edits, 16 rate rows and 40 statistics
    // rows, for 89 in all.
    std::vector<Expected> rows = {
        {"分组框3", Group, nullptr, 2, 3, 902, 424, "赛事", 14, false, 0x808080, 'L'},
        {"超级列表框1", List, "分组框3", 1, 17, 899, 400, "", 12, false, 0x000000, '-'},
        {"分组框17", Group, nullptr, 73, 432, 831, 220, "排名数据统计", kGui, false, 0, 'C'},
        {"分组框39", Group, nullptr, 2, 432, 67, 56, "当前场数", kGui, false, 0, 'C'},
        {"标签31", Label, "分组框39", 6, 22, 52, 24, "0", 14, true, 0, 'C'},
        {"分组框38", Group, nullptr, 2, 496, 68, 156, "操作", kGui, false, 0, 'C'},
        {"按钮1", Button, "分组框38", 5, 22, 57, 128, "更新数据", 12, false, kSys, 'C'},
        {"分组框2", Group, nullptr, 906, 3, 320, 649, "概况", 14, false, 0x808080, 'C'},
        {"分组框1", Group, "分组框2", 8, 22, 305, 619, "赛事", 14, true, 0x808080, 'C'},
        {"图片框1", Picture, "分组框1", 10, 20, 108, 108, "", kNone, false, kSys, '-'},
        {"图片框2", Picture, "分组框1", 186, 20, 108, 108, "", kNone, false, kSys, '-'},
        {"标签1", Label, "分组框1", 123, 55, 56, 40, "VS", 35, true, 0, 'C'},
        {"标签_评分1", Label, "分组框1", 10, 129, 40, 20, "评分：", 14, false, 0x808080, 'L'},
        {"标签_评分a", Label, "分组框1", 55, 129, 59, 20, "", 14, true, 0x808080, 'L'},
        {"标签_评分2", Label, "分组框1", 186, 129, 40, 20, "评分：", 14, false, 0x808080, 'L'},
        {"标签_评分b", Label, "分组框1", 231, 129, 59, 20, "", 14, true, 0x808080, 'L'},
        {"标签_主队名", Label, "分组框1", 2, 150, 138, 24, "", 12, true, 0x808080, 'C'},
        {"标签2", Label, "分组框1", 140, 150, 24, 24, "<->", 12, true, 0, 'C'},
        {"标签_客队名", Label, "分组框1", 164, 150, 138, 24, "", 12, true, 0x808080, 'C'},
        {"分组框4", Group, "分组框1", 2, 172, 301, 36, "开赛时间", 12, true, 0x808080, 'C'},
        {"标签_开赛时间", Label, "分组框4", 2, 14, 296, 18, "", 14, true, 0x80A080, 'C'},
        {"分组框5", Group, "分组框1", 2, 212, 301, 55, "【近20场】胜平负(主/客)", 12, true, 0x606060, 'C'},
        {"分组框6", Group, "分组框1", 2, 270, 301, 55, "【近20场】单双(主/客)", 12, true, 0x606060, 'C'},
        {"分组框7", Group, "分组框1", 2, 328, 301, 55, "【近20场】大小(主/客)", 12, true, 0x606060, 'C'},
        {"分组框8", Group, "分组框1", 2, 386, 301, 55, "【近20场】盘路(主/客)", 12, true, 0x606060, 'C'},
    };

    // Recent-results boxes: home above, away below, one pair per group box.
    static const char* const edits[] = {"超级编辑框1", "超级编辑框2", "超级编辑框3", "超级编辑框4",
                                        "超级编辑框5", "超级编辑框6", "超级编辑框7", "超级编辑框8"};
    // The index i % 4 reuses the four groups, and i < 4 picks y 14 or 33. For example, 超级编辑框6 (i =
    // 5) goes into 分组框6 at y 33.
    static const char* const editGroups[] = {"分组框5", "分组框6", "分组框7", "分组框8"};
    for (int i = 0; i < 8; ++i)
        rows.push_back({edits[i], Edit, editGroups[i % 4], 5, i < 4 ? 14 : 33, 289, 18, "", kNone, false, kSys, '-'});

    // Recent-twenty rates: home column at x 2, away column at x 171; 标签3..10 in 分组框9..16.
    struct Rate
    {
        const char* group;
        const char* caption;
        const char* label;
    };
    // The first four entries form the home column and the last four the away column. Both halves
    // use the same four y positions.
    static const Rate rates[] = {
        {"分组框9", "【近20场】胜率(主)", "标签3"},  {"分组框10", "【近20场】赢盘(主)", "标签4"},
        {"分组框11", "【近20场】大球(主)", "标签5"}, {"分组框12", "【近20场】双 (主)", "标签6"},
        {"分组框13", "【近20场】胜率(客)", "标签7"}, {"分组框14", "【近20场】赢盘(客)", "标签8"},
        {"分组框15", "【近20场】大球(客)", "标签9"}, {"分组框16", "【近20场】双 (客)", "标签10"},
    };
    // i % 4 picks the row. For example, 分组框13 (i = 4) lands at x 171, y 447.
    static const int rateY[] = {447, 489, 531, 572};
    for (int i = 0; i < 8; ++i) {
        // Each rate group box holds one label at 5,17 inside it, so each entry pushes two rows.
        rows.push_back({rates[i].group, Group, "分组框1", i < 4 ? 2 : 171, rateY[i % 4], 132, 40, rates[i].caption,
                        kGui, false, 0, 'C'});
        rows.push_back({rates[i].label, Label, rates[i].group, 5, 17, 120, 17, "", 12, false, 0xFF5080, 'C'});
    }

    // Statistics panel, row by row; the fifth column is wider.
    struct Stat
    {
        const char* group;
        const char* caption;
        int x, y;
        const char* label;
    };
    // The entries are in reading order, five per row of the panel. The x and y values are written
    // per entry because they are not evenly spaced.
    static const Stat stats[] = {
        {"分组框18", "胜_主(客)", 8, 19, "标签11"},
        {"分组框19", "平_主(客)", 166, 19, "标签12"},
        {"分组框20", "负_主(客)", 324, 20, "标签13"},
        {"分组框21", "胜率_主(客)", 485, 21, "标签14"},
        {"分组框22", "犯规_主(客)", 645, 21, "标签15"},
        {"分组框23", "黄牌_主(客)", 8, 70, "标签16"},
        {"分组框24", "红牌_主(客)", 165, 70, "标签17"},
        {"分组框25", "控球率_主(客)", 324, 70, "标签18"},
        {"分组框26", "射门（射正）_主/客", 485, 70, "标签19"},
        {"分组框27", "传球（成功）_主/客", 645, 70, "标签20"},
        {"分组框28", "传球成功率_主(客)", 8, 122, "标签21"},
        {"分组框29", "过人次数_主(客)", 165, 122, "标签22"},
        {"分组框30", "角球_主(客)", 324, 122, "标签23"},
        {"分组框31", "越位_主(客)", 485, 122, "标签24"},
        {"分组框32", "头球（成功）_主/客", 645, 122, "标签25"},
        {"分组框33", "救球_主(客)", 8, 171, "标签26"},
        {"分组框34", "铲球_主(客)", 165, 171, "标签27"},
        {"分组框35", "射门不中_主(客)", 324, 171, "标签28"},
        {"分组框36", "射门被挡_主(客)", 485, 171, "标签29"},
        {"分组框37", "界外球_主(客)", 645, 171, "标签30"},
    };
    for (int i = 0; i < 20; ++i) {
        // This is true for i = 4, 9, 14 and 19. Those group boxes get width 178 instead of 142,
        // and their labels 163 instead of 130.
        const bool wide = i % 5 == 4;
        rows.push_back({stats[i].group, Group, "分组框17", stats[i].x, stats[i].y, wide ? 178 : 142, 40,
                        stats[i].caption, 12, false, 0, 'C'});
        rows.push_back(
            {stats[i].label, Label, stats[i].group, 5, 17, wide ? 163 : 130, 17, "", 12, false, 0x00699B, 'C'});
    }
    // The row count, 89, is also the expected number of named widgets at the end of the first
    // test.
    return rows;
}

// QObject::inherits walks the meta-object chain, so a subclass of the named class also passes. The
// empty string returned after the switch makes inherits fail.
const char* InheritedClass(Kind kind)
{
    switch (kind) {
    case Group:
        return "QGroupBox";
    case Label:
        return "QLabel";
    case Button:
        return "QPushButton";
    case List:
        return "QTableView";
    case Edit:
        return "QTextEdit";
    case Picture:
        return "kv::gui::PictureBox";
    }
    return "";
}

// A group box gives its title, and a button or label its text. Any other widget gives an empty
// string, which matches the "" of list, edit and picture rows.
QString Caption(QWidget* widget)
{
    if (auto* box = qobject_cast<QGroupBox*>(widget))
        return box->title();
    if (auto* button = qobject_cast<QPushButton*>(widget))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    return {};
}

} // namespace

// For each row, the test checks class, parent, geometry, visibility, caption, accessible name,
// font, colour and alignment.
TEST_F(WindowTest, EveryControlMatchesTheWindowDefinition)
{
    const std::vector<Expected> rows = ExpectedControls();
    // This is the resolved size of the application font, used for rows marked kGui.
    const QFontInfo guiFont(QApplication::font());
    for (const Expected& e : rows) {
        SCOPED_TRACE(e.name);
        QWidget* widget = Find<QWidget>(e.name);
        // A missing control fails the whole test at once, so later rows go unchecked.
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->inherits(InheritedClass(e.kind))) << widget->metaObject()->className();
        // A row with no container must be parented directly to the window, not to some inner
        // widget.
        EXPECT_EQ(widget->parentWidget(), e.container ? Find<QWidget>(e.container) : m_window.get());
        EXPECT_EQ(widget->geometry(), QRect(e.x, e.y, e.w, e.h));
        // isVisible is true only when the widget and all its ancestors are shown.
        EXPECT_TRUE(widget->isVisible());
        EXPECT_EQ(Caption(widget), QString::fromUtf8(e.text));
        // Only captioned kinds are checked for their accessible name. A screen reader must read
        // the same text that is drawn.
        if (e.kind == Group || e.kind == Label || e.kind == Button) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            ASSERT_NE(accessible, nullptr);
            EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(e.text)) << "not read as shown";
        }

        // Polishing applies the style and style sheet first, so fonts set by the skin are what
        // gets compared.
        widget->ensurePolished();
        const QFont font = widget->font();
        // A positive px must be the requested pixel size and also the resolved one. A font that
        // cannot render at that size fails here.
        if (e.px > 0) {
            EXPECT_EQ(font.pixelSize(), e.px);
            EXPECT_EQ(QFontInfo(font).pixelSize(), e.px);
        } else if (e.px == kGui) {
            EXPECT_EQ(QFontInfo(font).pixelSize(), guiFont.pixelSize());
        }
        // kGui rows also get their weight and italic checked. Only kNone rows skip this.
        if (e.px != kNone) {
            EXPECT_EQ(font.weight(), e.bold ? QFont::Bold : QFont::Normal);
            EXPECT_FALSE(font.italic());
        }

        // Buttons compare ButtonText, the list compares Text, and every other control compares
        // WindowText.
        const QPalette::ColorRole role = e.kind == Button ? QPalette::ButtonText
                                         : e.kind == List ? QPalette::Text
                                                          : QPalette::WindowText;
        if (e.rgb == kSys)
            EXPECT_EQ(widget->palette().color(role), QApplication::palette().color(role));
        else
            EXPECT_EQ(widget->palette().color(role), QColor::fromRgb(static_cast<QRgb>(e.rgb)));

        // '-' maps to centred, but only labels and group boxes check alignment. All '-' rows are
        // lists, edits or pictures, so it has no effect.
        const Qt::Alignment horizontal = e.align == 'L' ? Qt::AlignLeft : Qt::AlignHCenter;
        // The kind test keeps these label checks to rows declared as Label, even if another kind's
        // class also derives from QLabel.
        if (auto* label = qobject_cast<QLabel*>(widget); label && e.kind == Label) {
            EXPECT_EQ(label->alignment(), horizontal | Qt::AlignVCenter);
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            EXPECT_FALSE(label->wordWrap());
        }
        if (auto* box = qobject_cast<QGroupBox*>(widget)) {
            EXPECT_EQ(box->alignment(), horizontal);
        }
    }

    // Nothing named beyond the definition.
    int named = 0;
    // findChildren searches recursively, so nested controls count. Unnamed widgets and Qt's
    // internal "qt_" children are left out.
    for (const QWidget* widget : m_window->findChildren<QWidget*>()) {
        if (!widget->objectName().isEmpty() && !widget->objectName().startsWith(QStringLiteral("qt_")))
            ++named;
    }
    EXPECT_EQ(named, static_cast<int>(rows.size()));
}

TEST_F(WindowTest, WindowIsFixedCaptionedAndFitsItsControls)
{
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("Kickvane (v0.01)_Tolvaro 专版"));
    EXPECT_EQ(m_window->size(), QSize(1229, 656));
    // Equal minimum and maximum sizes make the window fixed, which the resize at the end confirms.
    EXPECT_EQ(m_window->minimumSize(), m_window->maximumSize());
    const Qt::WindowFlags flags = m_window->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowStaysOnTopHint);
    // Only direct children are checked. Their geometry must lie inside the client rectangle.
    for (const QWidget* child : m_window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(m_window->rect().contains(child->geometry())) << child->objectName().toStdString();

    // The window is asked to shrink, but the fixed size must hold.
    m_window->resize(800, 600);
    EXPECT_EQ(m_window->size(), QSize(1229, 656));
}

TEST_F(WindowTest, InitialStateIsEmpty)
{
    EXPECT_EQ(m_window->reportModel().rowCount(), 0);
    EXPECT_EQ(m_port->RowCount(), 0);
    // -1 means that no row is current.
    EXPECT_EQ(m_port->CurrentRow(), -1);
    EXPECT_FALSE(Find<PictureBox>("图片框1")->hasPicture());
    EXPECT_FALSE(Find<PictureBox>("图片框2")->hasPicture());
    for (const char* name : {"超级编辑框1", "超级编辑框8"})
        EXPECT_TRUE(Find<QTextEdit>(name)->toPlainText().isEmpty());
    EXPECT_TRUE(m_window->updateButton().isEnabled());
}

// There are 35 columns, and the last two, titled "1" and "2", have width 0, so they are hidden.
TEST_F(WindowTest, ListHasTheThirtyFiveColumns)
{
    struct Column
    {
        const char* title;
        int width;
    };
    const Column columns[] = {
        {"开赛时间", 150},
        {"赛事", 80},
        {"主队", 118},
        {"客队", 118},
        {"评分 主(客)", 80},
        {"胜   主(客)", 80},
        {"赢盘 主(客)", 80},
        {"大球 主(客)", 80},
        {"双   主(客)", 80},
        {"胜负 主(客)", 150},
        {"单双 主(客)", 150},
        {"大小 主(客)", 150},
        {"盘路 主(客)", 150},
        {"胜", 80},
        {"平", 80},
        {"负", 80},
        {"胜率", 80},
        {"犯规", 80},
        {"黄牌", 80},
        {"红牌", 80},
        {"控球率", 80},
        {"射门（射正）", 100},
        {"传球（成功）", 100},
        {"传球成功率", 80},
        {"过人次数", 80},
        {"角球", 80},
        {"越位", 80},
        {"头球（成功）", 100},
        {"救球", 80},
        {"铲球", 80},
        {"射门不中", 80},
        {"射门被挡", 80},
        {"界外球", 80},
        {"1", 0},
        {"2", 0},
    };
    const ReportListView& list = m_window->reportList();
    const QAbstractItemModel* model = list.model();
    // This is an ASSERT because the loop below indexes columns[c] up to 34.
    ASSERT_EQ(model->columnCount(), 35);
    for (int c = 0; c < 35; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), QString::fromUtf8(columns[c].title));
        EXPECT_EQ(list.columnWidth(c), columns[c].width);
    }
    const QHeaderView* header = list.horizontalHeader();
    EXPECT_TRUE(header->isVisible());
    EXPECT_FALSE(header->sectionsMovable());
    EXPECT_FALSE(list.isSortingEnabled());
    EXPECT_TRUE(list.showGrid());
    EXPECT_EQ(list.frameShape(), QFrame::NoFrame);
    EXPECT_EQ(list.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list.selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list.editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(list.palette().color(QPalette::Base), QColor(Qt::white));

    // The hidden columns still carry their text.
    std::vector<std::string> cells(35);
    cells[33] = "home.gif";
    cells[34] = "away.gif";
    // A full 35-cell row is appended so that the hidden columns 33 and 34 get text.
    m_port->AppendRow(cells);
    EXPECT_EQ(m_port->CellText(0, 33), "home.gif");
    EXPECT_EQ(m_port->CellText(0, 34), "away.gif");
}

// Rows are appended as b, c, a. A header click must not reorder them (row 0 stays b, row 2 stays
// a) and must not move the selection off row 1.
TEST_F(WindowTest, HeaderClickNeitherSortsNorSelects)
{
    for (const char* name : {"b", "c", "a"})
        m_port->AppendRow({name});
    m_window->reportList().selectRow(1);
    QHeaderView* header = m_window->reportList().horizontalHeader();
    // The click lands 20 px into the first section, 5 px down the header.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionPosition(0) + 20, 5));
    EXPECT_EQ(m_port->CurrentRow(), 1);
    EXPECT_EQ(m_port->CellText(0, 0), "b");
    // This reads the model directly rather than through the port, so the view and the port agree.
    EXPECT_EQ(m_window->reportModel().data(m_window->reportModel().index(2, 0)).toString(), QStringLiteral("a"));
}

TEST_F(WindowTest, SelectionIsShownOnlyWhileTheListHasTheFocus)
{
    m_port->AppendRow({"x"});
    ReportListView& list = m_window->reportList();
    m_window->activateWindow();
    // Setting keyboard focus needs an active window, and the tests below depend on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    list.setFocus(Qt::TabFocusReason);
    list.selectRow(0);
    // While the list has focus, the highlight differs from the base. Once focus leaves, Highlight
    // equals Base and the text is black, so the selected row looks plain.
    EXPECT_NE(list.palette().color(QPalette::Highlight), list.palette().color(QPalette::Base));
    m_window->updateButton().setFocus(Qt::TabFocusReason);
    EXPECT_EQ(list.palette().color(QPalette::Highlight), list.palette().color(QPalette::Base));
    EXPECT_EQ(list.palette().color(QPalette::HighlightedText), QColor(Qt::black));
    EXPECT_EQ(m_port->CurrentRow(), 0); // still selected, only not shown
}

// Starting on the button, Tab must reach the list, then the eight edits in order, then come back
// to the button: ten stops. At each stop, Enter must leave the focus where it is.
TEST_F(WindowTest, TabCyclesTheTenTabStopsAndEnterStays)
{
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    m_window->updateButton().setFocus(Qt::TabFocusReason);
    const QStringList expected = {
        QStringLiteral("超级列表框1"), QStringLiteral("超级编辑框1"), QStringLiteral("超级编辑框2"),
        QStringLiteral("超级编辑框3"), QStringLiteral("超级编辑框4"), QStringLiteral("超级编辑框5"),
        QStringLiteral("超级编辑框6"), QStringLiteral("超级编辑框7"), QStringLiteral("超级编辑框8"),
        QStringLiteral("按钮1"),
    };
    for (const QString& name : expected) {
        // Enter and Tab are both sent to whichever widget has focus at that moment.
        QWidget* before = QApplication::focusWidget();
        ASSERT_NE(before, nullptr);
        QTest::keyClick(before, Qt::Key_Return);
        EXPECT_EQ(QApplication::focusWidget(), before) << "Enter moved the focus";
        QTest::keyClick(before, Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), name);
    }
    // Enter must not have added a line to the edits; the first and last are checked.
    for (const char* name : {"超级编辑框1", "超级编辑框8"})
        EXPECT_TRUE(Find<QTextEdit>(name)->toPlainText().isEmpty()) << "Enter inserted a line";
}

TEST_F(WindowTest, EscapeClosesTheWindowFromAnyControl)
{
    // The window is shown and activated again each time because Escape hid it on the previous
    // pass.
    for (const char* name : {"超级列表框1", "超级编辑框3", "按钮1"}) {
        SCOPED_TRACE(name);
        m_window->show();
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        QWidget* control = Find<QWidget>(name);
        control->setFocus(Qt::TabFocusReason);
        QTest::keyClick(control, Qt::Key_Escape);
        EXPECT_FALSE(m_window->isVisible());
    }
}

TEST_F(WindowTest, ButtonClickAndListDoubleClickReachTheirHandlers)
{
    // The expected "pcp" arises this way. A full click fires the pressed handler and then the
    // click handler. A press released off the button fires only the pressed handler, because
    // QPushButton emits clicked only on a release over itself.
    std::string updates; // 'p' for a press, 'c' for a click
    int details = 0;
    m_window->setUpdatePressedHandler([&] { updates += 'p'; });
    m_window->setUpdateHandler([&] { updates += 'c'; });
    m_window->setDetailHandler([&] { ++details; });
    QTest::mouseClick(&m_window->updateButton(), Qt::LeftButton);
    QTest::mousePress(&m_window->updateButton(), Qt::LeftButton);
    QTest::mouseRelease(&m_window->updateButton(), Qt::LeftButton, {}, QPoint(-10, -10)); // off the button
    m_port->AppendRow({"row"});
    QWidget* viewport = m_window->reportList().viewport();
    // One double-click lands on the row and one below the last row, and both must reach the detail
    // handler, so details reaches 2.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(20, 5));
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(20, 300)); // below the last row
    EXPECT_EQ(updates, "pcp");
    EXPECT_EQ(details, 2);
}

TEST_F(WindowTest, SkinDrawsGroupFramesAndCaptionsInTheirColours)
{
    // The colours checked below come from a style sheet set on the window.
    EXPECT_FALSE(m_window->styleSheet().isEmpty());
    {
        SCOPED_TRACE("frame of 分组框39");
        const QImage picture = Find<QWidget>("分组框39")->grab().toImage();
        bool frame = false;
        // The frame is looked for in the three leftmost columns at half height.
        for (int x = 0; x < 3 && !frame; ++x)
            frame = picture.pixelColor(x, picture.height() / 2) == QColor(191, 185, 191);
        EXPECT_TRUE(frame);
    }
    for (const auto& [name, colour] :
         {std::pair{"分组框5", QColor(96, 96, 96)}, std::pair{"分组框3", QColor(128, 128, 128)},
          std::pair{"分组框17", QColor(0, 0, 0)}}) {
        SCOPED_TRACE(name);
        // Glyph edges are antialiased: the darkest pixel of the caption strip is the caption's own colour.
        const QImage picture = Find<QWidget>(name)->grab().toImage();
        // The search starts from white, so any darker pixel replaces it. qGray orders pixels by
        // weighted luminance.
        QColor darkest = Qt::white;
        // Only the top 14 rows are scanned, where the caption is drawn.
        for (int y = 0; y < 14; ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor pixel = picture.pixelColor(x, y);
                if (qGray(pixel.rgb()) < qGray(darkest.rgb()))
                    darkest = pixel;
            }
        }
        // Each channel may be off by 24, which leaves room for antialiasing and the background.
        EXPECT_NEAR(darkest.red(), colour.red(), 24) << "caption not drawn in the group box's colour";
        EXPECT_NEAR(darkest.green(), colour.green(), 24);
        EXPECT_NEAR(darkest.blue(), colour.blue(), 24);
    }
}

TEST_F(WindowTest, CaptionFontOfTheRichEditBoxesIsInstalled)
{
    auto* edit = Find<QTextEdit>("超级编辑框1");
    // The requested family and point size must stay as set. The next line checks which installed
    // font actually resolves for them.
    EXPECT_EQ(edit->document()->defaultFont().family(), QStringLiteral("宋体"));
    EXPECT_EQ(edit->document()->defaultFont().pointSize(), 9);
    EXPECT_EQ(QFontInfo(edit->document()->defaultFont()).family(), QStringLiteral("WenQuanYi Zen Hei"));
    // The resolved font must have a glyph for U+80DC.
    EXPECT_TRUE(QFontMetrics(edit->document()->defaultFont()).inFont(QChar(0x80DC))); // 胜
    EXPECT_FALSE(edit->isReadOnly());
    EXPECT_FALSE(edit->acceptRichText());
    EXPECT_EQ(edit->lineWrapMode(), QTextEdit::NoWrap);
    EXPECT_EQ(edit->frameShape(), QFrame::NoFrame);
}

TEST_F(WindowTest, PortCallsFromAWorkerHaveTakenEffectWhenTheyReturn)
{
    // Aborts the test on any inconsistency between the model's signals and its contents.
    QAbstractItemModelTester tester(&m_window->reportModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // These bytes must come back from CellText byte for byte, not altered by any conversion.
    const std::string odd = "\x81\x30\xff" + Gbk("主队") + "\x80"; // bytes that are no GBK text kept as they are
    // Each write is read back through the port on the worker right away, checking that it has
    // already taken effect.
    RunOnWorker([&] {
        for (int i = 0; i < 2000; ++i) {
            const int row = m_port->AppendRow({std::to_string(i), odd});
            // An ASSERT inside the lambda returns only from the lambda, not from the test.
            ASSERT_EQ(row, i);
            ASSERT_EQ(m_port->RowCount(), i + 1);
            ASSERT_EQ(m_port->CellText(row, 0), std::to_string(i));
        }
        EXPECT_EQ(m_port->CellText(1999, 1), odd);
        // A column past the given cells, and a row past the last, both read as empty strings.
        EXPECT_EQ(m_port->CellText(1999, 34), "");
        EXPECT_EQ(m_port->CellText(2000, 0), "");
        m_port->SetControlText("标签31", "2000");
        m_port->SetCaption(Gbk("新标题"));
        EXPECT_EQ(m_port->Caption(), Gbk("新标题"));
    });
    // The label's text is checked with no event processing, whereas the model's row count below is
    // polled.
    EXPECT_EQ(Find<QLabel>("标签31")->text(), QStringLiteral("2000"));
    // The polling waits for the window's model to reach 2000 rows.
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_window->reportModel().rowCount() == 2000; }));
    EXPECT_EQ(m_window->reportModel().data(m_window->reportModel().index(7, 0)).toString(), QStringLiteral("7"));

    // The clear waits for the window's thread, which is busy: the row appended next still comes after it.
    RunOnWorker(
        [&] {
            // After the clear, the port's row numbering restarts, so the next append must return
            // 0.
            m_port->ClearRows();
            EXPECT_EQ(m_port->AppendRow({"after"}), 0);
            EXPECT_EQ(m_port->RowCount(), 1);
        },
        std::chrono::milliseconds(50));
    // The model is polled until the clear and the append have both reached it, leaving exactly one
    // row.
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_window->reportModel().rowCount() == 1; }));
    EXPECT_EQ(m_port->CellText(0, 0), "after");
    EXPECT_EQ(m_window->reportModel().data(m_window->reportModel().index(0, 0)).toString(), QStringLiteral("after"));
}

} // namespace kv::gui::test
