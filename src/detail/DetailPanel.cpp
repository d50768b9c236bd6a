#include "detail/DetailPanel.h"

#include "app/WindowPort.h"
#include "detail/DefaultTeamLogo.h"
#include "detail/ResultString.h"
#include "detail/TeamLogo.h"
#include "text/TextHelper.h"

#include <array>
#include <string_view>

namespace kv {
namespace {

// A home(away) cell: home is the text before the first "(", away the text up to the next ")".
struct HomeAway
{
    std::string home;
    std::string away;
};

HomeAway Split(const TextHelper& helper, std::string_view cell)
{
    return {helper.LeftOf(cell, "("), helper.Between(cell, "(", ")")};
}

std::string LabelName(int number)
{
    return "标签" + std::to_string(number);
}

void ShowLogo(WindowPort& window, std::string_view box, std::string_view fileName, const std::string& imageHost)
{
    if (fileName.empty()) {
        const auto logo = DefaultTeamLogo();
        window.SetPicture(box, {reinterpret_cast<const char*>(logo.data()), logo.size()});
        return;
    }
    window.SetPicture(box, FetchTeamLogo(fileName, imageHost));
}

constexpr std::array<ResultKind, 4> kResultKinds{ResultKind::WinDrawLoss, ResultKind::EvenOdd, ResultKind::OverUnder,
                                                  ResultKind::Handicap};

} // namespace

void FillDetailPanel(WindowPort& window, const std::string& imageHost)
{
    const TextHelper helper;
    const int row = window.CurrentRow();
    if (row < 0)
        return;
    const auto cell = [&](int column) { return window.CellText(row, column); };

    window.SetControlText("分组框1", cell(1));
    ShowLogo(window, "图片框1", cell(33), imageHost);
    ShowLogo(window, "图片框2", cell(34), imageHost);

    const HomeAway rating = Split(helper, cell(4));
    window.SetControlText("标签_评分a", rating.home);
    window.SetControlText("标签_评分b", rating.away);
    window.SetControlText("标签_开赛时间", cell(0));
    window.SetControlText("标签_主队名", cell(2));
    window.SetControlText("标签_客队名", cell(3));

    for (int i = 0; i < 4; ++i) {
        const HomeAway results = Split(helper, cell(9 + i));
        const std::string homeBox = "超级编辑框" + std::to_string(1 + i);
        const std::string awayBox = "超级编辑框" + std::to_string(5 + i);
        if (RichEditPort* box = window.RichEdit(homeBox))
            ShowResultString(results.home, *box, kResultKinds[static_cast<std::size_t>(i)], window);
        if (RichEditPort* box = window.RichEdit(awayBox))
            ShowResultString(results.away, *box, kResultKinds[static_cast<std::size_t>(i)], window);
    }

    for (int column = 5; column <= 8; ++column) {
        const HomeAway rates = Split(helper, cell(column));
        window.SetControlText(LabelName(column - 2), rates.home);
        window.SetControlText(LabelName(column + 2), rates.away);
    }

    for (int column = 13; column <= 32; ++column)
        window.SetControlText(LabelName(column - 2), cell(column));
}

} // namespace kv
