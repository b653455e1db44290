// Reads mksetup's JSON listing as fuzz_setup_tools checks it: one JSON value
// in valid UTF-8, and the few members that the target compares with the
// listing. Apart from the target, so that the JSON library's parser is
// sanitized but not traced for coverage: the fuzzer is to explore the
// listing, not the parser.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct ListingJsonFacts {
    struct Entry {
        std::string name;
        uint64_t size = ~uint64_t{0};
    };
    std::vector<Entry> entries;
    int64_t format = -1, result = -1;
    int ok = -1;  // the verdict's ok, or -1 when absent
};

// "" when the text is valid UTF-8 and one JSON value; else what is wrong.
std::string ReadListingJson(const std::string& text, ListingJsonFacts* facts);
