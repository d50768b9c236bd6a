#include "MatchTable.h"

#include "FeedFiles.h"
#include "text/Gbk.h"

#include <csv.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool IsAscii(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
}

// What a message shows of the cell: made only for a cell that is refused.
Cell ConvertCell(std::size_t field, std::string_view raw, bool utf8)
{
    Cell cell;
    const bool ascii = IsAscii(raw);
    if (utf8) {
        if (ascii) {
            cell.gbk = std::string(raw);
        } else {
            cell.gbk = text::Utf8ToGbk(raw);
            if (text::GbkToUtf8(cell.gbk) != raw) {
                cell.why = " " + Shown(raw) + ": " + FirstWithoutGbkForm(raw);
                cell.gbk.clear();
                return cell;
            }
        }
    } else {
        if (std::string problem = ascii ? std::string() : FirstInvalidGbk(raw); !problem.empty()) {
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
    }
    if (std::string problem = CheckField(field, cell.gbk, true); !problem.empty()) {
        const std::string shown = Shown(utf8 ? std::string(raw) : text::GbkToUtf8(raw));
        cell.why = " " + (cell.gbk.empty() ? std::string() : shown + ": ") + problem;
    }
    return cell;
}

// Reads a file piece by piece, so that a table of any size takes little memory.
class Pieces
{
public:
    explicit Pieces(const std::filesystem::path& file)
        : m_name(file.string())
        , m_fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (m_fd < 0)
            m_error = m_name + ": cannot read: " + std::strerror(errno);
        struct stat info = {};
        if (m_fd >= 0 && ::fstat(m_fd, &info) == 0 && S_ISDIR(info.st_mode))
            m_error = m_name + ": is a folder, not a file";
    }
    ~Pieces()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;

    // Why the file cannot be read; empty while it can.
    const std::string& Error() const { return m_error; }

    // The next piece; empty at the end of the file or on an error.
    std::string_view Next()
    {
        if (!m_error.empty())
            return {};
        for (;;) {
            const ssize_t got = ::read(m_fd, m_buffer.data(), m_buffer.size());
            if (got >= 0)
                return {m_buffer.data(), static_cast<std::size_t>(got)};
            if (errno != EINTR) {
                m_error = m_name + ": cannot read: " + std::strerror(errno);
                return {};
            }
        }
    }

private:
    std::string m_name;
    int m_fd;
    std::string m_error;
    std::vector<char> m_buffer = std::vector<char>(1 << 20);
};

// Where the records go: each one's line is appended to the payload as soon as it is read, and the
// payload's size is checked against the limit as it grows.
class RecordSink
{
public:
    RecordSink(std::string& out, std::size_t limit)
        : m_out(out)
        , m_start(out.size())
        , m_limit(limit)
    {
    }
    // False, with nothing appended, when the record would take the record lines past the limit.
    bool Add(const RecordFields& record)
    {
        const std::string line = RecordLine(record);
        if (m_out.size() - m_start + line.size() + 2 > m_limit)
            return false;
        m_out.append(line).append("\r\n");
        ++m_count;
        return true;
    }
    std::size_t Count() const { return m_count; }
    std::string LimitText() const
    {
        return "the payload passes " + std::to_string(kMaxPayloadBytes)
               + " bytes, the most the program takes, with this match; split the table";
    }

private:
    std::string& m_out;
    std::size_t m_start;
    std::size_t m_limit;
    std::size_t m_count = 0;
};

std::string MissingFields(const std::array<bool, kFieldCount>& present)
{
    std::string missing;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (!present[i])
            missing += (missing.empty() ? "" : ", ") + std::string(Fields()[i].name);
    }
    return missing;
}

// A cell as a field, with the logos folder checked when one is given.
Cell FieldCell(std::size_t field, std::string_view raw, bool utf8, const TableOptions& options)
{
    Cell cell = ConvertCell(field, raw, utf8);
    if (cell.why.empty() && Fields()[field].logo && !cell.gbk.empty() && !options.logosDir.empty()) {
        std::error_code fsError;
        if (!std::filesystem::is_regular_file(options.logosDir / cell.gbk, fsError))
            cell.why = " " + Shown(text::GbkToUtf8(cell.gbk)) + ": no such file in " + options.logosDir.string();
    }
    return cell;
}

// The CSV reader, fed line by line (so that each row knows its line) and called back by libcsv.
class CsvReader
{
public:
    CsvReader(const std::string& name, const TableOptions& options, Problems& problems, RecordSink& sink)
        : m_name(name)
        , m_options(options)
        , m_problems(problems)
        , m_sink(sink)
        , m_encodingKnown(options.encoding != TableEncoding::Auto)
        , m_utf8(options.encoding != TableEncoding::Gbk)
    {
    }

    // The table in UTF-8 whatever the options say (a byte order mark).
    void SetUtf8()
    {
        m_encodingKnown = true;
        m_utf8 = true;
    }

    // False once reading stops: a problem that ends it, or the limit.
    bool Line(std::string_view line, csv_parser& parser)
    {
        if (!CheckEncoding(line))
            return false;
        const std::size_t used = csv_parse(&parser, line.data(), line.size(), OnField, OnRow, this);
        if (!m_stop && used != line.size()) {
            m_problems.Add(Where(m_line) + "not CSV: a quote inside an unquoted cell, or text after a closing quote");
            m_stop = true;
        }
        ++m_line;
        return !m_stop;
    }

    bool Finish(csv_parser& parser)
    {
        if (m_stop)
            return false;
        if (csv_fini(&parser, OnField, OnRow, this) != 0) {
            m_problems.Add(Where(m_line - 1) + "not CSV: a quoted cell is not closed");
            return false;
        }
        if (m_stop)
            return false;
        if (m_header) {
            m_problems.Add(m_name + ": empty: the first line names the columns (kickvane-feed fields lists them)");
            return false;
        }
        return true;
    }

private:
    std::string Where(std::size_t line) const { return m_name + ":" + std::to_string(line) + ": "; }

    // A table is in one encoding: the first line that is not, of a table read as UTF-8, is named
    // (rather than every cell after it). Without --encoding the first line beyond ASCII decides.
    bool CheckEncoding(std::string_view line)
    {
        if (IsAscii(line))
            return true;
        if (!m_encodingKnown) {
            m_encodingKnown = true;
            m_utf8 = IsUtf8(line);
            m_decidedOn = m_line;
            return true;
        }
        if (!m_utf8 || IsUtf8(line))
            return true;
        const std::string why = FirstInvalidUtf8(line);
        const std::string before = m_decidedOn ? "line " + std::to_string(m_decidedOn) + " is" : "--encoding says";
        m_problems.Add(Where(m_line) + "not UTF-8 (" + why + "), while " + before
                       + " UTF-8: the table mixes encodings, or this line was cut; save the table in one encoding");
        m_stop = true;
        return false;
    }

    static void OnField(void* data, std::size_t size, void* self)
    {
        auto& csv = *static_cast<CsvReader*>(self);
        if (csv.m_stop)
            return;
        if (csv.m_row.empty())
            csv.m_rowLine = csv.m_line;
        csv.m_row.emplace_back(data ? static_cast<const char*>(data) : "", data ? size : 0);
    }

    static void OnRow(int, void* self)
    {
        auto& csv = *static_cast<CsvReader*>(self);
        if (!csv.m_stop) {
            if (csv.m_header)
                csv.Header();
            else
                csv.Record();
        }
        csv.m_row.clear();
    }

    // The header: every field once, nothing else.
    void Header()
    {
        m_header = false;
        std::array<bool, kFieldCount> present{};
        for (const std::string& title : m_row) {
            const auto field = FieldIndex(title);
            if (!field)
                m_problems.Add(Where(m_rowLine) + "unknown column " + Shown(title)
                               + " (kickvane-feed fields lists the columns)");
            else if (present[*field])
                m_problems.Add(Where(m_rowLine) + "column " + title + " appears twice");
            else
                present[*field] = true;
            m_columns.push_back(field.value_or(kFieldCount));
        }
        if (const std::string missing = MissingFields(present); !missing.empty())
            m_problems.Add(Where(m_rowLine) + "missing columns: " + missing);
        m_stop = m_problems.Any();
    }

    void Record()
    {
        if (std::all_of(m_row.begin(), m_row.end(), [](const std::string& cell) { return cell.empty(); }))
            return; // a spreadsheet's empty row
        if (m_row.size() != m_columns.size()) {
            m_problems.Add(Where(m_rowLine) + std::to_string(m_row.size()) + " cells, but the header names "
                           + std::to_string(m_columns.size()) + " columns");
            return;
        }
        RecordFields record;
        bool valid = true;
        for (std::size_t c = 0; c < m_row.size(); ++c) {
            const std::size_t field = m_columns[c];
            Cell cell = FieldCell(field, m_row[c], m_utf8, m_options);
            if (!cell.why.empty()) {
                m_problems.Add(Where(m_rowLine) + Fields()[field].name + cell.why);
                valid = false;
            }
            record[field] = std::move(cell.gbk);
        }
        // Once a row is refused nothing is written: the lines after it are only checked.
        if (valid && !m_problems.Any() && !m_sink.Add(record)) {
            m_problems.Add(Where(m_rowLine) + m_sink.LimitText());
            m_stop = true;
        }
    }

    const std::string& m_name;
    const TableOptions& m_options;
    Problems& m_problems;
    RecordSink& m_sink;
    bool m_encodingKnown;
    bool m_utf8;
    std::size_t m_decidedOn = 0; // the line whose bytes told the encoding
    std::size_t m_line = 1;      // the line being fed
    std::size_t m_rowLine = 1;   // the line the current row's first cell ends on
    std::vector<std::string> m_row;
    bool m_header = true;
    std::vector<std::size_t> m_columns;
    bool m_stop = false;
};

bool ReadCsv(const std::string& name, Pieces& pieces, std::string_view first, bool bom, const TableOptions& options,
             Problems& problems, RecordSink& sink)
{
    csv_parser parser{};
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) {
        problems.Add(name + ": out of memory");
        return false;
    }
    const std::unique_ptr<csv_parser, void (*)(csv_parser*)> owner(&parser, csv_free);
    CsvReader reader(name, options, problems, sink);
    if (bom)
        reader.SetUtf8();
    // Whole lines are fed; a line cut by the end of a piece waits for the rest.
    std::string pending;
    for (std::string_view piece = first; !piece.empty(); piece = pieces.Next()) {
        pending.append(piece);
        std::size_t start = 0;
        for (std::size_t newline; (newline = pending.find('\n', start)) != std::string::npos; start = newline + 1) {
            if (!reader.Line(std::string_view(pending).substr(start, newline + 1 - start), parser))
                return false;
        }
        pending.erase(0, start);
        if (pending.size() > kMaxPayloadBytes) {
            problems.Add(name + ": a line longer than " + std::to_string(kMaxPayloadBytes)
                         + " bytes, the most the payload may take");
            return false;
        }
    }
    if (!pieces.Error().empty()) {
        problems.Add(pieces.Error());
        return false;
    }
    if (!pending.empty() && !reader.Line(pending, parser))
        return false;
    return reader.Finish(parser);
}

// The JSON parser's input: the file's pieces one character at a time, the last characters kept so
// that a number's own text can be taken (the parser gives only its value for integers).
class JsonInput
{
public:
    explicit JsonInput(Pieces& pieces, std::string_view first)
        : m_pieces(pieces)
        , m_piece(first)
    {
    }
    bool AtEnd()
    {
        if (m_at == m_piece.size()) {
            m_piece = m_pieces.Next();
            m_at = 0;
        }
        return m_piece.empty();
    }
    char Current() const { return m_piece[m_at]; }
    void Advance()
    {
        m_recent[m_taken++ % m_recent.size()] = m_piece[m_at];
        if (m_piece[m_at++] == '\n')
            ++m_line;
    }
    std::size_t Line() const { return m_line; }

    // The text of the number the parser has just read: it took one character after it.
    std::string LastNumber() const
    {
        const auto numeric = [](char c) {
            return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
        };
        const std::size_t kept = std::min(m_taken, m_recent.size());
        std::size_t end = m_taken;
        while (end > m_taken - kept && !numeric(At(end - 1)))
            --end;
        std::size_t start = end;
        while (start > m_taken - kept && numeric(At(start - 1)))
            --start;
        std::string number;
        for (std::size_t i = start; i < end; ++i)
            number += At(i);
        return number;
    }

private:
    char At(std::size_t offset) const { return m_recent[offset % m_recent.size()]; }

    Pieces& m_pieces;
    std::string_view m_piece;
    std::size_t m_at = 0;
    std::size_t m_taken = 0;
    std::size_t m_line = 1;
    std::array<char, 4096> m_recent{};
};

class JsonIterator
{
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    JsonIterator() = default;
    explicit JsonIterator(JsonInput* input)
        : m_input(input)
    {
    }
    char operator*() const { return m_input->Current(); }
    JsonIterator& operator++()
    {
        m_input->Advance();
        return *this;
    }
    JsonIterator operator++(int)
    {
        JsonIterator before = *this;
        m_input->Advance();
        return before;
    }
    // Only ever compared with the end: equal once the input is used up.
    bool operator==(const JsonIterator& other) const
    {
        const JsonInput* input = m_input ? m_input : other.m_input;
        return input == nullptr || (m_input != other.m_input && const_cast<JsonInput*>(input)->AtEnd());
    }
    bool operator!=(const JsonIterator& other) const { return !(*this == other); }

private:
    JsonInput* m_input = nullptr;
};

// The JSON reader: an array of objects of fields, taken as the parser reads them (nlohmann-json's
// SAX interface), so that no document is built, every number keeps the text it was written with,
// and a key given twice is seen.
class JsonReader
{
public:
    using json = nlohmann::json;

    JsonReader(const std::string& name, JsonInput& input, const TableOptions& options, Problems& problems,
               RecordSink& sink)
        : m_name(name)
        , m_input(input)
        , m_options(options)
        , m_problems(problems)
        , m_sink(sink)
    {
    }

    bool null() { return Value(std::string()); }
    bool boolean(bool) { return NotTextOrNumber(); }
    bool number_integer(json::number_integer_t) { return Value(m_input.LastNumber()); }
    bool number_unsigned(json::number_unsigned_t) { return Value(m_input.LastNumber()); }
    bool number_float(json::number_float_t, const json::string_t& text) { return Value(text); }
    bool string(json::string_t& text) { return Value(text); }
    bool binary(json::binary_t&) { return NotTextOrNumber(); }

    bool start_object(std::size_t)
    {
        if (m_depth == 0) {
            m_problems.Add(m_name + ": the JSON is not an array of matches");
            return false;
        }
        if (m_depth == 1) {
            ++m_match;
            m_record = RecordFields{};
            m_present = {};
            m_valid = true;
        } else if (m_depth == 2) {
            NotTextOrNumber();
        }
        ++m_depth;
        return true;
    }
    bool end_object()
    {
        --m_depth;
        if (m_depth != 1)
            return true;
        if (const std::string missing = MissingFields(m_present); !missing.empty()) {
            m_problems.Add(Where() + "missing fields: " + missing);
            m_valid = false;
        }
        if (m_valid && !m_problems.Any() && !m_sink.Add(m_record)) {
            m_problems.Add(Where() + m_sink.LimitText());
            return false;
        }
        return true;
    }
    bool start_array(std::size_t)
    {
        if (m_depth == 1)
            NotAMatch();
        else if (m_depth == 2)
            NotTextOrNumber();
        ++m_depth;
        return true;
    }
    bool end_array()
    {
        --m_depth;
        return true;
    }
    bool key(json::string_t& name)
    {
        if (m_depth != 2)
            return true;
        m_key = name;
        m_field = FieldIndex(name);
        if (!m_field) {
            m_problems.Add(Where() + "unknown field " + Shown(name) + " (kickvane-feed fields lists the fields)");
            m_valid = false;
        } else if (m_present[*m_field]) {
            m_problems.Add(Where() + "field " + name + " appears twice");
            m_valid = false;
            m_field.reset();
        } else {
            m_present[*m_field] = true;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& error)
    {
        // A number beyond what a double holds; "[json.exception.parse_error.101] parse error at ..."
        // otherwise, told without its tag.
        if (error.id == 406 && m_depth == 2) {
            m_problems.Add(Where() + m_key + " " + Shown(token) + ": the number is out of range");
            return false;
        }
        std::string what = error.what();
        if (const std::size_t tag = what.find("] "); tag != std::string::npos)
            what.erase(0, tag + 2);
        m_problems.Add(m_name + ": not JSON: " + what);
        return false;
    }

    std::size_t Matches() const { return m_match; }

private:
    std::string Where() const
    {
        return m_name + ": match " + std::to_string(m_match) + " (line " + std::to_string(m_input.Line()) + "): ";
    }

    void NotAMatch()
    {
        m_field.reset(); // what it holds is no match's field
        ++m_match;
        m_problems.Add(Where() + "not an object of fields");
    }

    bool NotTextOrNumber()
    {
        if (m_depth == 1) {
            NotAMatch();
        } else if (m_depth == 2 && m_field) {
            m_problems.Add(Where() + m_key + " is not a text or a number");
            m_valid = false;
        } else if (m_depth == 0) {
            m_problems.Add(m_name + ": the JSON is not an array of matches");
            return false;
        }
        return true;
    }

    bool Value(const std::string& text)
    {
        if (m_depth == 0) {
            m_problems.Add(m_name + ": the JSON is not an array of matches");
            return false;
        }
        if (m_depth == 1)
            NotAMatch();
        if (m_depth != 2 || !m_field)
            return true; // a value already refused
        Cell cell = FieldCell(*m_field, text, true, m_options);
        if (!cell.why.empty()) {
            m_problems.Add(Where() + m_key + cell.why);
            m_valid = false;
        }
        m_record[*m_field] = std::move(cell.gbk);
        return true;
    }

    const std::string& m_name;
    JsonInput& m_input;
    const TableOptions& m_options;
    Problems& m_problems;
    RecordSink& m_sink;
    int m_depth = 0; // 1: in the array, 2: in a match, more: in a value that is refused
    std::size_t m_match = 0;
    RecordFields m_record;
    std::array<bool, kFieldCount> m_present{};
    bool m_valid = true;
    std::string m_key;
    std::optional<std::size_t> m_field;
};

bool ReadJson(const std::string& name, Pieces& pieces, std::string_view first, const TableOptions& options,
              Problems& problems, RecordSink& sink)
{
    JsonInput input(pieces, first);
    JsonReader reader(name, input, options, problems, sink);
    const bool parsed = nlohmann::json::sax_parse(JsonIterator(&input), JsonIterator(), &reader);
    if (!pieces.Error().empty()) {
        problems.Add(pieces.Error());
        return false;
    }
    return parsed && !problems.Any();
}

} // namespace

std::optional<std::size_t> ReadMatchTable(const std::filesystem::path& file, const TableOptions& options,
                                          std::string& payload, std::vector<std::string>& problems)
{
    Problems found(problems, std::max<std::size_t>(options.maxProblems, 1));
    const auto finish = [&](bool read, const RecordSink& sink) -> std::optional<std::size_t> {
        found.Finish();
        if (!read || found.Any())
            return std::nullopt;
        return sink.Count();
    };
    RecordSink sink(payload, options.maxRecordBytes);
    const std::string name = file.string();
    Pieces pieces(file);
    std::string_view first = pieces.Next();
    if (!pieces.Error().empty()) {
        found.Add(pieces.Error());
        return finish(false, sink);
    }
    bool bom = false;
    if (first.starts_with(kUtf8Bom)) {
        first.remove_prefix(kUtf8Bom.size());
        bom = true;
    } else if (first.starts_with("\xFF\xFE") || first.starts_with("\xFE\xFF")) {
        found.Add(name + ": is UTF-16; save it as UTF-8 (\"CSV UTF-8\") or as GBK");
        return finish(false, sink);
    }
    const bool json =
        options.format == TableFormat::Json || (options.format == TableFormat::Auto && file.extension() == ".json");
    if (json && options.encoding == TableEncoding::Gbk && !bom) {
        found.Add(name + ": JSON must be UTF-8");
        return finish(false, sink);
    }
    const bool read = json ? ReadJson(name, pieces, first, options, found, sink)
                           : ReadCsv(name, pieces, first, bom, options, found, sink);
    if (read && !found.Any() && sink.Count() == 0)
        found.Add(name + ": holds no matches (a header row alone is not a feed)");
    return finish(read, sink);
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
