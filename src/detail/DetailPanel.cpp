/*
 * Copies the window's selected list row into the detail panel's controls. Cells are read by column
 * number through WindowPort, and "home(away)" cells are split with TextHelper, each half going to
 * a home or away control. The result cells 9–12 go to rich-edit boxes through ShowResultString
 * with the matching ResultKind. Rate cells from column 5 and season statistics from column 13 go
 * to plain labels, and the logo file names in cells 33 and 34 go to LogoFetcher.
 */
#include "detail/DetailPanel.h"

#include "base/ControlNames.h"
#include "base/WindowPort.h"
#include "detail/LogoFetcher.h"
#include "detail/ResultString.h"
#include "text/TextHelper.h"

#include <array>
#include <string>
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

// Index i pairs column 9 + i with control::kHomeResults[i] and kAwayResults[i], so this order must
// follow the columns.
constexpr std::array<ResultKind, 4> kResultKinds{ResultKind::WinDrawLoss, ResultKind::EvenOdd, ResultKind::OverUnder,
                                                 ResultKind::Handicap};

} // namespace

void FillDetailPanel(WindowPort& window, LogoFetcher& logos)
{
    const TextHelper helper;
    const int row = window.CurrentRow();
    if (row < 0)
        return;
    // Every read uses the row fixed above, so one fill never mixes two rows.
    const auto cell = [&](int column) { return window.CellText(row, column); };

    window.SetControlText(control::kDetailPanel, cell(1));
    logos.Show(cell(33), cell(34));

    const HomeAway rating = Split(helper, cell(4));
    window.SetControlText(control::kHomeRating, rating.home);
    window.SetControlText(control::kAwayRating, rating.away);
    window.SetControlText(control::kKickOff, cell(0));
    window.SetControlText(control::kHomeTeam, cell(2));
    window.SetControlText(control::kAwayTeam, cell(3));

    // A result box the window does not have is skipped; its label text is simply not shown.
    for (std::size_t i = 0; i < kResultKinds.size(); ++i) {
        const HomeAway results = Split(helper, cell(9 + static_cast<int>(i)));
        if (RichEditPort* box = window.RichEdit(control::kHomeResults[i]))
            ShowResultString(results.home, *box, kResultKinds[i], window);
        if (RichEditPort* box = window.RichEdit(control::kAwayResults[i]))
            ShowResultString(results.away, *box, kResultKinds[i], window);
    }

    // The rate columns start at 5; their count comes from control::kHomeRates.
    for (std::size_t i = 0; i < control::kHomeRates.size(); ++i) {
        const HomeAway rates = Split(helper, cell(5 + static_cast<int>(i)));
        window.SetControlText(control::kHomeRates[i], rates.home);
        window.SetControlText(control::kAwayRates[i], rates.away);
    }

    // Season statistics are copied whole, one column each from 13 on, with no home/away split.
    for (std::size_t i = 0; i < control::kSeasonStats.size(); ++i)
        window.SetControlText(control::kSeasonStats[i], cell(13 + static_cast<int>(i)));
}

} // namespace kv
