/*
 * Checks the JSON listing text in two steps: a hand-written UTF-8 check that refuses overlong
 * forms, surrogates and code points above 0x10FFFF, then nlohmann's SAX parser driving
 * ListingEvents, which tracks the keys of open containers to fill ListingJsonFacts with format at
 * the top, ok and result under "verdict", and name and size for each object in "entries".
 * ReadListingJson returns an empty string when both pass, otherwise a short reason.
 */
#include "listing_json_check.h"

#include <nlohmann/json.hpp>

namespace {

bool ValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte sets the length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives 4; a
        // stray continuation byte, or 0xF8 and above, gives 0.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        // 0x7F >> length keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07
        // for 4.
        uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // Example: C0 80 decodes to 0, under the 0x80 a two-byte form needs, so it is refused as
        // overlong.
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Reads the JSON listing as events, without building a document: it checks
// that the text is one JSON value and takes the few members fuzz_setup_tools
// compares with the listing.
class ListingEvents : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit ListingEvents(ListingJsonFacts* facts) : facts_(*facts) {}

    bool null() override { return true; }
    bool boolean(bool value) override {
        if (Inside("verdict") && key_ == "ok") facts_.ok = value;
        return true;
    }
    bool number_integer(number_integer_t value) override { return Number(value); }
    bool number_unsigned(number_unsigned_t value) override { return Number(static_cast<int64_t>(value)); }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t& value) override {
        if (InEntry() && key_ == "name") facts_.entries.back().name = value;
        return true;
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        // An object inside the entries array is pushed under the still-current key "entries", so
        // an entry's path is "", "entries", "entries".
        path_.push_back(key_);
        if (path_.size() == 3 && path_[1] == "entries") facts_.entries.emplace_back();
        return true;
    }
    bool key(string_t& value) override {
        key_ = value;
        return true;
    }
    bool end_object() override { return Pop(); }
    bool start_array(std::size_t) override {
        path_.push_back(key_);
        return true;
    }
    bool end_array() override { return Pop(); }
    // Returning false makes sax_parse stop and report failure.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    ListingJsonFacts& facts_;
    std::vector<std::string> path_;  // the keys of the open objects and arrays; "" for the outermost
    std::string key_;

    bool Inside(const char* name) const { return path_.size() == 2 && path_[1] == name; }
    bool InEntry() const { return path_.size() == 3 && path_[1] == "entries"; }
    bool Number(int64_t value) {
        if (path_.size() == 1 && key_ == "format") facts_.format = value;
        if (Inside("verdict") && key_ == "result") facts_.result = value;
        if (InEntry() && key_ == "size") facts_.entries.back().size = static_cast<uint64_t>(value);
        return true;
    }
    bool Pop() {
        if (path_.empty()) return false;
        path_.pop_back();
        return true;
    }
};

}  // namespace

std::string ReadListingJson(const std::string& text, ListingJsonFacts* facts) {
    if (!ValidUtf8(text)) return "no valid UTF-8";
    ListingEvents events(facts);
    if (!nlohmann::json::sax_parse(text, &events)) return "no JSON value";
    return std::string();
}
