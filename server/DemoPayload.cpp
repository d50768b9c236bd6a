/*
 * Builds a deterministic made-up match feed: a page-view id line, one comma-separated record line
 * per match and a notice line, with text converted from UTF-8 to GBK. One DemoRandom, seeded once,
 * is passed through every helper, so the values depend on the exact order of draws. Moving or
 * adding a draw anywhere changes every later value for that seed. RecordLine picks a competition
 * and two distinct teams and builds each side's result strings and rates with MakeSide. It then
 * appends twenty head fields and two sub-records of 22 statistics each.
 */
#include "DemoPayload.h"

#include "text/Gbk.h"

#include <array>
#include <cstdint>

namespace kv {

namespace {

// A small deterministic generator (splitmix64): the same seed gives the same feed everywhere, which
// the standard distributions do not promise.
class DemoRandom
{
public:
    explicit DemoRandom(std::uint64_t seed)
        : m_state(seed)
    {
    }
    // Each call adds a fixed step to the state and mixes the sum, so the state alone decides the
    // sequence.
    std::uint64_t Next()
    {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [low, high].
    int Range(int low, int high)
    {
        // Needs high >= low; the value is Next() reduced modulo the span. Example: Range(10, 38)
        // has span 29 and returns 10 plus Next() mod 29.
        const auto span = static_cast<std::uint64_t>(high - low + 1);
        return low + static_cast<int>(Next() % span);
    }

private:
    std::uint64_t m_state;
};

struct Competition
{
    const char* name;
    std::array<const char*, 8> teams;
};

// Team names and competitions in UTF-8; they become GBK on the way out.
const Competition kCompetitions[] = {
    {"英超", {"曼城", "阿森纳", "利物浦", "切尔西", "曼联", "热刺", "纽卡斯尔", "阿斯顿维拉"}},
    {"西甲",
     {"皇家马德里", "巴塞罗那", "马德里竞技", "皇家社会", "比利亚雷亚尔", "塞维利亚", "毕尔巴鄂竞技", "瓦伦西亚"}},
    {"意甲", {"国际米兰", "AC米兰", "尤文图斯", "那不勒斯", "罗马", "拉齐奥", "亚特兰大", "佛罗伦萨"}},
    {"德甲", {"拜仁慕尼黑", "多特蒙德", "勒沃库森", "RB莱比锡", "斯图加特", "法兰克福", "沃尔夫斯堡", "门兴"}},
    {"法甲", {"巴黎圣日耳曼", "马赛", "摩纳哥", "里昂", "里尔", "雷恩", "尼斯", "朗斯"}},
    {"中超", {"上海海港", "上海申花", "山东泰山", "北京国安", "成都蓉城", "浙江队", "天津津门虎", "武汉三镇"}},
    {"日职联", {"横滨水手", "川崎前锋", "浦和红钻", "鹿岛鹿角", "神户胜利船", "广岛三箭", "名古屋鲸八", "大阪钢巴"}},
    {"欧冠", {"皇家马德里", "曼城", "拜仁慕尼黑", "巴黎圣日耳曼", "国际米兰", "阿森纳", "巴塞罗那", "多特蒙德"}},
};

const char* const kNotices[] = {
    "数据每日更新，仅供参考，理性看球！",
    "今日焦点：欧冠淘汰赛，更多赛事请关注更新。",
    "服务器维护将于凌晨进行，届时数据暂停更新。",
};

// Result marks of each kind of recent-results string, in UTF-8.
const char* const kMarksWinDrawLoss[] = {"胜", "平", "负"};
const char* const kMarksEvenOdd[] = {"单", "双"};
const char* const kMarksOverUnder[] = {"大", "小", "走"};
const char* const kMarksHandicap[] = {"W", "D", "L"};

std::string Gbk(std::string_view utf8)
{
    return text::Utf8ToGbk(utf8);
}

std::string Percent(int value)
{
    return std::to_string(value) + "%";
}

// "d.dd" from hundredths.
std::string Decimal2(int hundredths)
{
    // Pads the fraction to two digits: 705 becomes "7.05" and 620 becomes "6.20". Inputs here are
    // never negative.
    std::string s = std::to_string(hundredths / 100) + ".";
    const int frac = hundredths % 100;
    if (frac < 10)
        s += '0';
    return s + std::to_string(frac);
}

// "d.d" from tenths.
std::string Decimal1(int tenths)
{
    // 123 gives "12.3" and 8 gives "0.8".
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string WideCount(int total, int part)
{
    // Puts the part in full-width parentheses after the total: 18 and 7 give "18（7）", in GBK.
    return std::to_string(total) + Gbk("（") + std::to_string(part) + Gbk("）");
}

// Twenty marks, weighted towards the first ones, and how many of mark `counted` there were.
template <std::size_t N>
std::string ResultString(DemoRandom& random, const char* const (&marks)[N], int strength, std::size_t counted,
                         int& count)
{
    std::string utf8;
    count = 0;
    // Each mark is the first with a chance of strength in 100, and otherwise uniform among the
    // rest. With two marks, the rest is only the second.
    for (int i = 0; i < 20; ++i) {
        std::size_t pick;
        const int roll = random.Range(0, 99);
        if (roll < strength)
            pick = 0;
        else
            pick = 1 + static_cast<std::size_t>(random.Range(0, static_cast<int>(N) - 2));
        // Each of the twenty marks is worth 5 percent, so callers turn the count into a rate as
        // count * 5; nine counted marks give 45.
        if (pick == counted)
            ++count;
        utf8 += marks[pick];
    }
    return Gbk(utf8);
}

std::string LogoName(std::size_t competition, std::size_t team)
{
    // Example: competition 0, team 0 gives id 100 and "100.gif". Team 1 gives 129, and 129 mod 7
    // is 3, so that team has no logo name.
    const std::size_t id = 100 + competition * 137 + team * 29;
    if (id % 7 == 3)
        return {}; // the panel shows its default logo
    static const char* const kExtensions[] = {".png", ".gif", ".jpg"};
    return std::to_string(id) + kExtensions[id % 3];
}

struct TeamSide
{
    std::string logo;
    std::array<std::string, 4> results; // kinds 1 to 4
    std::array<int, 4> rates{};         // win, handicap win, over, even, in percent
};

TeamSide MakeSide(DemoRandom& random, std::size_t competition, std::size_t team, int strength)
{
    TeamSide side;
    side.logo = LogoName(competition, team);
    // The four strings are drawn in this order and fill rates 0, 3, 2 and 1. The handicap string
    // uses strength minus 5, which can be as low as 15.
    int count = 0;
    side.results[0] = ResultString(random, kMarksWinDrawLoss, strength, 0, count);
    side.rates[0] = count * 5;
    side.results[1] = ResultString(random, kMarksEvenOdd, 50, 1, count);
    side.rates[3] = count * 5;
    side.results[2] = ResultString(random, kMarksOverUnder, 45, 0, count);
    side.rates[2] = count * 5;
    side.results[3] = ResultString(random, kMarksHandicap, strength - 5, 0, count);
    side.rates[1] = count * 5;
    return side;
}

// Values 0 to 21 of one sub-record, each followed by a comma.
std::string SubRecord(DemoRandom& random, const TeamSide& side, int strength)
{
    // Played is at least 10, so the win percentage never divides by zero. Example: 20 played at
    // strength 45 gives 9 wins, 0 to 11 draws, the rest losses and "45%".
    const int played = random.Range(10, 38);
    const int wins = played * strength / 100;
    const int draws = random.Range(0, played - wins);
    const int losses = played - wins - draws;
    const int shots = random.Range(90, 180);
    const int passes = random.Range(350, 650);
    const int headers = random.Range(12, 30);
    // A braced initialiser is evaluated in order, so the draws run from the first field to the
    // last and the output stays fixed for a seed.
    const std::string values[22] = {
        side.logo,
        std::to_string(wins),
        std::to_string(draws),
        std::to_string(losses),
        Percent(wins * 100 / played),
        Decimal1(random.Range(80, 160)),
        Decimal1(random.Range(8, 30)),
        Decimal1(random.Range(0, 3)),
        Percent(random.Range(38, 66)),
        WideCount(shots / 10, shots / 10 * random.Range(30, 50) / 100),
        WideCount(passes, passes * random.Range(70, 90) / 100),
        Percent(random.Range(70, 91)),
        Decimal1(random.Range(50, 150)),
        Decimal1(random.Range(30, 80)),
        Decimal1(random.Range(5, 30)),
        WideCount(headers, headers * random.Range(35, 60) / 100),
        Decimal1(random.Range(15, 45)),
        Decimal1(random.Range(100, 220)),
        Decimal1(random.Range(20, 60)),
        Decimal1(random.Range(15, 45)),
        Decimal1(random.Range(150, 260)),
        Decimal2(random.Range(620, 790)),
    };
    std::string out;
    // Every value, the last too, is followed by a comma, so the sub-record ends with one before
    // its closing marker.
    for (const auto& v : values)
        out.append(v).append(",");
    return out;
}

std::string KickOff(int index, DemoRandom& random)
{
    // Forty matches go on each day from day 12, capped at day 28 from match 640 on. Times step by
    // 15 minutes from 19:00, plus 0 to 30 minutes. Example: match 45 with a draw of 1 gives day
    // 13, 90 minutes, 20:30.
    const int day = 12 + index / 40;
    const int minutes = (index % 40) * 15 + random.Range(0, 2) * 15;
    // Late slots wrap past midnight on the same day: match 39 with the largest draw is at 615
    // minutes, and hour 29 mod 24 is 5.
    const int hour = (19 + minutes / 60) % 24;
    const int minute = minutes % 60;
    // Every value here is below 100. Written digit by digit: "0" + to_string trips GCC 12's
    // -Wrestrict false positive at -O3.
    auto two = [](int v) {
        std::string s(2, '0');
        s[0] = static_cast<char>('0' + v / 10 % 10);
        s[1] = static_cast<char>('0' + v % 10);
        return s;
    };
    return "2026-12-" + two(day > 28 ? 28 : day) + " " + two(hour) + ":" + two(minute);
}

std::string RecordLine(DemoRandom& random, int index)
{
    const std::size_t c = static_cast<std::size_t>(random.Range(0, std::size(kCompetitions) - 1));
    const auto& competition = kCompetitions[c];
    const std::size_t home = static_cast<std::size_t>(random.Range(0, 7));
    // Drawing from seven and stepping over home gives an away team that is never home and is
    // uniform over the other seven. Home 3 with a draw of 3 gives 4, while a draw of 2 stays 2.
    std::size_t away = static_cast<std::size_t>(random.Range(0, 6));
    if (away >= home)
        ++away;
    const int homeStrength = random.Range(25, 65);
    const int awayStrength = random.Range(20, 60);
    const TeamSide h = MakeSide(random, c, home, homeStrength);
    const TeamSide a = MakeSide(random, c, away, awayStrength);

    // The list runs in order, so KickOff's draw falls after both sides and before the sub-records.
    // Rates go out as handicap, win, over and even, home before away.
    const std::string head[20] = {
        Gbk(competition.name),
        Gbk(competition.teams[home]),
        Gbk(competition.teams[away]),
        KickOff(index, random),
        Percent(h.rates[1]),
        Percent(a.rates[1]),
        Percent(h.rates[0]),
        Percent(a.rates[0]),
        Percent(h.rates[2]),
        Percent(a.rates[2]),
        Percent(h.rates[3]),
        Percent(a.rates[3]),
        h.results[0],
        a.results[0],
        h.results[1],
        a.results[1],
        h.results[2],
        a.results[2],
        h.results[3],
        a.results[3],
    };
    std::string line;
    for (std::size_t i = 0; i < std::size(head); ++i) {
        if (i != 0)
            line += ',';
        line += head[i];
    }
    // The twenty head fields are joined with no trailing comma, and the markers sit right against
    // them and against each sub-record.
    line += "DATA1";
    line += SubRecord(random, h, homeStrength);
    line += "DATA1DATA2";
    line += SubRecord(random, a, awayStrength);
    line += "DATA2";
    return line;
}

} // namespace

std::string MakeDemoPayload(int matches, unsigned seed)
{
    DemoRandom random(seed);
    // The page-view id always has six digits, 100000 to 999999.
    std::string payload = "DATA3" + std::to_string(100000 + random.Range(0, 899999)) + "DATA3";
    for (int i = 0; i < matches; ++i) {
        // Lines are joined by CR LF, and the payload ends with one. Zero or negative matches leave
        // just the id and notice lines.
        payload += "\r\n";
        payload += RecordLine(random, i);
    }
    payload += "\r\nDATA4";
    payload += Gbk(kNotices[static_cast<std::size_t>(random.Range(0, std::size(kNotices) - 1))]);
    payload += "DATA4\r\n";
    return payload;
}

} // namespace kv
