// Cookie merging (WebClient::MergeCookies) against a model of what it is for: an ordered map of names
// to values. The input chooses stored entries and received pairs from a few names (two differing only
// in case) and values (empty, "deleted", blanks inside, "=" inside, bytes from 0x80); the merged text
// must be exactly the model's entries whose values are neither empty nor "deleted", in order.
#include "FuzzCheck.h"

#include "web/WebClient.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const kNames[] = {"a", "A", "sid", "lang", "x_y", "=", "\xB2\xE2\xCA\xD4", "path"};
const char* const kValues[] = {
    "", "deleted", "Deleted", "1", "abc", "a=b", "Thu, 01-Jan-1970 00:00:00 GMT", "\xD6\xD0\xCE\xC4", "1 2", "/"};

std::string Name(FuzzedDataProvider& input)
{
    if (input.ConsumeBool())
        return kNames[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kNames) - 1)];
    // Any other name: letters, digits and a few marks, never a blank, ";" or "=".
    std::string name = input.ConsumeRandomLengthString(8);
    std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.'; });
    return name.empty() ? "n" : name;
}

std::string Value(FuzzedDataProvider& input)
{
    if (input.ConsumeBool())
        return kValues[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kValues) - 1)];
    // Any other value: no ";", and no blank at either end (the merge trims those).
    std::string value = input.ConsumeRandomLengthString(12);
    std::erase_if(value, [](char c) { return c == ';' || c == '\0'; });
    while (!value.empty() && value.front() == ' ')
        value.erase(0, 1);
    while (!value.empty() && (value.back() == ' ' || static_cast<unsigned char>(value.back()) >= 0x80))
        value.pop_back(); // a lead byte at the end could pair with what follows
    return value;
}

bool Kept(const std::string& value)
{
    return !value.empty() && value != "deleted";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    std::vector<std::pair<std::string, std::string>> model;
    const auto find = [&model](const std::string& name) {
        return std::find_if(model.begin(), model.end(), [&](const auto& entry) { return entry.first == name; });
    };

    // Stored entries: distinct names, as a merge leaves them.
    std::string stored;
    for (int i = input.ConsumeIntegralInRange(0, 6); i > 0; --i) {
        std::string name = Name(input);
        std::string value = Value(input);
        if (name == "=" || find(name) != model.end() || !Kept(value))
            continue;
        stored += (stored.empty() ? "" : "; ") + name + "=" + value;
        model.emplace_back(std::move(name), std::move(value));
    }

    // Received pairs, each followed by ";" or "; ", and now and then a piece without "=".
    std::string received;
    for (int i = input.ConsumeIntegralInRange(0, 8); i > 0; --i) {
        if (input.ConsumeIntegralInRange(0, 5) == 0) {
            received += input.ConsumeBool() ? "Secure" : "HttpOnly";
        } else {
            const std::string name = Name(input);
            const std::string value = Value(input);
            received += name + "=" + value;
            // A name that is only "=" is an empty name with a value starting "=".
            const std::string key = name == "=" ? "" : name;
            const std::string kept = name == "=" ? "=" + value : value;
            if (auto known = find(key); known != model.end())
                known->second = kept;
            else
                model.emplace_back(key, kept);
        }
        received += input.ConsumeBool() ? ";" : "; ";
    }

    std::string expected;
    for (const auto& [name, value] : model) {
        if (Kept(value))
            expected += (expected.empty() ? "" : "; ") + name + "=" + value;
    }
    const std::string merged = kv::WebClient::MergeCookies(stored, received);
    if (merged != expected) {
        std::fprintf(stderr, "stored [%s]\nreceived [%s]\nmerged [%s]\nexpected [%s]\n", stored.c_str(),
                     received.c_str(), merged.c_str(), expected.c_str());
    }
    KV_FUZZ_CHECK(merged == expected);
    return 0;
}
