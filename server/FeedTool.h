#pragma once

#include "FeedFormat.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The offline halves of the feed tool: publishing the server's answers as static files, and checking
// a body the way the program does.
namespace kv::server {

// Why a command failed, and its exit code: 1 for input that was read but is not valid, 2 for a file
// or folder that cannot be read or written.
struct ToolError
{
    int exitCode = 2;
    std::string message;
};

struct Published
{
    std::string token;
    std::size_t logos = 0;             // logo files written or already in place
    std::vector<std::string> warnings; // logos the payload names that the logos folder lacks
};

// Writes Image/team/images/<name> (gzip-coded), LIST=<token> and MAX under `outDir`: the same bytes
// FeedServer answers. Every input is read and checked first; the files are then written into a
// hidden staging folder inside `outDir` and renamed into place, logos first, the body next, the
// token last, so that a web server serving the folder meanwhile serves the old feed or the new one
// whole, also when publishing stops half-way. Staging folders an interrupted run left are removed by
// the next one; two runs at a time wait for each other.
std::optional<ToolError> PublishFeed(const std::filesystem::path& payloadFile, const std::filesystem::path& logosDir,
                                     std::string_view password, const std::filesystem::path& outDir,
                                     Published& published);

struct FeedReport
{
    bool valid = false;
    std::string reason;                         // why the feed is not valid
    std::vector<std::string> warnings;          // valid, but worth knowing
    std::vector<std::vector<std::string>> rows; // 35 GBK cells each, as the list gets them
    std::vector<RecordFields> records;          // the fields of each row whose line RecordLine wrote
    std::vector<std::string> unsplit;           // the rows whose fields cannot be told apart
    std::string pageViewId;                     // GBK
    std::string notice;                         // GBK
};

// Checks `body` against `token` (skipped when the token is empty), decrypts it with the program's own
// code and builds the rows the match list would show.
FeedReport InspectFeed(std::string_view body, std::string_view token, std::string_view password);

// The same for a plain payload, which must pass CheckPayload.
FeedReport InspectPayload(std::string_view payload);

// One row as UTF-8 text: cells separated by tabs (tab, line break and backslash escaped as \t, \n, \r,
// \\), or as a JSON array of strings.
std::string RowAsText(const std::vector<std::string>& cells);
std::string RowAsJson(const std::vector<std::string>& cells);
std::string JsonString(std::string_view utf8);

} // namespace kv::server
