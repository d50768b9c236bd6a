#include "MatchTable.h"

#include "FeedFiles.h"
#include "text/Gbk.h"

#include <csv.h>
#include <nlohmann/json.hpp>

#include <array>
#include <memory>

namespace kv::server {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Collects problems up to the limit; false once it is reached.
class Problems
{
public:
    Problems(std::vector<std::string>& out, std::size_t limit)
        : m_out(out)
        , m_limit(limit)
    {
    }
    // Counts every problem, keeps the first ones.
    bool Add(std::string problem)
    {
        ++m_count;
        if (m_out.size() < m_limit)
            m_out.push_back(std::move(problem));
        return true;
    }
    bool Any() const { return m_count != 0; }
    void Finish()
    {
        if (m_count > m_out.size())
            m_out.push_back("and " + std::to_string(m_count - m_out.size()) + " more problems");
    }

private:
    std::vector<std::string>& m_out;
    std::size_t m_limit;
    std::size_t m_count = 0;
};

// A value shown in a message: UTF-8, at most 40 characters.
std::string Shown(std::string_view utf8)
{
    std::string out;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xC0) != 0x80 && ++characters > 40)
            return "\"" + out + "…\"";
        out += (c < 0x20) ? ' ' : static_cast<char>(c);
    }
    return "\"" + out + "\"";
}

// Four bytes of a GB18030 character outside GBK: lead, digit, lead, digit.
bool IsGb18030Four(std::string_view s, std::size_t pos)
{
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    return pos + 3 < s.size() && at(0) >= 0x81 && at(0) <= 0xFE && at(1) >= 0x30 && at(1) <= 0x39 && at(2) >= 0x81
           && at(2) <= 0xFE && at(3) >= 0x30 && at(3) <= 0x39;
}

// One cell of the table as a field: converted to GBK and checked. `why` follows the field's name in a
// message; empty when the cell is fine.
struct Cell
{
    std::string gbk;
    std::string why;
};

Cell ConvertCell(std::size_t field, std::string_view raw, bool utf8)
{
    Cell cell;
    std::string shown;
    if (utf8) {
        if (std::string problem = FirstWithoutGbkForm(raw); !problem.empty()) {
            cell.why = " " + Shown(raw) + ": " + problem;
            return cell;
        }
        cell.gbk = text::Utf8ToGbk(raw);
        shown = Shown(raw);
    } else {
        if (std::string problem = FirstInvalidGbk(raw); !problem.empty()) {
            for (std::size_t pos = 0; pos < raw.size(); ++pos) {
                if (IsGb18030Four(raw, pos)) {
                    problem = "holds a GB18030 character outside GBK (bytes at byte " + std::to_string(pos + 1) + ")";
                    break;
                }
            }
            cell.why = ": " + problem;
            return cell;
        }
        cell.gbk = std::string(raw);
        shown = Shown(text::GbkToUtf8(raw));
    }
    if (std::string problem = CheckField(field, cell.gbk); !problem.empty())
        cell.why = " " + (cell.gbk.empty() ? std::string() : shown + ": ") + problem;
    return cell;
}

// The CSV reader's state, fed by libcsv's callbacks.
struct CsvState
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::size_t> lines; // the line each row ends its first cell on
    std::vector<std::string> row;
    std::size_t line = 1;
};

void OnCsvField(void* data, std::size_t size, void* state)
{
    auto& csv = *static_cast<CsvState*>(state);
    if (csv.row.empty())
        csv.lines.push_back(csv.line);
    csv.row.emplace_back(data ? static_cast<const char*>(data) : "", data ? size : 0);
}

void OnCsvRow(int, void* state)
{
    auto& csv = *static_cast<CsvState*>(state);
    csv.rows.push_back(std::move(csv.row));
    csv.row.clear();
}

std::optional<std::vector<RecordFields>> ReadCsv(const std::string& name, std::string_view bytes, bool utf8,
                                                 const TableOptions& options, Problems& problems)
{
    csv_parser parser{};
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) {
        problems.Add(name + ": out of memory");
        return std::nullopt;
    }
    const std::unique_ptr<csv_parser, void (*)(csv_parser*)> owner(&parser, csv_free);
    CsvState csv;
    // Line by line, so that each row knows its line.
    for (std::size_t start = 0; start < bytes.size(); ++csv.line) {
        const std::size_t newline = bytes.find('\n', start);
        const std::size_t end = newline == std::string_view::npos ? bytes.size() : newline + 1;
        const std::size_t used = csv_parse(&parser, bytes.data() + start, end - start, OnCsvField, OnCsvRow, &csv);
        if (used != end - start) {
            problems.Add(name + ":" + std::to_string(csv.line)
                         + ": not CSV: a quote inside an unquoted cell, or text after a closing quote");
            return std::nullopt;
        }
        start = end;
    }
    if (csv_fini(&parser, OnCsvField, OnCsvRow, &csv) != 0) {
        problems.Add(name + ":" + std::to_string(csv.line - 1) + ": not CSV: a quoted cell is not closed");
        return std::nullopt;
    }
    if (csv.rows.empty()) {
        problems.Add(name + ": empty: the first line names the columns (kickvane-feed build --help lists them)");
        return std::nullopt;
    }

    // The header: every field once, nothing else.
    const auto where = [&](std::size_t row) { return name + ":" + std::to_string(csv.lines[row]) + ": "; };
    std::vector<std::size_t> columns;
    std::array<bool, kFieldCount> present{};
    for (const std::string& title : csv.rows[0]) {
        const auto field = FieldIndex(title);
        if (!field)
            problems.Add(where(0) + "unknown column " + Shown(title)
                         + " (kickvane-feed build --help lists the columns)");
        else if (present[*field])
            problems.Add(where(0) + "column " + title + " appears twice");
        else
            present[*field] = true;
        columns.push_back(field.value_or(kFieldCount));
    }
    std::string missing;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (!present[i])
            missing += (missing.empty() ? "" : ", ") + std::string(Fields()[i].name);
    }
    if (!missing.empty())
        problems.Add(where(0) + "missing columns: " + missing);
    if (problems.Any())
        return std::nullopt;

    std::vector<RecordFields> records;
    for (std::size_t r = 1; r < csv.rows.size(); ++r) {
        const auto& cells = csv.rows[r];
        bool blank = true;
        for (const std::string& cell : cells)
            blank = blank && cell.empty();
        if (blank)
            continue; // a spreadsheet's empty row
        if (cells.size() != columns.size()) {
            if (!problems.Add(where(r) + std::to_string(cells.size()) + " cells, but the header names "
                              + std::to_string(columns.size()) + " columns"))
                return std::nullopt;
            continue;
        }
        RecordFields record;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const std::size_t field = columns[c];
            Cell cell = ConvertCell(field, cells[c], utf8);
            if (cell.why.empty() && Fields()[field].logo && !cell.gbk.empty() && !options.logosDir.empty()) {
                std::error_code fsError;
                if (!std::filesystem::is_regular_file(options.logosDir / cell.gbk, fsError))
                    cell.why =
                        " " + Shown(text::GbkToUtf8(cell.gbk)) + ": no such file in " + options.logosDir.string();
            }
            if (!cell.why.empty() && !problems.Add(where(r) + Fields()[field].name + cell.why))
                return std::nullopt;
            record[field] = std::move(cell.gbk);
        }
        records.push_back(std::move(record));
    }
    if (problems.Any())
        return std::nullopt;
    return records;
}

std::optional<std::vector<RecordFields>> ReadJson(const std::string& name, std::string_view bytes,
                                                  const TableOptions& options, Problems& problems)
{
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::parse_error& error) {
        // "[json.exception.parse_error.101] parse error at line 3, column 5: ..." without its tag.
        std::string what = error.what();
        if (const std::size_t tag = what.find("] "); tag != std::string::npos)
            what.erase(0, tag + 2);
        problems.Add(name + ": not JSON: " + what);
        return std::nullopt;
    }
    if (!document.is_array()) {
        problems.Add(name + ": the JSON is not an array of matches");
        return std::nullopt;
    }
    std::vector<RecordFields> records;
    std::size_t number = 0;
    for (const auto& match : document) {
        const std::string where = name + ": match " + std::to_string(++number) + ": ";
        if (!match.is_object()) {
            if (!problems.Add(where + "not an object of fields"))
                return std::nullopt;
            continue;
        }
        RecordFields record;
        std::array<bool, kFieldCount> present{};
        for (const auto& [key, value] : match.items()) {
            const auto field = FieldIndex(key);
            if (!field) {
                if (!problems.Add(where + "unknown field " + Shown(key)
                                  + " (kickvane-feed build --help lists the fields)"))
                    return std::nullopt;
                continue;
            }
            present[*field] = true;
            std::string text;
            if (value.is_string())
                text = value.get<std::string>();
            else if (value.is_number())
                text = value.dump();
            else if (!value.is_null()) {
                if (!problems.Add(where + key + " is not a text or a number"))
                    return std::nullopt;
                continue;
            }
            Cell cell = ConvertCell(*field, text, true);
            if (cell.why.empty() && Fields()[*field].logo && !cell.gbk.empty() && !options.logosDir.empty()) {
                std::error_code fsError;
                if (!std::filesystem::is_regular_file(options.logosDir / cell.gbk, fsError))
                    cell.why = " " + Shown(text) + ": no such file in " + options.logosDir.string();
            }
            if (!cell.why.empty() && !problems.Add(where + key + cell.why))
                return std::nullopt;
            record[*field] = std::move(cell.gbk);
        }
        std::string missing;
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            if (!present[i])
                missing += (missing.empty() ? "" : ", ") + std::string(Fields()[i].name);
        }
        if (!missing.empty() && !problems.Add(where + "missing fields: " + missing))
            return std::nullopt;
        records.push_back(std::move(record));
    }
    if (problems.Any())
        return std::nullopt;
    return records;
}

} // namespace

std::optional<std::vector<RecordFields>> ReadMatchTable(const std::filesystem::path& file, const TableOptions& options,
                                                        std::vector<std::string>& problems)
{
    Problems found(problems, std::max<std::size_t>(options.maxProblems, 1));
    const auto finish = [&](std::optional<std::vector<RecordFields>> records) {
        found.Finish();
        return records;
    };
    std::string error;
    const auto bytes = ReadInputFile(file, error);
    if (!bytes) {
        found.Add(error);
        return finish(std::nullopt);
    }
    const std::string name = file.string();
    std::string_view content = *bytes;
    bool utf8 = options.encoding != TableEncoding::Gbk;
    if (content.starts_with(kUtf8Bom)) {
        content.remove_prefix(kUtf8Bom.size());
        utf8 = true;
    } else if (content.starts_with("\xFF\xFE") || content.starts_with("\xFE\xFF")) {
        found.Add(name + ": is UTF-16; save it as UTF-8 (\"CSV UTF-8\") or as GBK");
        return finish(std::nullopt);
    } else if (options.encoding == TableEncoding::Auto) {
        utf8 = IsUtf8(content);
    }
    const bool json =
        options.format == TableFormat::Json || (options.format == TableFormat::Auto && file.extension() == ".json");
    if (json && !utf8) {
        found.Add(name + ": JSON must be UTF-8");
        return finish(std::nullopt);
    }
    auto records = json ? ReadJson(name, content, options, found) : ReadCsv(name, content, utf8, options, found);
    if (records && records->empty()) {
        found.Add(name + ": holds no matches");
        records.reset();
    }
    return finish(std::move(records));
}

std::string TableAsCsv(const std::vector<RecordFields>& records)
{
    std::string out;
    const auto append = [&out](std::string_view cell, bool first) {
        if (!first)
            out += ',';
        std::string quoted(csv_write(nullptr, 0, cell.data(), cell.size()), '\0');
        csv_write(quoted.data(), quoted.size(), cell.data(), cell.size());
        out += quoted;
    };
    for (std::size_t i = 0; i < kFieldCount; ++i)
        append(Fields()[i].name, i == 0);
    out += "\r\n";
    for (const RecordFields& record : records) {
        for (std::size_t i = 0; i < kFieldCount; ++i)
            append(text::GbkToUtf8(record[i]), i == 0);
        out += "\r\n";
    }
    return out;
}

std::string TableAsJson(const std::vector<RecordFields>& records)
{
    std::string out = "[";
    for (std::size_t r = 0; r < records.size(); ++r) {
        nlohmann::ordered_json match = nlohmann::ordered_json::object();
        for (std::size_t i = 0; i < kFieldCount; ++i)
            match[Fields()[i].name] = text::GbkToUtf8(records[r][i]);
        out += (r == 0 ? "\n" : ",\n") + match.dump();
    }
    return out + "\n]\n";
}

} // namespace kv::server
