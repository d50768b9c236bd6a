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
// the same names. Read piece by piece with libcsv and nlohmann-json's SAX parser, checked cell by
// cell, and written back the same way for `inspect --fields`.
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
    // The record lines may take this many bytes at most: what the payload limit leaves beside the
    // two sections.
    std::size_t maxRecordBytes = kMaxPayloadBytes;
};

// Reads the table as a stream and appends one payload record line ("\r\n" ending it) to `payload`
// per match, as soon as the match is read: the number of matches, or nullopt with the problems in
// `problems`, each naming the file, the line (for JSON: the match and its line) and the field:
// "matches.csv:7: home_team "...": holds a comma, which would split the record". Reading stops at
// the first match that would take the record lines past maxRecordBytes, and at the first line of a
// UTF-8 table that is not UTF-8.
std::optional<std::size_t> ReadMatchTable(const std::filesystem::path& file, const TableOptions& options,
                                          std::string& payload, std::vector<std::string>& problems);

// The records as a table `ReadMatchTable` reads back to the same fields: UTF-8 CSV with a header row,
// every cell quoted, or a JSON array of objects, one line per match.
std::string TableAsCsv(const std::vector<RecordFields>& records);
std::string TableAsJson(const std::vector<RecordFields>& records);

} // namespace kv::server
