#pragma once

#include <array>

// Object names of the controls the feed and detail code write to, defined once: the window's
// definition names its controls with these, so a name cannot drift between the two.
namespace kv::control {

inline constexpr char kMatchList[] = "超级列表框1";
inline constexpr char kUpdateButton[] = "按钮1";
inline constexpr char kMatchCount[] = "标签31";

// The detail panel.
inline constexpr char kDetailPanel[] = "分组框1";
inline constexpr char kHomeLogo[] = "图片框1";
inline constexpr char kAwayLogo[] = "图片框2";
inline constexpr char kHomeRating[] = "标签_评分a";
inline constexpr char kAwayRating[] = "标签_评分b";
inline constexpr char kKickOff[] = "标签_开赛时间";
inline constexpr char kHomeTeam[] = "标签_主队名";
inline constexpr char kAwayTeam[] = "标签_客队名";

// Recent-results strings, in the order win/draw/loss, even/odd, over/under, handicap.
inline constexpr std::array<const char*, 4> kHomeResults{"超级编辑框1", "超级编辑框2", "超级编辑框3", "超级编辑框4"};
inline constexpr std::array<const char*, 4> kAwayResults{"超级编辑框5", "超级编辑框6", "超级编辑框7", "超级编辑框8"};

// Recent-twenty rates (win, handicap won, over, even), home and away.
inline constexpr std::array<const char*, 4> kHomeRates{"标签3", "标签4", "标签5", "标签6"};
inline constexpr std::array<const char*, 4> kAwayRates{"标签7", "标签8", "标签9", "标签10"};

// Season statistics, one label per list column 13 to 32.
inline constexpr std::array<const char*, 20> kSeasonStats{
    "标签11", "标签12", "标签13", "标签14", "标签15", "标签16", "标签17", "标签18", "标签19", "标签20",
    "标签21", "标签22", "标签23", "标签24", "标签25", "标签26", "标签27", "标签28", "标签29", "标签30"};

} // namespace kv::control
