#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The offline halves of the feed tool: publishing the server's answers as static files, and checking
// a body the way the program does.
namespace kv::server {

// Writes MAX, LIST=<token> and Image/team/images/<name> (gzip-coded) under `outDir`: the same bytes
// FeedServer answers. Returns false with a reason in `error`.
bool PublishFeed(const std::filesystem::path& payloadFile, const std::filesystem::path& logosDir,
                 std::string_view password, const std::filesystem::path& outDir, std::string& error);

struct FeedReport
{
    bool valid = false;
    std::string reason;                         // why the feed is not valid
    std::vector<std::string> warnings;          // valid, but worth knowing
    std::vector<std::vector<std::string>> rows; // 35 GBK cells each, as the list gets them
    std::string pageViewId;                     // GBK
    std::string notice;                         // GBK
};

// Checks `body` against `token` (skipped when the token is empty), decrypts it with the program's own
// code and builds the rows the match list would show.
FeedReport InspectFeed(std::string_view body, std::string_view token, std::string_view password);

// One row as UTF-8 text: cells separated by tabs (tab, line break and backslash escaped as \t, \n, \r,
// \\), or as a JSON array of strings.
std::string RowAsText(const std::vector<std::string>& cells);
std::string RowAsJson(const std::vector<std::string>& cells);
std::string JsonString(std::string_view utf8);

} // namespace kv::server
