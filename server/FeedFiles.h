#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Files of the feed tool and the feed server: inputs read whole and checked, outputs replaced whole,
// and the bytes both of them send (the encrypted body, gzip-coded logos).
namespace kv::server {

// The whole content of `path`, or nullopt with a reason that names the file in `error`: a folder, a
// file that cannot be opened or read, or a regular file that changed while it was read.
std::optional<std::string> ReadInputFile(const std::filesystem::path& path, std::string& error);

// Replaces `path` with `bytes` whole: written to a hidden file beside it, flushed to disk and
// renamed over it, so a reader sees the old file or the new one. False with a reason in `error`;
// nothing is left behind then.
bool ReplaceFile(const std::filesystem::path& path, std::string_view bytes, std::string& error);

// Makes the folders `path` needs to be written (its parent and theirs); false with a reason in
// `error`.
bool MakeParentFolders(const std::filesystem::path& path, std::string& error);

// Checks that `dir` is a folder whose entries can be listed; false with a reason in `error`.
bool CheckInputFolder(const std::filesystem::path& dir, std::string& error);

// The body and token served for one payload.
struct FeedBody
{
    std::string body;
    std::string token;
};

// The payload encrypted with `password`, and its token; nullopt for an empty payload.
std::optional<FeedBody> MakeFeedBody(std::string_view payload, std::string_view password);

// Reads the payload file and encrypts it; nullopt when it cannot be read or holds no payload.
std::optional<FeedBody> LoadFeedBody(const std::filesystem::path& payloadFile, std::string_view password);

// gzip framing (RFC 1952) around deflate data; empty on failure.
std::string GzipBytes(std::string_view data);

// True for a logo name that stays inside the logos folder and names a file in it: not empty, not
// ".", no "/", "\\", ".." or zero byte.
bool IsSafeLogoName(std::string_view name);

} // namespace kv::server
