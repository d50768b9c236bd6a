/*
 * Builds a deterministic demo match feed and the logo images its records name. MakeDemoPayload
 * seeds one DemoRandom and draws every value from it in a fixed order, so moving any call changes
 * every later byte of the feed. RecordLine builds a line from a 20-field head and two sub-records
 * made by MakeSide and SubRecord, all converted to GBK. MakeDemoLogos parses such a payload back
 * with ParseMatchRecord and collects the logo names. MakeDemoLogo draws each one as a 16-colour
 * palette picture with DrawLogo, then encodes it by hand as PNG (through zlib), GIF or baseline
 * JPEG, chosen by the extension.
 */
#include "feed/DemoFeed.h"

#include "feed/MatchRecord.h"
#include "text/Gbk.h"
#include "text/TextScan.h"

#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <set>
#include <system_error>
#include <vector>

namespace kv {

namespace {

// A small deterministic generator (splitmix64): the same seed gives the same feed everywhere, which
// the standard distributions do not promise.
class DemoRandom
{
public:
    explicit DemoRandom(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next()
    {
        // The state moves by a fixed step on each call and is then mixed, so the seed alone fixes
        // the whole sequence.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [low, high].
    int Range(int low, int high)
    {
        // span is the number of values in [low, high]. For example, Range(25, 65) returns 25 +
        // Next() % 41. Every caller here passes low <= high.
        const auto span = static_cast<std::uint64_t>(high - low + 1);
        return low + static_cast<int>(Next() % span);
    }

private:
    std::uint64_t m_state;
};

// Each competition has exactly eight teams, and RecordLine's team indices 0 to 7 rely on that
// count.
struct Competition
{
    const char* name;
    std::array<const char*, 8> teams;
};

// Team names and competitions in UTF-8; they become GBK on the way out.
const Competition kCompetitions[] = {
    {"英超", {"曼城", "阿森纳", "利物浦", "切尔西", "曼联", "热刺", "纽卡斯尔", "阿斯顿维拉"}},
    {"西甲", {"皇家马德里", "巴塞罗那", "马德里竞技", "皇家社会", "比利亚雷亚尔", "塞维利亚", "毕尔巴鄂竞技", "瓦伦西亚"}},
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
    // For example, 705 hundredths gives "7" + "." + "0" + "5" = "7.05"; the padding keeps 5
    // hundredths from printing as "0.5". Callers pass only non-negative values.
    std::string s = std::to_string(hundredths / 100) + ".";
    const int frac = hundredths % 100;
    if (frac < 10)
        s += '0';
    return s + std::to_string(frac);
}

// "d.d" from tenths.
std::string Decimal1(int tenths)
{
    // For example, 85 tenths gives "8.5". Only non-negative values reach it.
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string WideCount(int total, int part)
{
    // WideCount(13, 5) gives 13, a full-width opening bracket, 5 and a full-width closing bracket,
    // with the brackets already in GBK so the whole cell is GBK.
    return std::to_string(total) + Gbk("（") + std::to_string(part) + Gbk("）");
}

// Twenty marks, weighted towards the first ones, and how many of mark `counted` there were.
template <std::size_t N>
std::string ResultString(DemoRandom& random, const char* const (&marks)[N], int strength, std::size_t counted,
                         int& count)
{
    std::string utf8;
    // count is reset here, so one variable can be reused across calls.
    count = 0;
    for (int i = 0; i < 20; ++i) {
        std::size_t pick;
        // Each mark is mark 0 with a chance of `strength` percent, otherwise one of marks 1..N-1
        // chosen uniformly. With two marks the second draw is Range(0, 0), so the mark is always
        // 1.
        const int roll = random.Range(0, 99);
        if (roll < strength)
            pick = 0;
        else
            pick = 1 + static_cast<std::size_t>(random.Range(0, static_cast<int>(N) - 2));
        if (pick == counted)
            ++count;
        utf8 += marks[pick];
    }
    return Gbk(utf8);
}

std::string LogoName(std::size_t competition, std::size_t team)
{
    // The id depends only on competition and team, so a team keeps one name within a competition.
    // For example, competition 1, team 2 gives 100 + 137 + 58 = 295; 295 % 7 is 1, so the name is
    // not empty, and 295 % 3 is 1, which gives ".gif".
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
    int count = 0;
    // Each string has 20 marks, so each counted mark is worth 5 percent. The slots are filled out
    // of result order so that rates keep the order win, handicap win, over, even.
    side.results[0] = ResultString(random, kMarksWinDrawLoss, strength, 0, count);
    side.rates[0] = count * 5;
    // Even/odd is drawn at a fixed 50 and over/under at 45, whatever the team's strength. For
    // even/odd the mark counted is mark 1.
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
    // For example, played 30 at strength 50 gives 15 wins, draws drawn from 0..15 and the rest as
    // losses. played is at least 10, so the win percentage below never divides by zero.
    const int played = random.Range(10, 38);
    const int wins = played * strength / 100;
    const int draws = random.Range(0, played - wins);
    const int losses = played - wins - draws;
    const int shots = random.Range(90, 180);
    const int passes = random.Range(350, 650);
    const int headers = random.Range(12, 30);
    // Values 9, 10 and 15 are the count pairs, the ones MatchRecord joins with a slash. Value 0 is
    // the logo name, and value 21 is the two-decimal figure that goes to column 4.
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
    // Every value is followed by a comma, the last one included, which gives 22 commas per
    // sub-record.
    std::string out;
    for (const auto& v : values)
        out.append(v).append(",");
    return out;
}

std::string KickOff(int index, DemoRandom& random)
{
    // For index 39 with a draw of 2: day 12 + 0, minutes 39*15 + 30 = 615, hour (19 + 10) % 24 =
    // 5, minute 15, so the time is "05:15". The date itself does not move past midnight.
    const int day = 12 + index / 40;
    const int minutes = (index % 40) * 15 + random.Range(0, 2) * 15;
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
    // The day is capped at 28, so from index 640 on every match falls on the same day.
    return "2026-12-" + two(day > 28 ? 28 : day) + " " + two(hour) + ":" + two(minute);
}

std::string RecordLine(DemoRandom& random, int index)
{
    // The competition count converts to int for Range, so adding competitions needs no other
    // change.
    const std::size_t c = static_cast<std::size_t>(random.Range(0, std::size(kCompetitions) - 1));
    const auto& competition = kCompetitions[c];
    const std::size_t home = static_cast<std::size_t>(random.Range(0, 7));
    // The away team is drawn from seven slots and shifted past the home index, so it always
    // differs from home and each other team is equally likely.
    std::size_t away = static_cast<std::size_t>(random.Range(0, 6));
    if (away >= home)
        ++away;
    const int homeStrength = random.Range(25, 65);
    const int awayStrength = random.Range(20, 60);
    const TeamSide h = MakeSide(random, c, home, homeStrength);
    const TeamSide a = MakeSide(random, c, away, awayStrength);

    // Fields 4 to 11 pair home and away rates in the order handicap, win, over, even. Fields 12 to
    // 19 pair the four result strings.
    const std::string head[20] = {
        Gbk(competition.name),
        Gbk(competition.teams[home]),
        Gbk(competition.teams[away]),
        KickOff(index, random),
        Percent(h.rates[1]), Percent(a.rates[1]),
        Percent(h.rates[0]), Percent(a.rates[0]),
        Percent(h.rates[2]), Percent(a.rates[2]),
        Percent(h.rates[3]), Percent(a.rates[3]),
        h.results[0], a.results[0],
        h.results[1], a.results[1],
        h.results[2], a.results[2],
        h.results[3], a.results[3],
    };
    std::string line;
    for (std::size_t i = 0; i < std::size(head); ++i) {
        if (i != 0)
            line += ',';
        line += head[i];
    }
    // The layout is head, "DATA1", home values, "DATA1DATA2", away values, "DATA2". That is 19 +
    // 22 + 22 = 63 commas, and the non-empty "DATA2" tail makes the 64 pieces that IsMatchRecord
    // requires.
    line += "DATA1";
    line += SubRecord(random, h, homeStrength);
    line += "DATA1DATA2";
    line += SubRecord(random, a, awayStrength);
    line += "DATA2";
    return line;
}

// ---- logo pictures -----------------------------------------------------------------------------

constexpr int kLogoSize = 64;

struct Rgb
{
    std::uint8_t r, g, b;
};

// Palette index 0 is the transparent (white) background.
struct LogoPicture
{
    // DrawLogo sets only entries 0 to 4, and pixels use only those indices. The other entries stay
    // zeroed but are still written into the GIF colour table.
    std::array<Rgb, 16> palette{};
    std::vector<std::uint8_t> pixels; // kLogoSize * kLogoSize palette indices
};

Rgb Hue(std::uint32_t hash, int shift)
{
    static const Rgb kColours[] = {{200, 16, 46},  {0, 82, 155},   {255, 205, 0}, {0, 122, 51},
                                   {108, 29, 69},  {0, 0, 0},      {236, 110, 0}, {90, 180, 230},
                                   {128, 128, 128}, {20, 40, 90}, {150, 200, 40}, {180, 0, 120}};
    // shift chooses which hash bits pick among the 12 colours. DrawLogo uses 0 and 8, so the two
    // colours usually come from different bytes.
    return kColours[(hash >> shift) % std::size(kColours)];
}

LogoPicture DrawLogo(std::string_view name)
{
    // A 32-bit xor-then-multiply hash of the name's bytes. The whole name, extension included,
    // sets the colours and the pattern.
    std::uint32_t hash = 2166136261u;
    for (const char ch : name)
        hash = (hash ^ static_cast<std::uint8_t>(ch)) * 16777619u;

    LogoPicture pic;
    pic.palette[0] = {255, 255, 255};
    pic.palette[1] = {40, 40, 40};
    pic.palette[2] = Hue(hash, 0);
    Rgb second = Hue(hash, 8);
    // If both hues are equal, the second becomes white so the pattern stays visible.
    if (second.r == pic.palette[2].r && second.g == pic.palette[2].g && second.b == pic.palette[2].b)
        second = {255, 255, 255};
    pic.palette[3] = second;
    pic.palette[4] = {250, 250, 250};
    // Bits 16 and up choose one of the four band patterns in the switch below.
    const int pattern = static_cast<int>((hash >> 16) % 4);

    pic.pixels.assign(kLogoSize * kLogoSize, 0);
    // The centre is 31.5, so dx runs from -31.5 to 31.5 and the shield is symmetric across
    // columns.
    const double centre = (kLogoSize - 1) / 2.0;
    // This is the shield's half width per row. Rows 6 to 35 are 25 wide; below that the width
    // follows a quarter ellipse down to 0 at row 60, so for example row 40 has t = 1/6 and a half
    // width of about 24.65. Outside those rows it returns -1.
    auto halfWidth = [](double y) {
        if (y < 6 || y > 60)
            return -1.0;
        if (y < 36)
            return 25.0;
        const double t = (y - 36) / 24.0;
        return 25.0 * std::sqrt(1 - t * t);
    };
    for (int y = 0; y < kLogoSize; ++y) {
        for (int x = 0; x < kLogoSize; ++x) {
            const double dx = x - centre;
            const double outer = halfWidth(y);
            std::uint8_t index = 0;
            if (std::abs(dx) <= outer) {
                // The outline is 3 pixels thick: the inner width is the width three rows lower,
                // minus 3. Within three rows of the top or bottom the inner width is -1, so those
                // whole rows are outline.
                const double inner = halfWidth(y - 3) < 0 || halfWidth(y + 3) < 0 ? -1 : halfWidth(y + 3) - 3;
                if (std::abs(dx) > inner) {
                    index = 1;
                } else {
                    bool band = false;
                    // The patterns are, in order: a vertical stripe, a horizontal band over rows
                    // 23 to 33, a diagonal band, and the right half.
                    switch (pattern) {
                    case 0: band = std::abs(dx) < 7; break;
                    case 1: band = y > 22 && y < 34; break;
                    case 2: band = std::abs(dx + (y - 32)) < 7; break;
                    default: band = dx > 0; break;
                    }
                    index = band ? 3 : 2;
                    // A spot of radius 6 centred on row 24 is painted over the pattern in palette
                    // entry 4.
                    const double ex = dx, ey = y - 24.0;
                    if (ex * ex + ey * ey < 36)
                        index = 4;
                }
            }
            // Pixels are stored row-major, and every encoder below reads them in that order.
            pic.pixels[static_cast<std::size_t>(y * kLogoSize + x)] = index;
        }
    }
    return pic;
}

void Put16Le(std::string& out, unsigned v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put16Be(std::string& out, unsigned v)
{
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

void Put32Be(std::string& out, std::uint32_t v)
{
    Put16Be(out, v >> 16);
    Put16Be(out, v & 0xFFFF);
}

void PngChunk(std::string& out, const char* type, const std::string& data)
{
    // A PNG chunk is a big-endian length of the data only, then the 4-byte type and the data, then
    // a CRC-32 over the type and data.
    Put32Be(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    Put32Be(out, static_cast<std::uint32_t>(crc));
}

std::string EncodePng(const LogoPicture& pic)
{
    std::string raw;
    // Each of the 64 rows is one filter byte followed by 64 RGBA pixels, 16,448 bytes in all.
    // Background pixels get alpha 0.
    for (int y = 0; y < kLogoSize; ++y) {
        raw += '\0'; // filter: none
        for (int x = 0; x < kLogoSize; ++x) {
            const std::uint8_t i = pic.pixels[static_cast<std::size_t>(y * kLogoSize + x)];
            const Rgb c = pic.palette[i];
            raw += static_cast<char>(c.r);
            raw += static_cast<char>(c.g);
            raw += static_cast<char>(c.b);
            raw += static_cast<char>(i == 0 ? 0 : 255);
        }
    }
    // compressBound gives a buffer that compress2 cannot overflow. On failure the logo is empty,
    // and MakeDemoLogos skips it.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
        return {};
    packed.resize(size);

    std::string out = "\x89PNG\r\n\x1A\n";
    std::string header;
    // IHDR holds width, height, bit depth and colour type, then three zero bytes for compression,
    // filter and interlace.
    Put32Be(header, kLogoSize);
    Put32Be(header, kLogoSize);
    header += '\x08'; // bit depth
    header += '\x06'; // RGBA
    header += std::string(3, '\0');
    PngChunk(out, "IHDR", header);
    PngChunk(out, "IDAT", packed);
    PngChunk(out, "IEND", {});
    return out;
}

// LZW without compression: only literal codes, with a clear code often enough that the code width
// never grows past the first one.
std::string EncodeGif(const LogoPicture& pic)
{
    // A minimum code size of 4 gives a clear code of 16, an end code of 17 and 5-bit codes. After
    // a clear, the first literal adds no table entry and each later one adds one, so 12 literals
    // leave the next free code at 18 + 11 = 29, below the 32 that would need a sixth bit.
    constexpr int kMinCodeSize = 4;
    constexpr unsigned kClear = 1u << kMinCodeSize;
    constexpr unsigned kEnd = kClear + 1;
    constexpr int kWidth = kMinCodeSize + 1;
    constexpr int kLiteralsPerClear = 12;

    std::string codes;
    std::uint32_t bits = 0;
    int bitCount = 0;
    // Codes are packed least significant bit first, and whole bytes are flushed at once. Fewer
    // than 8 bits stay pending, so a 5-bit code shifted in still fits in 32 bits.
    auto emit = [&](unsigned code) {
        bits |= code << bitCount;
        bitCount += kWidth;
        while (bitCount >= 8) {
            codes += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            bitCount -= 8;
        }
    };
    // The counter starts full, so the first code in the stream is a clear.
    int sinceClear = kLiteralsPerClear;
    for (const std::uint8_t p : pic.pixels) {
        if (sinceClear == kLiteralsPerClear) {
            emit(kClear);
            sinceClear = 0;
        }
        emit(p);
        ++sinceClear;
    }
    emit(kEnd);
    // The final partial byte is written with its unused high bits zero.
    if (bitCount > 0)
        codes += static_cast<char>(bits & 0xFF);

    std::string out = "GIF89a";
    Put16Le(out, kLogoSize);
    Put16Le(out, kLogoSize);
    out += '\xF3'; // global colour table of 16 entries
    out += '\0';   // background colour
    out += '\0';   // aspect ratio
    for (const Rgb& c : pic.palette) {
        out += static_cast<char>(c.r);
        out += static_cast<char>(c.g);
        out += static_cast<char>(c.b);
    }
    out += std::string("\x21\xF9\x04\x01\x00\x00\x00\x00", 8); // colour 0 is transparent
    out += '\x2C';
    Put16Le(out, 0);
    Put16Le(out, 0);
    Put16Le(out, kLogoSize);
    Put16Le(out, kLogoSize);
    out += '\0';
    out += static_cast<char>(kMinCodeSize);
    // Image data goes out in sub-blocks of at most 255 bytes, each preceded by its length. The
    // zero byte after them ends the data, and 0x3B ends the file.
    for (std::size_t at = 0; at < codes.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, codes.size() - at);
        out += static_cast<char>(n);
        out.append(codes, at, n);
    }
    out += '\0';
    out += '\x3B';
    return out;
}

// Baseline JPEG, 4:4:4, one flat quantiser and home-made Huffman tables in which every DC category
// has a 4-bit code and every AC symbol an 8-bit code: bigger than the standard tables, much simpler.
class JpegWriter
{
public:
    std::string Encode(const LogoPicture& pic)
    {
        // The segments go in this order: start of image, JFIF header, one quantisation table,
        // baseline frame, Huffman tables, scan header. The entropy-coded blocks follow.
        m_out = std::string("\xFF\xD8", 2);
        Segment(0xE0, std::string("JFIF\0\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14));
        // Quantisation table 0 has all 64 entries equal to kQuant, stored as 8-bit values.
        Segment(0xDB, std::string(1, '\0') + std::string(64, static_cast<char>(kQuant)));
        std::string frame = "\x08";
        Put16Be(frame, kLogoSize);
        Put16Be(frame, kLogoSize);
        frame += '\x03';
        for (char id = 1; id <= 3; ++id)
            frame += std::string{id, '\x11', '\0'};
        Segment(0xC0, frame);
        Segment(0xC4, HuffmanTables());
        std::string scan = "\x03";
        for (char id = 1; id <= 3; ++id)
            scan += std::string{id, '\0'};
        scan += std::string("\x00\x3F\x00", 3);
        Segment(0xDA, scan);

        // With 1x1 sampling the scan is interleaved: for each 8x8 area, left to right and top to
        // bottom, one block each of Y, Cb and Cr. Each component keeps its own DC predictor,
        // starting at 0.
        std::array<int, 3> predictor{};
        for (int by = 0; by < kLogoSize; by += 8) {
            for (int bx = 0; bx < kLogoSize; bx += 8) {
                for (int component = 0; component < 3; ++component) {
                    std::array<double, 64> block{};
                    for (int y = 0; y < 8; ++y) {
                        for (int x = 0; x < 8; ++x) {
                            const Rgb c = pic.palette[pic.pixels[static_cast<std::size_t>((by + y) * kLogoSize + bx + x)]];
                            block[static_cast<std::size_t>(y * 8 + x)] = Channel(c, component) - 128.0;
                        }
                    }
                    EncodeBlock(block, predictor[static_cast<std::size_t>(component)]);
                }
            }
        }
        // The last byte is padded with one bits before the end-of-image marker.
        while (m_bitCount != 0)
            PutBits(1, 1); // pad the last byte with ones
        m_out += "\xFF\xD9";
        return m_out;
    }

private:
    static constexpr int kQuant = 4;

    // These are the JFIF RGB to YCbCr formulas, with Cb and Cr offset by 128. Encode then
    // subtracts 128 from every channel.
    static double Channel(Rgb c, int component)
    {
        if (component == 0)
            return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
        if (component == 1)
            return -0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b + 128;
        return 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b + 128;
    }

    // The list is end-of-block (0x00), a run of 16 zeros (0xF0), then every run 0 to 15 with size
    // 1 to 10: 162 symbols. A symbol's position in the list is its 8-bit code.
    static std::vector<std::uint8_t> AcSymbols()
    {
        std::vector<std::uint8_t> symbols{0x00, 0xF0};
        for (int run = 0; run < 16; ++run)
            for (int size = 1; size <= 10; ++size)
                symbols.push_back(static_cast<std::uint8_t>(run << 4 | size));
        return symbols;
    }

    // Every code has the same length, so the canonical codes are simply 0, 1, 2, and so on in
    // symbol order. A DC category is therefore its own 4-bit code, and an AC symbol's code is its
    // position in AcSymbols.
    static std::string HuffmanTables()
    {
        std::string t;
        t += '\x00'; // DC table 0: 12 codes of 4 bits
        for (int len = 1; len <= 16; ++len)
            t += static_cast<char>(len == 4 ? 12 : 0);
        for (char v = 0; v < 12; ++v)
            t += v;
        const auto ac = AcSymbols();
        t += '\x10'; // AC table 0: every symbol 8 bits
        for (int len = 1; len <= 16; ++len)
            t += static_cast<char>(len == 8 ? ac.size() : 0);
        for (const auto s : ac)
            t += static_cast<char>(s);
        return t;
    }

    void Segment(int marker, const std::string& data)
    {
        m_out += '\xFF';
        m_out += static_cast<char>(marker);
        // The length field counts its own two bytes, but not the marker.
        Put16Be(m_out, static_cast<unsigned>(data.size() + 2));
        m_out += data;
    }

    void PutBits(std::uint32_t value, int count)
    {
        // Bits are written most significant first. After every 0xFF byte a zero is stuffed in, so
        // the decoder does not read it as a marker.
        for (int i = count - 1; i >= 0; --i) {
            m_bits = static_cast<std::uint8_t>(m_bits << 1 | ((value >> i) & 1));
            if (++m_bitCount == 8) {
                m_out += static_cast<char>(m_bits);
                if (m_bits == 0xFF)
                    m_out += '\0';
                m_bits = 0;
                m_bitCount = 0;
            }
        }
    }

    // This is the bit length of the magnitude: for example, -5 gives 3 and 0 gives 0. With a
    // quantiser of 4, |coefficient| is at most 0.25·64·128/4 = 512, so AC categories stay within
    // the 10 sizes listed.
    static int Category(int v)
    {
        int magnitude = v < 0 ? -v : v;
        int bits = 0;
        while (magnitude != 0) {
            ++bits;
            magnitude >>= 1;
        }
        return bits;
    }

    void PutValue(int v, int category)
    {
        if (category == 0)
            return;
        // A negative value is written as v + 2^category - 1, its ones' complement. For example, -5
        // at category 3 becomes 2, written as 010.
        const int coded = v < 0 ? v + (1 << category) - 1 : v;
        PutBits(static_cast<std::uint32_t>(coded), category);
    }

    void PutAc(int run, int category)
    {
        const auto symbols = AcSymbols();
        // The symbol's position in AcSymbols is its code; a symbol not in the list writes nothing.
        const auto symbol = static_cast<std::uint8_t>(run << 4 | category);
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            if (symbols[i] == symbol) {
                PutBits(static_cast<std::uint32_t>(i), 8);
                return;
            }
        }
    }

    void EncodeBlock(const std::array<double, 64>& block, int& predictor)
    {
        std::array<int, 64> zigzag{};
        std::size_t k = 0;
        // The zigzag order walks the anti-diagonals s = row + column, upwards on even s and
        // downwards on odd s. This gives the positions 0, 1, 8, 16, 9, 2, and so on.
        for (int s = 0; s < 15; ++s) {
            const int low = s < 8 ? 0 : s - 7;
            const int high = s < 8 ? s : 7;
            for (int i = 0; i <= high - low; ++i) {
                const int row = s % 2 == 0 ? high - i : low + i;
                zigzag[k++] = row * 8 + (s - row);
            }
        }

        std::array<int, 64> coefficients{};
        // This is the 8x8 forward DCT-II, with 1/4 and the 1/sqrt(2) factors for u or v equal to
        // 0. Each coefficient is divided by the flat quantiser and rounded.
        for (int v = 0; v < 8; ++v) {
            for (int u = 0; u < 8; ++u) {
                double sum = 0;
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        sum += block[static_cast<std::size_t>(y * 8 + x)] *
                               std::cos((2 * x + 1) * u * std::numbers::pi / 16) *
                               std::cos((2 * y + 1) * v * std::numbers::pi / 16);
                const double cu = u == 0 ? std::numbers::sqrt2 / 2 : 1.0;
                const double cv = v == 0 ? std::numbers::sqrt2 / 2 : 1.0;
                coefficients[static_cast<std::size_t>(v * 8 + u)] =
                    static_cast<int>(std::lround(0.25 * cu * cv * sum / kQuant));
            }
        }

        const int dc = coefficients[0];
        // Only the difference from the same component's previous DC value is coded: its category
        // as a 4-bit code, then its bits.
        const int diff = dc - predictor;
        predictor = dc;
        const int dcCategory = Category(diff);
        PutBits(static_cast<std::uint32_t>(dcCategory), 4);
        PutValue(diff, dcCategory);

        // Zeros are counted into a run. Before the next non-zero coefficient, every 16 zeros are
        // sent as one 0xF0, and the coefficient goes out with the run left over.
        int run = 0;
        for (std::size_t i = 1; i < 64; ++i) {
            const int c = coefficients[static_cast<std::size_t>(zigzag[i])];
            if (c == 0) {
                ++run;
                continue;
            }
            while (run > 15) {
                PutAc(15, 0);
                run -= 16;
            }
            const int category = Category(c);
            PutAc(run, category);
            PutValue(c, category);
            run = 0;
        }
        // Trailing zeros are sent as end-of-block instead of as runs. A block whose last
        // coefficient is non-zero needs no end-of-block.
        if (run > 0)
            PutAc(0, 0);
    }

    std::string m_out;
    std::uint8_t m_bits = 0;
    int m_bitCount = 0;
};

bool EndsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

} // namespace

std::string MakeDemoPayload(int matches, unsigned seed)
{
    DemoRandom random(seed);
    // The page-view id always has six digits, from 100000 to 999999.
    std::string payload = "DATA3" + std::to_string(100000 + random.Range(0, 899999)) + "DATA3";
    for (int i = 0; i < matches; ++i) {
        // Each record starts with its own line break, so the first record follows the id line, and
        // a count of 0 or less gives no records.
        payload += "\r\n";
        payload += RecordLine(random, i);
    }
    payload += "\r\nDATA4";
    payload += Gbk(kNotices[static_cast<std::size_t>(random.Range(0, std::size(kNotices) - 1))]);
    payload += "DATA4\r\n";
    return payload;
}

std::string MakeDemoLogo(std::string_view name)
{
    if (EndsWith(name, ".png"))
        return EncodePng(DrawLogo(name));
    if (EndsWith(name, ".gif"))
        return EncodeGif(DrawLogo(name));
    if (EndsWith(name, ".jpg") || EndsWith(name, ".jpeg"))
        return JpegWriter().Encode(DrawLogo(name));
    return {};
}

int MakeDemoLogos(std::string_view payload, const std::filesystem::path& dir)
{
    std::error_code error;
    // The error_code overload reports failure here instead of throwing. An existing folder is not
    // an error.
    std::filesystem::create_directories(dir, error);
    if (error)
        return -1;
    // A set drops repeated names across records and writes them in sorted order.
    std::set<std::string> names;
    text::ForEachPiece(payload, "\r\n", [&names](std::string_view line) {
        if (auto row = ParseMatchRecord(line)) {
            // Columns 33 and 34 hold sub-record value 0 of each side, the logo name, with its tag
            // removed by the parser.
            for (const int column : {33, 34}) {
                const std::string& name = row->cells[static_cast<std::size_t>(column)];
                // Only plain file names; a record cannot send a file elsewhere.
                if (!name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos)
                    names.insert(name);
            }
        }
    });
    int written = 0;
    for (const auto& name : names) {
        const std::string bytes = MakeDemoLogo(name);
        // Names with another extension, or whose encoding failed, are skipped and not counted.
        if (bytes.empty())
            continue;
        std::ofstream file(dir / name, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A failed open or write stops at once with -1. Files already written stay on disk.
        if (!file)
            return -1;
        ++written;
    }
    return written;
}

} // namespace kv
