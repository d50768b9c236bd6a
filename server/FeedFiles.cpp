/*
 * File helpers for the feed tool. They read an input file whole while detecting a change during
 * the read, and replace an output file through a temporary file and a rename. Others create and
 * check folders and turn a payload into an encrypted feed body with its digest token. A failing
 * helper puts a "path: reason" text in `error` and returns false or nullopt. GzipBytes compresses
 * in one deflate call, and IsSafeLogoName screens a name before it is used inside a folder.
 */
#include "FeedFiles.h"

#include "PayloadEncryptor.h"
#include "feed/PayloadCipher.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::server {

namespace {

std::string Reason(int error)
{
    return std::strerror(error);
}

// Closes a descriptor when it goes out of scope.
struct Descriptor
{
    int fd = -1;
    // Closes the descriptor on every return path of ReadInputFile.
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A file whose size or modification or change time differs between the two stat calls counts as
// changed.
bool SameVersion(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
           && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

std::optional<std::string> ReadInputFile(const std::filesystem::path& path, std::string& error)
{
    const std::string name = path.string();
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        error = name + ": cannot read: " + Reason(errno);
        return std::nullopt;
    }
    struct stat before = {};
    if (::fstat(file.fd, &before) != 0) {
        error = name + ": cannot read: " + Reason(errno);
        return std::nullopt;
    }
    // Opening a folder read-only succeeds, so it is refused here with its own message.
    if (S_ISDIR(before.st_mode)) {
        error = name + ": is a folder, not a file";
        return std::nullopt;
    }
    std::string bytes;
    // Only a regular file has a size to reserve for; a pipe or device is read to its end with no
    // reserve.
    if (S_ISREG(before.st_mode))
        bytes.reserve(static_cast<std::size_t>(before.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR)
                continue;
            error = name + ": cannot read: " + Reason(errno);
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    struct stat after = {};
    // For a regular file, the byte count must equal the size after reading, and the stat must be
    // unchanged. Otherwise the bytes may mix two versions and are refused.
    if (S_ISREG(before.st_mode)
        && (::fstat(file.fd, &after) != 0 || !SameVersion(before, after)
            || bytes.size() != static_cast<std::size_t>(after.st_size))) {
        error = name + ": changed while it was read";
        return std::nullopt;
    }
    return bytes;
}

bool ReplaceFile(const std::filesystem::path& path, std::string_view bytes, std::string& error)
{
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // The temporary file sits in the target's folder, so the rename replaces the target in one
    // step on the same file system. The leading dot hides it from plain listings.
    std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = path.string() + ": cannot write: " + Reason(errno);
        return false;
    }
    // mkstemp makes the file for its owner alone; the replaced file is for readers as any new file is.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        // A write that returns 0 counts as a failure, which ends the loop instead of spinning.
        ok = wrote > 0;
        if (ok)
            done += static_cast<std::size_t>(wrote);
    }
    // Syncing before the rename means the new name never points at data not yet written out.
    ok = ok && ::fsync(fd) == 0;
    // Saved before close, which may overwrite errno.
    const int writeError = errno;
    // Close runs even after a failed write, so the descriptor is always released.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        // If writing failed, the saved write error is reported; otherwise errno comes from the
        // rename.
        const int why = ok ? errno : writeError;
        ::unlink(temp.c_str());
        error = path.string() + ": cannot write: " + Reason(why);
        return false;
    }
    return true;
}

bool MakeParentFolders(const std::filesystem::path& path, std::string& error)
{
    // A bare file name needs no folder.
    if (!path.has_parent_path())
        return true;
    std::error_code fsError;
    std::filesystem::create_directories(path.parent_path(), fsError);
    if (fsError)
        error = path.parent_path().string() + ": cannot create: " + fsError.message();
    return !fsError;
}

bool CheckInputFolder(const std::filesystem::path& dir, std::string& error)
{
    std::error_code fsError;
    const auto status = std::filesystem::status(dir, fsError);
    if (fsError) {
        error = dir.string() + ": " + fsError.message();
        return false;
    }
    if (!std::filesystem::is_directory(status)) {
        error = dir.string() + ": is not a folder";
        return false;
    }
    // Opening a listing checks that the folder can be read, not just that it exists.
    std::filesystem::directory_iterator listing(dir, fsError);
    if (fsError) {
        error = dir.string() + ": cannot list: " + fsError.message();
        return false;
    }
    return true;
}

std::optional<FeedBody> MakeFeedBody(std::string_view payload, std::string_view password)
{
    FeedBody feed;
    // An empty encrypted body is taken as failure.
    feed.body = EncryptPayload(payload, password);
    if (feed.body.empty())
        return std::nullopt;
    // The token is the digest of the encrypted body, not of the payload.
    feed.token = feed::PayloadDigestText(feed.body);
    return feed;
}

std::optional<FeedBody> LoadFeedBody(const std::filesystem::path& payloadFile, std::string_view password)
{
    std::string error;
    // The read error text is dropped, so a missing file and a failed encryption both give nullopt.
    const auto payload = ReadInputFile(payloadFile, error);
    if (!payload)
        return std::nullopt;
    return MakeFeedBody(*payload, password);
}

std::string GzipBytes(std::string_view data)
{
    z_stream stream{};
    // 15 window bits plus 16: gzip framing instead of zlib's own.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // Room for deflateBound plus a margin lets one Z_FINISH call finish the stream. Any result
    // short of Z_STREAM_END gives empty bytes.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::string{};
}

// Example: "12.png" passes, while "a..png" fails for its "..", and "logos/1.png" fails for its
// slash.
bool IsSafeLogoName(std::string_view name)
{
    return !name.empty() && name != "." && name.find('/') == std::string_view::npos
           && name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos
           && name.find('\0') == std::string_view::npos;
}

} // namespace kv::server
