/*
 * Publishes a payload file as static feed files in an output folder, and inspects an encrypted
 * body or a plain payload. PublishFeed reads and checks everything first: the payload, its feed
 * body and token, and every logo gzip-coded. Then, holding an flock on the output folder, it
 * writes new files into a fresh staging folder and renames them into place, with the token file
 * MAX last. InspectFeed checks a body against its token, its length and its decryption, and hands
 * the text to Collect, which fills a FeedReport. RowAsText and RowAsJson render a row's GBK cells
 * as UTF-8.
 */
#include "FeedTool.h"

#include "FeedFiles.h"
#include "RowCollector.h"
#include "feed/MatchRecord.h"
#include "feed/PayloadCipher.h"
#include "text/Gbk.h"
#include "text/TextScan.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kv::server {

namespace {

// Every entry of outDir whose name starts with this is removed at the start of each publish, so no
// published name (MAX, LIST=..., Image) may start with it.
constexpr std::string_view kStagingPrefix = ".publish-";

std::string Reason(int error)
{
    return std::strerror(error);
}

// Writes a whole file and flushes it to disk. A failure is told as one of `shown`, the file the
// operator knows (the staging file is the tool's own business).
bool WriteDurably(const std::filesystem::path& path, std::string_view bytes, const std::filesystem::path& shown,
                  std::string& error)
{
    // O_TRUNC makes a staging file that already exists get replaced whole; 0666 is further
    // narrowed by the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0;
    // Short writes resume where they stopped and EINTR retries; a zero return ends the loop as a
    // failure, so it cannot spin.
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        ok = wrote > 0;
        if (ok)
            done += static_cast<std::size_t>(wrote);
    }
    ok = ok && ::fdatasync(fd) == 0;
    // errno is taken before close, and the failing call short-circuits those after it, so the
    // reason given comes from open, write or fdatasync, whichever failed first.
    const int why = errno;
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    if (!ok)
        error = shown.string() + ": cannot write: " + Reason(why);
    return ok;
}

// fsync on the folder itself makes the entries created or renamed in it reach the disk; an open or
// fsync failure here is ignored.
void SyncFolder(const std::filesystem::path& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A missing or unreadable file counts as different, so it gets written.
bool SameContent(const std::filesystem::path& path, std::string_view bytes)
{
    std::string error;
    const auto existing = ReadInputFile(path, error);
    return existing && *existing == bytes;
}

// The logo names the payload's records hold, each once.
std::vector<std::string> LogoNames(std::string_view payload)
{
    std::vector<std::string> names;
    // Lines are taken between CR LF pieces; a line SplitRecordLine rejects adds no names, and each
    // name is kept at its first appearance.
    text::ForEachPiece(payload, "\r\n", [&](std::string_view line) {
        std::string why;
        if (const auto fields = SplitRecordLine(line, why)) {
            for (std::size_t i = 0; i < kFieldCount; ++i) {
                const std::string& name = (*fields)[i];
                if (Fields()[i].logo && !name.empty() && std::find(names.begin(), names.end(), name) == names.end())
                    names.push_back(name);
            }
        }
    });
    return names;
}

// Keeps a cell on one line of tab-separated output: tab, LF, CR and backslash become two-character
// escapes, so a cell holding a, tab, b comes out as a\tb.
std::string Escaped(std::string_view utf8)
{
    std::string out;
    for (const char c : utf8) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The rows the match list would show for `text`, the fields of each record, the two sections.
void Collect(std::string_view text, FeedReport& report)
{
    RowCollector collector;
    int currentRow = -1;
    feed::AppendMatchRows(std::make_shared<const std::string>(text), collector, currentRow);
    for (const ListRow& row : collector.rows)
        report.rows.push_back(row.Cells());
    text::ForEachPiece(text, "\r\n", [&](std::string_view line) {
        std::string why;
        // Lines that are not match records are skipped silently; only match records that cannot be
        // split reach `unsplit`.
        if (!feed::IsMatchRecord(line))
            return;
        if (auto fields = SplitRecordLine(line, why))
            report.records.push_back(std::move(*fields));
        else
            report.unsplit.push_back("row " + std::to_string(report.records.size() + report.unsplit.size() + 1)
                                     + " is left out: its line is not written field by field (" + why + ")");
    });
    report.pageViewId = std::string(text::Between(text, "DATA3", "DATA3"));
    report.notice = std::string(text::Between(text, "DATA4", "DATA4"));
    // Only Collect sets `valid`, so a report returned early with a reason is left as it was made.
    report.valid = true;
}

} // namespace

// Exit code 1 is for a payload that cannot be published, 2 for a file or folder that cannot be
// read or written; on success it returns nothing and `published.token` holds the new token.
std::optional<ToolError> PublishFeed(const std::filesystem::path& payloadFile, const std::filesystem::path& logosDir,
                                     std::string_view password, const std::filesystem::path& outDir,
                                     Published& published)
{
    namespace fs = std::filesystem;
    // Everything read and checked before anything is written.
    std::string error;
    const auto payload = ReadInputFile(payloadFile, error);
    if (!payload)
        return ToolError{2, error};
    if (const auto problem = CheckPayload(*payload))
        return ToolError{1, payloadFile.string() + ": " + *problem};
    const auto feed = MakeFeedBody(*payload, password);
    if (!feed)
        return ToolError{1, payloadFile.string() + ": it is empty"};

    std::vector<std::pair<std::string, std::string>> logos; // name, gzip-coded bytes
    std::error_code existsError;
    // A folder not made yet publishes the feed without logos, said once below.
    const bool noLogosFolder = !logosDir.empty() && !fs::exists(logosDir, existsError) && !existsError;
    if (!logosDir.empty() && !noLogosFolder) {
        if (!CheckInputFolder(logosDir, error))
            return ToolError{2, error};
        std::error_code fsError;
        for (const auto& entry : fs::directory_iterator(logosDir, fsError)) {
            const std::string name = entry.path().filename().string();
            std::error_code typeError;
            // Hidden files, entries that are not regular files and names IsSafeLogoName rejects
            // are left out.
            if (!IsSafeLogoName(name) || name.front() == '.' || !entry.is_regular_file(typeError))
                continue;
            const auto bytes = ReadInputFile(entry.path(), error);
            if (!bytes)
                return ToolError{2, error};
            std::string packed = GzipBytes(*bytes);
            if (packed.empty())
                return ToolError{2, entry.path().string() + ": cannot compress"};
            logos.emplace_back(name, std::move(packed));
        }
        if (fsError)
            return ToolError{2, logosDir.string() + ": cannot list: " + fsError.message()};
    }
    std::vector<std::string> lacking;
    // Names are compared as the payload holds them (GBK) and converted to UTF-8 only for the
    // warning.
    for (const std::string& name : LogoNames(*payload)) {
        if (std::none_of(logos.begin(), logos.end(), [&](const auto& logo) { return logo.first == name; }))
            lacking.push_back(text::GbkToUtf8(name));
    }
    // The plain missing-folder warning is given only when no logo is lacking; otherwise the
    // lacking-logos warning names the folder.
    if (noLogosFolder && lacking.empty())
        published.warnings.push_back(logosDir.string() + ": no such folder; no logos are published");
    if (!lacking.empty()) {
        std::string names;
        // At most five names are listed: with 7 lacking, the line reads "7 logos ... : a, b, c, d,
        // e, ...".
        for (std::size_t i = 0; i < lacking.size() && i < 5; ++i)
            names += (i == 0 ? "" : ", ") + lacking[i];
        published.warnings.push_back(std::to_string(lacking.size()) + " logos the payload names "
                                     + (logosDir.empty() ? "are not published (no --logos folder)"
                                        : noLogosFolder
                                            ? "are not published (" + logosDir.string() + ": no such folder)"
                                            : "are not in " + logosDir.string())
                                     + ": " + names + (lacking.size() > 5 ? ", ..." : ""));
    }

    std::error_code fsError;
    const fs::path imageDir = outDir / "Image" / "team" / "images";
    // Made before the lock is taken, because the lock opens outDir, which must exist by then.
    fs::create_directories(imageDir, fsError);
    if (fsError)
        return ToolError{2, imageDir.string() + ": cannot create: " + fsError.message()};
    // One publish at a time in a folder: the lock goes with the process, however it ends.
    const int lock = ::open(outDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        const int why = errno;
        if (lock >= 0)
            ::close(lock);
        return ToolError{2, outDir.string() + ": cannot lock: " + Reason(why)};
    }
    // Closes the lock descriptor on every return, which releases the flock.
    const std::unique_ptr<int, void (*)(int*)> unlock(new int(lock), [](int* fd) {
        ::close(*fd);
        delete fd;
    });
    // What an interrupted run left behind.
    for (const auto& entry : fs::directory_iterator(outDir, fsError)) {
        if (entry.path().filename().string().starts_with(kStagingPrefix)) {
            std::error_code removeError;
            fs::remove_all(entry.path(), removeError);
        }
    }
    std::string stagingName = (outDir / (std::string(kStagingPrefix) + "XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in the string's own buffer, so stagingName then names the folder
    // made.
    if (!::mkdtemp(stagingName.data()))
        return ToolError{2, outDir.string() + ": cannot write: " + Reason(errno)};
    const fs::path staging = stagingName;
    // Removes the staging folder only; files already renamed into place stay.
    const auto fail = [&](std::string message) {
        std::error_code removeError;
        fs::remove_all(staging, removeError);
        return ToolError{2, std::move(message)};
    };

    // Every new file written out first, then each renamed into place: nothing is published when
    // one of them cannot be written.
    std::vector<std::pair<fs::path, fs::path>> moves; // from, to
    for (std::size_t i = 0; i < logos.size(); ++i) {
        const auto& [name, packed] = logos[i];
        const fs::path target = imageDir / name;
        // Counted even when the published copy is already the same and nothing is written.
        ++published.logos;
        if (SameContent(target, packed))
            continue;
        // Staging names come from the index, so any logo name fits without touching the staging
        // folder's own naming.
        const fs::path file = staging / ("logo-" + std::to_string(i));
        if (!WriteDurably(file, packed, target, error))
            return fail(error);
        moves.emplace_back(file, target);
    }
    // The body is named by its token, so a changed payload gets a new file next to the old ones,
    // which are left in place.
    const fs::path body = outDir / ("LIST=" + feed->token);
    if (!SameContent(body, feed->body)) {
        if (!WriteDurably(staging / "body", feed->body, body, error))
            return fail(error);
        moves.emplace_back(staging / "body", body);
    }
    // MAX is always written and renamed, even when its content is unchanged.
    if (!WriteDurably(staging / "token", feed->token, outDir / "MAX", error))
        return fail(error);
    moves.emplace_back(staging / "token", outDir / "MAX");

    for (std::size_t i = 0; i < moves.size(); ++i) {
        // The token is renamed only once the logos and the body are in place, on disk too.
        if (i + 1 == moves.size()) {
            SyncFolder(imageDir);
            SyncFolder(outDir);
        }
        if (::rename(moves[i].first.c_str(), moves[i].second.c_str()) != 0)
            return fail(moves[i].second.string() + ": cannot write: " + Reason(errno));
    }
    // Makes the rename of MAX itself reach the disk.
    SyncFolder(outDir);
    std::error_code removeError;
    fs::remove_all(staging, removeError);
    published.token = feed->token;
    return std::nullopt;
}

FeedReport InspectFeed(std::string_view body, std::string_view token, std::string_view password)
{
    FeedReport report;
    // An empty token skips the digest check and inspects the body alone.
    if (!token.empty()) {
        const std::string digest = feed::PayloadDigestText(body);
        if (digest != token) {
            report.reason = "the body's digest " + digest + " differs from the token " + std::string(token);
            return report;
        }
    }
    const std::size_t n = body.size();
    // The cipher works on 8-byte blocks, so any other length cannot be deciphered.
    if (n == 0 || n % 8 != 0) {
        report.reason = "the body length " + std::to_string(n) + " is not a positive multiple of 8";
        return report;
    }
    const std::string payload = feed::DecryptPayload(body, password, feed::kPayloadCipherDes);
    // An empty result is taken as a failed decryption.
    if (payload.empty()) {
        // Decipher once more only to say which length the field gave.
        std::string head(body.substr(0, 8));
        feed::DesEcbBlocks(head, password, feed::DesDirection::Decipher);
        const std::int32_t length = feed::PayloadLengthField(reinterpret_cast<const std::uint8_t*>(head.data()));
        // The range given is n-11 to n-4: a 64-byte body needs a length of 53 to 60; for n below
        // 11 the lower end is shown as 1.
        report.reason = "the length field " + std::to_string(length) + " is out of range for a body of "
                        + std::to_string(n) + " bytes (it must be " + std::to_string(n >= 11 ? n - 11 : 1) + " to "
                        + std::to_string(n - 4) + "); is the password right?";
        return report;
    }
    const std::size_t zero = payload.find('\0');
    if (zero != std::string::npos)
        report.warnings.push_back("the payload holds a zero byte at offset " + std::to_string(zero)
                                  + "; the program cuts the text there");
    // Only the text before the zero byte is collected, matching what the program shows.
    Collect(std::string_view(payload.data(), zero == std::string::npos ? payload.size() : zero), report);
    return report;
}

FeedReport InspectPayload(std::string_view payload)
{
    FeedReport report;
    if (const auto problem = CheckPayload(payload)) {
        report.reason = *problem;
        return report;
    }
    Collect(payload, report);
    return report;
}

std::string RowAsText(const std::vector<std::string>& cells)
{
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i != 0)
            line += '\t';
        line += Escaped(text::GbkToUtf8(cells[i]));
    }
    return line;
}

std::string JsonString(std::string_view utf8)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string RowAsJson(const std::vector<std::string>& cells)
{
    std::string line = "[";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i != 0)
            line += ',';
        // Each cell is converted from GBK before it is quoted.
        line += JsonString(text::GbkToUtf8(cells[i]));
    }
    return line + "]";
}

} // namespace kv::server
