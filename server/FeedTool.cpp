#include "FeedTool.h"

#include "FeedServer.h"
#include "RowCollector.h"
#include "feed/MatchRecord.h"
#include "feed/PayloadCipher.h"
#include "text/Gbk.h"
#include "text/TextScan.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

namespace kv::server {

namespace {

// Written beside the target and renamed over it, so a web server serving the folder meanwhile sends
// the old file or the new one, never half of one.
bool WriteFile(const std::filesystem::path& path, std::string_view bytes, std::string& error)
{
    std::filesystem::path partial = path;
    partial += ".partial";
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    std::error_code renameError;
    if (file)
        std::filesystem::rename(partial, path, renameError);
    if (!file || renameError) {
        std::filesystem::remove(partial, renameError);
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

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

} // namespace

bool PublishFeed(const std::filesystem::path& payloadFile, const std::filesystem::path& logosDir,
                 std::string_view password, const std::filesystem::path& outDir, std::string& error)
{
    const auto feed = LoadFeedBody(payloadFile, password);
    if (!feed) {
        error = "cannot read a payload from " + payloadFile.string();
        return false;
    }
    std::error_code fsError;
    const auto imageDir = outDir / "Image" / "team" / "images";
    std::filesystem::create_directories(imageDir, fsError);
    if (fsError) {
        error = "cannot create " + imageDir.string() + ": " + fsError.message();
        return false;
    }
    // The body first: a token must never be published before its body.
    if (!WriteFile(outDir / ("LIST=" + feed->token), feed->body, error)
        || !WriteFile(outDir / "MAX", feed->token, error))
        return false;
    if (logosDir.empty())
        return true;
    for (const auto& entry : std::filesystem::directory_iterator(logosDir, fsError)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || !IsSafeLogoName(name))
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::string packed = GzipBytes(bytes);
        if (!file.good() && !file.eof()) {
            error = "cannot read " + entry.path().string();
            return false;
        }
        if (packed.empty() || !WriteFile(imageDir / name, packed, error))
            return false;
    }
    if (fsError) {
        error = "cannot list " + logosDir.string() + ": " + fsError.message();
        return false;
    }
    return true;
}

FeedReport InspectFeed(std::string_view body, std::string_view token, std::string_view password)
{
    FeedReport report;
    if (!token.empty()) {
        const std::string digest = feed::PayloadDigestText(body);
        if (digest != token) {
            report.reason = "the body's digest " + digest + " differs from the token " + std::string(token);
            return report;
        }
    }
    const std::size_t n = body.size();
    if (n == 0 || n % 8 != 0) {
        report.reason = "the body length " + std::to_string(n) + " is not a positive multiple of 8";
        return report;
    }
    const std::string payload = feed::DecryptPayload(body, password, feed::kPayloadCipherDes);
    if (payload.empty()) {
        // Decipher once more only to say which length the field gave.
        std::string head(body.substr(0, 8));
        feed::DesEcbBlocks(head, password, feed::DesDirection::Decipher);
        const std::int32_t length = feed::PayloadLengthField(reinterpret_cast<const std::uint8_t*>(head.data()));
        report.reason = "the length field " + std::to_string(length) + " is out of range for a body of "
                        + std::to_string(n) + " bytes (it must be " + std::to_string(n >= 11 ? n - 11 : 1) + " to "
                        + std::to_string(n - 4) + "); is the password right?";
        return report;
    }
    const std::size_t zero = payload.find('\0');
    if (zero != std::string::npos)
        report.warnings.push_back("the payload holds a zero byte at offset " + std::to_string(zero)
                                  + "; the program cuts the text there");
    const std::string_view text(payload.data(), zero == std::string::npos ? payload.size() : zero);

    RowCollector collector;
    int currentRow = -1;
    feed::AppendMatchRows(std::make_shared<const std::string>(text), collector, currentRow);
    for (const ListRow& row : collector.rows)
        report.rows.push_back(row.Cells());
    report.pageViewId = std::string(text::Between(text, "DATA3", "DATA3"));
    report.notice = std::string(text::Between(text, "DATA4", "DATA4"));
    report.valid = true;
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
        line += JsonString(text::GbkToUtf8(cells[i]));
    }
    return line + "]";
}

} // namespace kv::server
