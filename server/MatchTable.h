#pragma once

#include "FeedFormat.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The operator's match table: a CSV file with a header row naming the fields (UTF-8 with or without a
// byte order mark, or GBK as spreadsheet programs in China save it), or a JSON array of objects with
// the same names. Read with libcsv and nlohmann-json, checked cell by cell, and written back the same
// way for `inspect --fields`.
namespace kv::server {

enum class TableEncoding {
    Auto, // a byte order mark, else UTF-8 when the whole file is well-formed UTF-8, else GBK
    Utf8,
    Gbk,
};

enum class TableFormat {
    Auto, // JSON for a name ending in ".json", CSV otherwise
    Csv,
    Json,
};

struct TableOptions
{
    TableEncoding encoding = TableEncoding::Auto;
    TableFormat format = TableFormat::Auto;
    std::filesystem::path logosDir; // when set, every logo named must be a file in it
    std::size_t maxProblems = 20;   // problems reported before giving up
};

// The records of the table (fields in GBK), or nullopt with the problems in `problems`, each naming
// the file, the line (for JSON: the match) and the field: "matches.csv:7: home_team "...": holds a
// comma, which would split the record".
std::optional<std::vector<RecordFields>> ReadMatchTable(const std::filesystem::path& file, const TableOptions& options,
                                                        std::vector<std::string>& problems);

// The records as a table `ReadMatchTable` reads back to the same fields: UTF-8 CSV with a header row,
// every cell quoted, or a JSON array of objects, one line per match.
std::string TableAsCsv(const std::vector<RecordFields>& records);
std::string TableAsJson(const std::vector<RecordFields>& records);

} // namespace kv::server
