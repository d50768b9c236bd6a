// What assistive technology is told about the window's controls, read through Qt's accessibility
// interfaces as the platform bridge reads them.
#include "guisupport/WindowFixture.h"

#include "gui/Controls.h"
#include "gui/ReportListModel.h"

#include <QAccessible>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>

namespace kv::gui::test {

namespace {

QAccessibleInterface* Accessible(QObject* object)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(accessible, nullptr);
    return accessible;
}

QString AccessibleName(QObject* object)
{
    QAccessibleInterface* accessible = Accessible(object);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

std::string PngBytes()
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

} // namespace

TEST_F(WindowTest, NamesAreWhatTheControlsShowAndFollowTheirTexts)
{
    // Read before and after each change, as a screen reader would: nothing may keep the old text.
    struct Case
    {
        const char* control;
        const char* before;
        const char* text;
    };
    const Case cases[] = {
        {"标签31", "0", "40"},
        {"标签_主队名", "", "川崎前锋"},
        {"分组框1", "赛事", "日职联"},
        {"标签19", "", "17（7）/12（4）"},
        {"标签1", "VS", "A&B"},    // shown and read as it is, no shortcut
        {"分组框1", "日职联", ""}, // an empty caption reads empty ...
        {"标签3", "", ""},         // ... and so does an empty label, not its group's caption
        {"分组框1", "", "R&D"},
        {"分组框5", "【近20场】胜平负(主/客)", "【近20场】胜平负(主/客)"}, // a group box inside another reads its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        QWidget* widget = Find<QWidget>(c.control);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(AccessibleName(widget), QString::fromUtf8(c.before));
        RunOnWorker([&] { m_port->SetControlText(c.control, Gbk(c.text)); });
        EXPECT_EQ(AccessibleName(widget), QString::fromUtf8(c.text));
        if (auto* label = qobject_cast<QLabel*>(widget))
            EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
        else
            EXPECT_EQ(qobject_cast<GroupBox*>(widget)->caption(), QString::fromUtf8(c.text));
    }

    // The window is a window to assistive technology, named by its caption.
    QAccessibleInterface* window = Accessible(m_window.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Kickvane (v0.01)_Tolvaro 专版"));
    const std::string caption = m_state.SavedCaption + Gbk("→→→数据每日更新[*]");
    RunOnWorker([&] { m_port->SetCaption(caption); });
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Kickvane (v0.01)_Tolvaro 专版→→→数据每日更新[*]"));
    EXPECT_EQ(m_port->Caption(), caption);
}

TEST_F(WindowTest, ObjectNamesAreNeverWhatIsRead)
{
    for (QWidget* widget : m_window->findChildren<QWidget*>()) {
        if (widget->objectName().isEmpty() || widget->objectName().startsWith(QStringLiteral("qt_")))
            continue;
        SCOPED_TRACE(widget->objectName().toStdString());
        QAccessibleInterface* accessible = Accessible(widget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_NE(accessible->text(QAccessible::Name), widget->objectName());
        EXPECT_NE(accessible->text(QAccessible::Description), widget->objectName());
    }
    // The button reads its caption, the list and the result boxes the caption of their group box.
    EXPECT_EQ(AccessibleName(&m_window->updateButton()), QStringLiteral("更新数据"));
    EXPECT_EQ(AccessibleName(Find<QWidget>("超级编辑框5")), QStringLiteral("【近20场】胜平负(主/客)"));
}

TEST_F(WindowTest, LogoBoxesSayWhoseLogoTheyShow)
{
    auto* home = Find<PictureBox>("图片框1");
    auto* away = Find<PictureBox>("图片框2");
    const auto read = [](PictureBox* box) {
        QAccessibleInterface* accessible = Accessible(box);
        const QString name = accessible->text(QAccessible::Name);
        EXPECT_EQ(accessible->text(QAccessible::Description), name);
        return name;
    };
    EXPECT_EQ(read(home), QStringLiteral("无主队队徽"));
    EXPECT_EQ(read(away), QStringLiteral("无客队队徽"));

    // The fill shows each logo before it writes the team names; the description follows both.
    RunOnWorker([&] {
        m_port->SetPicture("图片框1", PngBytes());
        m_port->SetPicture("图片框2", PngBytes());
    });
    EXPECT_EQ(read(home), QStringLiteral("主队队徽"));
    RunOnWorker([&] {
        m_port->SetControlText("标签_主队名", Gbk("川崎前锋"));
        m_port->SetControlText("标签_客队名", Gbk("广岛三箭"));
    });
    EXPECT_EQ(read(home), QStringLiteral("主队队徽：川崎前锋"));
    EXPECT_EQ(read(away), QStringLiteral("客队队徽：广岛三箭"));
    EXPECT_EQ(Accessible(home)->role(), QAccessible::Graphic);

    // A failed logo leaves the box empty, and it says so; the other box keeps its logo.
    RunOnWorker([&] { m_port->SetPicture("图片框1", ""); });
    EXPECT_EQ(read(home), QStringLiteral("无主队队徽"));
    EXPECT_EQ(read(away), QStringLiteral("客队队徽：广岛三箭"));
    RunOnWorker([&] { m_port->SetPicture("图片框1", "not a picture"); });
    EXPECT_EQ(read(home), QStringLiteral("无主队队徽"));
}

TEST_F(WindowTest, ResultBoxesGiveTheirTextAndColours)
{
    RichEditPort* box = m_port->RichEdit("超级编辑框1");
    ASSERT_NE(box, nullptr);
    RunOnWorker([&] {
        box->SetPlainText(Gbk("胜平负胜"));
        box->Select(1, 1);
        box->ApplyFormat({"宋体", 9, 0x0000FF});
        box->Select(2, 1);
        box->ApplyFormat({"宋体", 9, 0x008000});
    });
    QAccessibleTextInterface* text = Accessible(Find<QWidget>("超级编辑框1"))->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(0, text->characterCount()), QStringLiteral("胜平负胜"));
    const auto colourAt = [&](int offset) {
        int start = 0;
        int end = 0;
        static const QRegularExpression colour(QStringLiteral("(?:^|;)color:([^;]*)"));
        return colour.match(text->attributes(offset, &start, &end)).captured(1);
    };
    EXPECT_EQ(colourAt(1), QStringLiteral("rgb(0,0,255)"));
    EXPECT_EQ(colourAt(2), QStringLiteral("rgb(0,128,0)"));
    EXPECT_NE(colourAt(3), colourAt(2));
}

TEST_F(WindowTest, ListGivesItsRowsAndCellsThroughTheTableInterface)
{
    RunOnWorker([&] {
        for (int i = 0; i < 3; ++i)
            m_port->AppendRow({"2026-12-12 19:1" + std::to_string(i), Gbk("英超"), Gbk("阿斯顿维拉"), Gbk("利物浦")});
    });
    ASSERT_TRUE(ProcessEventsUntil([&] { return m_window->reportModel().rowCount() == 3; }));
    QAccessibleTableInterface* table = Accessible(&m_window->reportList())->tableInterface();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->columnCount(), 35);
    EXPECT_EQ(table->columnDescription(4), QStringLiteral("评分 主(客)"));
    QAccessibleInterface* cell = table->cellAt(2, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("2026-12-12 19:12"));
    cell = table->cellAt(1, 2);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("阿斯顿维拉"));
}

TEST_F(WindowTest, EnterOnARowOpensItAsADoubleClickDoes)
{
    int opened = 0;
    m_window->setDetailHandler([&] { ++opened; });
    ReportListView& list = m_window->reportList();
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    list.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&list, Qt::Key_Return); // an empty list: nothing to open
    EXPECT_EQ(opened, 0);

    for (const char* name : {"a", "b", "c"})
        m_port->AppendRow({name});
    // The row with the keyboard focus is chosen first, as a click on it would choose it.
    list.selectionModel()->setCurrentIndex(m_window->reportModel().index(1, 0), QItemSelectionModel::NoUpdate);
    ASSERT_EQ(m_port->CurrentRow(), -1);
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(m_port->CurrentRow(), 1);
    QTest::keyClick(&list, Qt::Key_Down);
    QTest::keyClick(&list, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(m_port->CurrentRow(), 2);
    EXPECT_EQ(QApplication::focusWidget(), &list);
}

} // namespace kv::gui::test
