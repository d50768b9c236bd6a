// Result colouring on the real rich-edit boxes of the window.
#include "guisupport/WindowFixture.h"

#include "detail/ResultString.h"

#include <QTextBlock>
#include <QTextEdit>

namespace kv::gui::test {
namespace {

// Per character: 'R' red, 'B' blue, 'G' green, '.' left as the box formats it.
std::string ColourCodes(QTextEdit& box, std::vector<QTextCharFormat>* formats = nullptr)
{
    std::string codes;
    const QString text = box.toPlainText();
    QTextCursor cursor(box.document());
    for (int position = 0; position < text.size(); ++position) {
        cursor.setPosition(position + 1); // the format of the character before the cursor
        const QTextCharFormat format = cursor.charFormat();
        if (formats)
            formats->push_back(format);
        const QColor colour = format.foreground().style() == Qt::NoBrush ? QColor() : format.foreground().color();
        if (colour == QColor(255, 0, 0))
            codes += 'R';
        else if (colour == QColor(0, 0, 255))
            codes += 'B';
        else if (colour == QColor(0, 128, 0))
            codes += 'G';
        else
            codes += '.';
    }
    return codes;
}

struct ResultCase
{
    ResultKind kind;
    std::string gbk;
    std::string colours;
};

class ResultStringTest : public WindowTest
{
};

TEST_F(ResultStringTest, EachMarkIsColouredWhereItStands)
{
    const ResultCase cases[] = {
        {ResultKind::WinDrawLoss, Gbk("胜平负胜平负胜平负胜平负胜平负胜平负胜平"), "RBGRBGRBGRBGRBGRBGRB"},
        {ResultKind::WinDrawLoss, Gbk("胜x负平"), "R.GB"},
        // A single-byte character no longer shifts the later marks.
        {ResultKind::WinDrawLoss, Gbk("a胜平负"), ".RBG"},
        {ResultKind::WinDrawLoss, Gbk("赢胜输"), ".R."},
        {ResultKind::EvenOdd, Gbk("双单双"), "RBR"},
        {ResultKind::EvenOdd, Gbk("走胜单"), "..B"},
        {ResultKind::OverUnder, Gbk("大小走走"), "RBGG"},
        {ResultKind::Handicap, "WDLW", "RBGR"},
        {ResultKind::Handicap, "wdlW", "...R"},
        // 0x81 0x57 is one double-byte character whose second byte is "W": it stays as it is.
        {ResultKind::Handicap, "\x81\x57LW", ".GR"},
        {ResultKind::Handicap, Gbk("胜W"), ".R"},
        // A last lone lead byte is one character and no mark.
        {ResultKind::WinDrawLoss, Gbk("胜") + "\xCA", "R."},
    };
    auto* box = Find<QTextEdit>("超级编辑框1");
    RichEditPort* port = m_port->RichEdit("超级编辑框1");
    ASSERT_NE(port, nullptr);
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(text::GbkToUtf8(c.gbk));
        ShowResultString(c.gbk, *port, c.kind, *m_port);
        EXPECT_EQ(box->toPlainText().toStdString(), text::GbkToUtf8(c.gbk));
        std::vector<QTextCharFormat> formats;
        EXPECT_EQ(ColourCodes(*box, &formats), c.colours);
        const double markSize = c.kind == ResultKind::Handicap ? 11 : 9;
        for (std::size_t i = 0; i < formats.size() && i < c.colours.size(); ++i) {
            SCOPED_TRACE(i);
            const QTextCharFormat& format = formats[i];
            if (c.colours[i] == '.') {
                // Untouched: the box's own 宋体 9 points.
                EXPECT_FALSE(format.hasProperty(QTextFormat::FontPointSize) && format.fontPointSize() != 9);
                continue;
            }
            EXPECT_EQ(format.fontPointSize(), markSize);
            ASSERT_FALSE(format.fontFamilies().toStringList().isEmpty());
            EXPECT_EQ(format.fontFamilies().toStringList().front(), QStringLiteral("宋体"));
            EXPECT_FALSE(format.fontItalic() || format.fontUnderline() || format.fontStrikeOut());
            EXPECT_EQ(format.fontWeight(), QFont::Normal);
            EXPECT_EQ(format.verticalAlignment(), QTextCharFormat::AlignNormal);
        }
    }
}

TEST_F(ResultStringTest, FocusGoesToTheMainWindowAndAnEmptyStringEmptiesTheBox)
{
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    auto* box = Find<QTextEdit>("超级编辑框6");
    RichEditPort* port = m_port->RichEdit("超级编辑框6");
    ShowResultString(Gbk("胜平负"), *port, ResultKind::WinDrawLoss, *m_port);
    box->setFocus();
    ASSERT_TRUE(box->hasFocus());

    ShowResultString("", *port, ResultKind::WinDrawLoss, *m_port);
    EXPECT_TRUE(box->toPlainText().isEmpty());
    EXPECT_FALSE(box->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), m_window.get());
}

} // namespace
} // namespace kv::gui::test
