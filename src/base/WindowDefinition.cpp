/*
 * Lays out the main window as two constant tables and hands them out as spans. Each control row
 * gives its object name, kind, the name of the control it sits in (null at top level), position
 * and size, caption, font, bold flag, colour and caption alignment. The list, count, button and
 * detail controls take their names from the shared control-name constants, so the layout and the
 * code that writes to those controls agree. The column table gives each list column's title and
 * width, and a static_assert ties its length to the port's column count. In both tables, every
 * container is listed before the controls placed in it.
 */
#include "base/WindowDefinition.h"

#include "base/ControlNames.h"
#include "base/WindowPort.h"

namespace kv {

namespace {

using K = ControlKind;
using A = CaptionAlign;
namespace C = control;
// Colours for the colour column of the control table; black is used for most captions, including
// the statistics group boxes, the VS label, the match count and the list itself.
constexpr std::uint32_t kBlack = 0x000000;
// Used for the two top-level boxes 分组框3 and 分组框2, the detail panel, the rating captions and
// values, both team names and the kick-off box 分组框4.
constexpr std::uint32_t kGrey = 0x808080;
// Used only for the four recent-twenty boxes 分组框5 to 分组框8, each holding a home result edit at y 14
// over an away one at y 33.
constexpr std::uint32_t kDarkGrey = 0x606060;
// Used for all twenty season-statistic labels. Each sits at 5,17 inside its own box and is 130
// wide, or 163 in the right-hand column at x 645, whose boxes are 178 wide instead of 142. Label i
// sits in the box whose title matches list column 13 + i.
constexpr std::uint32_t kStatBlue = 0x00699B;
// Used for the eight recent-twenty rate labels: home ones are in boxes at x 2 and away ones in
// boxes at x 171, each box 132 wide with a 120-wide label.
constexpr std::uint32_t kRatePink = 0xFF5080;
// Used only for the kick-off label, which lies in box 分组框4 inside the detail panel and is 296 wide
// within the box's 301.
constexpr std::uint32_t kTimeGreen = 0x80A080;
// Shorthand for kSystemColour. It is given to the update push button, the two logo picture boxes
// and the eight result rich edits; the picture boxes and rich edits also take kNoFont and A::None,
// while the button keeps font 12 and centred text.
constexpr std::uint32_t kSys = kSystemColour;

// clang-format off
constexpr ControlDef kControls[] = {
    // name            kind          container     x    y    w    h    text                 font      bold   colour  align
    {"分组框3",          K::GroupBox,   nullptr,      2,   3, 902, 424, "赛事",             14,       false, kGrey,  A::Left},
    {C::kMatchList,      K::ReportList, "分组框3",    1,  17, 899, 400, "",                 12,       false, kBlack, A::None},
    {"分组框17",         K::GroupBox,   nullptr,     73, 432, 831, 220, "排名数据统计",     kGuiFont, false, kBlack, A::Centre},
    {"分组框39",         K::GroupBox,   nullptr,      2, 432,  67,  56, "当前场数",         kGuiFont, false, kBlack, A::Centre},
    {C::kMatchCount,     K::Label,      "分组框39",   6,  22,  52,  24, "0",                14,       true,  kBlack, A::Centre},
    {"分组框38",         K::GroupBox,   nullptr,      2, 496,  68, 156, "操作",             kGuiFont, false, kBlack, A::Centre},
    {C::kUpdateButton,   K::PushButton, "分组框38",   5,  22,  57, 128, "更新数据",         12,       false, kSys,   A::Centre},
    {"分组框2",          K::GroupBox,   nullptr,    906,   3, 320, 649, "概况",             14,       false, kGrey,  A::Centre},
    {C::kDetailPanel,    K::GroupBox,   "分组框2",    8,  22, 305, 619, "赛事",             14,       true,  kGrey,  A::Centre},

    // Statistics panel: four rows of five group boxes, one label each.
    {"分组框18",         K::GroupBox,   "分组框17",   8,  19, 142,  40, "胜_主(客)",        12, false, kBlack, A::Centre},
    {C::kSeasonStats[0], K::Label,      "分组框18",   5,  17, 130,  17, "",                 12, false, kStatBlue, A::Centre},
    {"分组框19",         K::GroupBox,   "分组框17", 166,  19, 142,  40, "平_主(客)",        12, false, kBlack, A::Centre},
    {C::kSeasonStats[1], K::Label,      "分组框19",   5,  17, 130,  17, "",                 12, false, kStatBlue, A::Centre},
    {"分组框20",         K::GroupBox,   "分组框17", 324,  20, 142,  40, "负_主(客)",        12, false, kBlack, A::Centre},
    {C::kSeasonStats[2], K::Label,      "分组框20",   5,  17, 130,  17, "",                 12, false, kStatBlue, A::Centre},
    {"分组框21",         K::GroupBox,   "分组框17", 485,  21, 142,  40, "胜率_主(客)",      12, false, kBlack, A::Centre},
    {C::kSeasonStats[3], K::Label,      "分组框21",   5,  17, 130,  17, "",                 12, false, kStatBlue, A::Centre},
    {"分组框22",         K::GroupBox,   "分组框17", 645,  21, 178,  40, "犯规_主(客)",      12, false, kBlack, A::Centre},
    {C::kSeasonStats[4], K::Label,      "分组框22",   5,  17, 163,  17, "",                 12, false, kStatBlue, A::Centre},
    {"分组框23",         K::GroupBox,   "分组框17",   8,  70, 142,  40, "黄牌_主(客)",      12, false, kBlack, A::Centre},
    {C::kSeasonStats[5], K::Label,      "分组框23",   5,  17, 130,  17, "",                 12, false, kStatBlue, A::Centre},
    {"分组框24",         K::GroupBox,   "分组框17", 165,  70, 142,  40, "红牌_主(客)",      12, false, kBlack, A::Centre},
    {C::kSeasonStats[6], K::Label,      "分组框24",   5,  17, 130,  17, "",                 12, false, kStatBlue, A::Centre},
    {"分组框25",         K::GroupBox,   "分组框17", 324,  70, 142,  40, "控球率_主(客)",    12, false, kBlack, A::Centre},
    {C::kSeasonStats[7], K::Label,      "分组框25",   5,  17, 130,  17, "",                 12, false, kStatBlue, A::Centre},
    {"分组框26",         K::GroupBox,   "分组框17", 485,  70, 142,  40, "射门（射正）_主/客", 12, false, kBlack, A::Centre},
    {C::kSeasonStats[8], K::Label,      "分组框26",   5,  17, 130,  17, "",                 12, false, kStatBlue, A::Centre},
    {"分组框27",         K::GroupBox,   "分组框17", 645,  70, 178,  40, "传球（成功）_主/客", 12, false, kBlack, A::Centre},
    {C::kSeasonStats[9], K::Label,      "分组框27",   5,  17, 163,  17, "",                 12, false, kStatBlue, A::Centre},
    {"分组框28",         K::GroupBox,   "分组框17",   8, 122, 142,  40, "传球成功率_主(客)", 12, false, kBlack, A::Centre},
    {C::kSeasonStats[10], K::Label,      "分组框28",   5,  17, 130,  17, "",                 12, false, kStatBlue, A::Centre},
    {"分组框29",         K::GroupBox,   "分组框17", 165, 122, 142,  40, "过人次数_主(客)",  12, false, kBlack, A::Centre},
    {C::kSeasonStats[11], K::Label,      "分组框29",   5,  17, 130,  17, "",                 12, false, kStatBlue, A::Centre},
    {"分组框30",         K::GroupBox,   "分组框17", 324, 122, 142,  40, "角球_主(客)",      12, false, kBlack, A::Centre},
    {C::kSeasonStats[12], K::Label,      "分组框30",   5,  17, 130,  17, "",                 12, false, kStatBlue, A::Centre},
    {"分组框31",         K::GroupBox,   "分组框17", 485, 122, 142,  40, "越位_主(客)",      12, false, kBlack, A::Centre},
    {C::kSeasonStats[13], K::Label,      "分组框31",   5,  17, 130,  17, "",                 12, false, kStatBlue, A::Centre},
    {"分组框32",         K::GroupBox,   "分组框17", 645, 122, 178,  40, "头球（成功）_主/客", 12, false, kBlack, A::Centre},
    {C::kSeasonStats[14], K::Label,      "分组框32",   5,  17, 163,  17, "",                 12, false, kStatBlue, A::Centre},
    {"分组框33",         K::GroupBox,   "分组框17",   8, 171, 142,  40, "救球_主(客)",      12, false, kBlack, A::Centre},
    {C::kSeasonStats[15], K::Label,      "分组框33",   5,  17, 130,  17, "",                 12, false, kStatBlue, A::Centre},
    {"分组框34",         K::GroupBox,   "分组框17", 165, 171, 142,  40, "铲球_主(客)",      12, false, kBlack, A::Centre},
    {C::kSeasonStats[16], K::Label,      "分组框34",   5,  17, 130,  17, "",                 12, false, kStatBlue, A::Centre},
    {"分组框35",         K::GroupBox,   "分组框17", 324, 171, 142,  40, "射门不中_主(客)",  12, false, kBlack, A::Centre},
    {C::kSeasonStats[17], K::Label,      "分组框35",   5,  17, 130,  17, "",                 12, false, kStatBlue, A::Centre},
    {"分组框36",         K::GroupBox,   "分组框17", 485, 171, 142,  40, "射门被挡_主(客)",  12, false, kBlack, A::Centre},
    {C::kSeasonStats[18], K::Label,      "分组框36",   5,  17, 130,  17, "",                 12, false, kStatBlue, A::Centre},
    {"分组框37",         K::GroupBox,   "分组框17", 645, 171, 178,  40, "界外球_主(客)",    12, false, kBlack, A::Centre},
    {C::kSeasonStats[19], K::Label,      "分组框37",   5,  17, 163,  17, "",                 12, false, kStatBlue, A::Centre},

    // Detail panel.
    {C::kHomeLogo,       K::PictureBox, C::kDetailPanel,   10,  20, 108, 108, "",                 kNoFont, false, kSys, A::None},
    {C::kAwayLogo,       K::PictureBox, C::kDetailPanel,  186,  20, 108, 108, "",                 kNoFont, false, kSys, A::None},
    {"标签1",            K::Label,      C::kDetailPanel,  123,  55,  56,  40, "VS",               35, true,  kBlack,    A::Centre},
    {"标签_评分1",       K::Label,      C::kDetailPanel,   10, 129,  40,  20, "评分：",           14, false, kGrey,     A::Left},
    {C::kHomeRating,     K::Label,      C::kDetailPanel,   55, 129,  59,  20, "",                 14, true,  kGrey,     A::Left},
    {"标签_评分2",       K::Label,      C::kDetailPanel,  186, 129,  40,  20, "评分：",           14, false, kGrey,     A::Left},
    {C::kAwayRating,     K::Label,      C::kDetailPanel,  231, 129,  59,  20, "",                 14, true,  kGrey,     A::Left},
    {C::kHomeTeam,       K::Label,      C::kDetailPanel,    2, 150, 138,  24, "",                 12, true,  kGrey,     A::Centre},
    {"标签2",            K::Label,      C::kDetailPanel,  140, 150,  24,  24, "<->",              12, true,  kBlack,    A::Centre},
    {C::kAwayTeam,       K::Label,      C::kDetailPanel,  164, 150, 138,  24, "",                 12, true,  kGrey,     A::Centre},
    {"分组框4",          K::GroupBox,   C::kDetailPanel,    2, 172, 301,  36, "开赛时间",         12, true,  kGrey,     A::Centre},
    {C::kKickOff,        K::Label,      "分组框4",    2,  14, 296,  18, "",                 14, true,  kTimeGreen, A::Centre},
    {"分组框5",          K::GroupBox,   C::kDetailPanel,    2, 212, 301,  55, "【近20场】胜平负(主/客)", 12, true, kDarkGrey, A::Centre},
    {"分组框6",          K::GroupBox,   C::kDetailPanel,    2, 270, 301,  55, "【近20场】单双(主/客)",   12, true, kDarkGrey, A::Centre},
    {"分组框7",          K::GroupBox,   C::kDetailPanel,    2, 328, 301,  55, "【近20场】大小(主/客)",   12, true, kDarkGrey, A::Centre},
    {"分组框8",          K::GroupBox,   C::kDetailPanel,    2, 386, 301,  55, "【近20场】盘路(主/客)",   12, true, kDarkGrey, A::Centre},
    {C::kHomeResults[0], K::RichEdit,   "分组框5",    5,  14, 289,  18, "",                 kNoFont, false, kSys, A::None},
    {C::kAwayResults[0], K::RichEdit,   "分组框5",    5,  33, 289,  18, "",                 kNoFont, false, kSys, A::None},
    {C::kHomeResults[1], K::RichEdit,   "分组框6",    5,  14, 289,  18, "",                 kNoFont, false, kSys, A::None},
    {C::kAwayResults[1], K::RichEdit,   "分组框6",    5,  33, 289,  18, "",                 kNoFont, false, kSys, A::None},
    {C::kHomeResults[2], K::RichEdit,   "分组框7",    5,  14, 289,  18, "",                 kNoFont, false, kSys, A::None},
    {C::kAwayResults[2], K::RichEdit,   "分组框7",    5,  33, 289,  18, "",                 kNoFont, false, kSys, A::None},
    {C::kHomeResults[3], K::RichEdit,   "分组框8",    5,  14, 289,  18, "",                 kNoFont, false, kSys, A::None},
    {C::kAwayResults[3], K::RichEdit,   "分组框8",    5,  33, 289,  18, "",                 kNoFont, false, kSys, A::None},
    {"分组框9",          K::GroupBox,   C::kDetailPanel,    2, 447, 132,  40, "【近20场】胜率(主)", kGuiFont, false, kBlack, A::Centre},
    {C::kHomeRates[0],   K::Label,      "分组框9",    5,  17, 120,  17, "",                 12, false, kRatePink, A::Centre},
    {"分组框10",         K::GroupBox,   C::kDetailPanel,    2, 489, 132,  40, "【近20场】赢盘(主)", kGuiFont, false, kBlack, A::Centre},
    {C::kHomeRates[1],   K::Label,      "分组框10",   5,  17, 120,  17, "",                 12, false, kRatePink, A::Centre},
    {"分组框11",         K::GroupBox,   C::kDetailPanel,    2, 531, 132,  40, "【近20场】大球(主)", kGuiFont, false, kBlack, A::Centre},
    {C::kHomeRates[2],   K::Label,      "分组框11",   5,  17, 120,  17, "",                 12, false, kRatePink, A::Centre},
    {"分组框12",         K::GroupBox,   C::kDetailPanel,    2, 572, 132,  40, "【近20场】双 (主)",  kGuiFont, false, kBlack, A::Centre},
    {C::kHomeRates[3],   K::Label,      "分组框12",   5,  17, 120,  17, "",                 12, false, kRatePink, A::Centre},
    {"分组框13",         K::GroupBox,   C::kDetailPanel,  171, 447, 132,  40, "【近20场】胜率(客)", kGuiFont, false, kBlack, A::Centre},
    {C::kAwayRates[0],   K::Label,      "分组框13",   5,  17, 120,  17, "",                 12, false, kRatePink, A::Centre},
    {"分组框14",         K::GroupBox,   C::kDetailPanel,  171, 489, 132,  40, "【近20场】赢盘(客)", kGuiFont, false, kBlack, A::Centre},
    {C::kAwayRates[1],   K::Label,      "分组框14",   5,  17, 120,  17, "",                 12, false, kRatePink, A::Centre},
    {"分组框15",         K::GroupBox,   C::kDetailPanel,  171, 531, 132,  40, "【近20场】大球(客)", kGuiFont, false, kBlack, A::Centre},
    {C::kAwayRates[2],   K::Label,      "分组框15",   5,  17, 120,  17, "",                 12, false, kRatePink, A::Centre},
    {"分组框16",         K::GroupBox,   C::kDetailPanel,  171, 572, 132,  40, "【近20场】双 (客)",  kGuiFont, false, kBlack, A::Centre},
    {C::kAwayRates[3],   K::Label,      "分组框16",   5,  17, 120,  17, "",                 12, false, kRatePink, A::Centre},
};

// Columns 5 and 8 carry three spaces before 主(客); 33 and 34 hold the logo file names, unseen.
constexpr ColumnDef kColumns[] = {
    {"开赛时间", 150}, {"赛事", 80}, {"主队", 118}, {"客队", 118},
    {"评分 主(客)", 80}, {"胜   主(客)", 80}, {"赢盘 主(客)", 80}, {"大球 主(客)", 80}, {"双   主(客)", 80},
    {"胜负 主(客)", 150}, {"单双 主(客)", 150}, {"大小 主(客)", 150}, {"盘路 主(客)", 150},
    {"胜", 80}, {"平", 80}, {"负", 80}, {"胜率", 80}, {"犯规", 80}, {"黄牌", 80}, {"红牌", 80},
    {"控球率", 80}, {"射门（射正）", 100}, {"传球（成功）", 100}, {"传球成功率", 80}, {"过人次数", 80},
    {"角球", 80}, {"越位", 80}, {"头球（成功）", 100}, {"救球", 80}, {"铲球", 80}, {"射门不中", 80},
    {"射门被挡", 80}, {"界外球", 80},
    {"1", 0}, {"2", 0},
};
// clang-format on

static_assert(std::size(kColumns) == WindowPort::kColumnCount);

} // namespace

// The span views an array with static storage, so it never dangles and every caller sees the same
// fixed entries in table order.
std::span<const ControlDef> MainWindowControls()
{
    // The array converts to a span of its full length, so a row added to the table needs no change
    // here.
    return kControls;
}

// Indexed by list column: ReportListModel::headerData reads entry `section` only after checking it
// against the column count, which the static_assert keeps equal to this table's length. The last
// two entries have width 0.
std::span<const ColumnDef> ReportColumns()
{
    // Converts to a span of all entries, valid for the program's lifetime like the control table.
    return kColumns;
}

} // namespace kv
