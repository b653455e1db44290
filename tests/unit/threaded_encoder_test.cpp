// The encoder with its match finder on a thread of its own must make the very
// bytes it makes with the finder on the caller's thread, whatever the input's
// shape, the dictionary and the pieces the input arrives in; and it must stop
// cleanly when asked to or when the input fails.

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>

#include "LzmaDec.h"
#include "archive_writer.h"
#include "test_support.h"

namespace {

// Random bytes, text, runs of one byte longer than the longest match, and
// copies of earlier stretches from near and from farther back than a small
// dictionary reaches.
Bytes MixedInput(size_t size, uint32_t seed) {
    // Seeded, so each call with the same size and seed gives the same bytes, and the two encodings
    // compared in a test read identical input.
    std::mt19937 random(seed);
    Bytes out;
    out.reserve(size);
    const char* words[] = {"install ", "folder ", "language ", "setup ", "Program Files ", "\r\n", "shortcut "};
    while (out.size() < size) {
        // Values 3 and 4 both reach the default branch, so copies of earlier stretches are drawn
        // about two times in five.
        switch (random() % 5) {
        case 0:
            for (int n = random() % 3000; n > 0; --n) out.push_back(static_cast<uint8_t>(random()));
            break;
        case 1:
            for (int n = random() % 200; n > 0; --n) {
                const char* w = words[random() % 7];
                out.insert(out.end(), w, w + strlen(w));
            }
            break;
        case 2:
            // One random byte value is repeated 100 to 5099 times.
            out.insert(out.end(), 100 + random() % 5000, static_cast<uint8_t>(random()));
            break;
        default:
            // Copies wait until more than 1000 bytes exist. from lies below size - 500, so at
            // least 500 bytes follow it and every copy is at least 300 bytes long. For example,
            // size 2000 puts from below 1500 and asks for up to 4299 bytes, clipped to size -
            // from.
            if (out.size() > 1000) {
                size_t from = random() % (out.size() - 500);
                size_t length = std::min<size_t>(300 + random() % 4000, out.size() - from);
                for (size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
            }
        }
    }
    // The branches overshoot the target, so the result is cut to exactly size. For size 0 the loop
    // never runs and the result is empty.
    out.resize(size);
    return out;
}

// error is empty on success; otherwise it holds EncodeLzmaStream's message.
struct Encoded {
    std::string error;
    Bytes bytes;
};

// The input arrives in pieces of irregular sizes, as the packer's files do.
Encoded EncodeWith(const Bytes& plain, const LzmaSettings& settings, uint32_t pieceSeed) {
    Encoded result;
    size_t at = 0;
    std::mt19937 random(pieceSeed);
    result.error = EncodeLzmaStream(
        [&](uint8_t* buffer, size_t room, size_t* produced) {
            // Pieces are 1 to 70000 bytes, clipped to the buffer's room and to what remains. Once
            // at reaches plain.size(), every read produces 0 bytes.
            size_t piece = 1 + random() % 70000;
            *produced = std::min({room, piece, plain.size() - at});
            // memcpy is skipped when nothing is left to hand over.
            if (*produced) memcpy(buffer, plain.data() + at, *produced);
            at += *produced;
            return true;
        },
        static_cast<uint32_t>(plain.size()), settings,
        [&](const uint8_t* data, size_t size) {
            result.bytes.insert(result.bytes.end(), data, data + size);
            return true;
        },
        nullptr);
    return result;
}

void* Alloc(void*, size_t size) { return malloc(size); }
void Free(void*, void* block) { free(block); }

// The first 9 bytes of encoded are skipped as a header, and the first 5 of them are passed to
// LzmaDecode as the properties. An empty result means decoding failed or produced a count other
// than size.
Bytes Decode(const Bytes& encoded, size_t size) {
    ISzAlloc alloc = {Alloc, Free};
    Bytes plain(size);
    // encoded must hold at least 9 bytes for this subtraction.
    SizeT plainSize = size, packedSize = encoded.size() - 9;
    ELzmaStatus status;
    SRes result = LzmaDecode(plain.data(), &plainSize, encoded.data() + 9, &packedSize, encoded.data(), 5,
                             LZMA_FINISH_ANY, &status, &alloc);
    if (result != SZ_OK || plainSize != size) return Bytes();
    return plain;
}

TEST(ThreadedMatchFinder, MakesTheSameBytesAsTheFinderOnTheCallersThread) {
    struct Case {
        const char* what;
        size_t size;
        int level;
        uint32_t dictionary;
    } cases[] = {
        {"empty", 0, 9, 1u << 24},
        {"one byte", 1, 9, 1u << 24},
        {"shorter than the longest match", 200, 9, 1u << 24},
        {"level 9, the whole input in the dictionary", 700000, 9, 1u << 24},
        {"level 5", 500000, 5, 1u << 20},
        {"many times a small dictionary, which wraps and moves", 4000000, 9, 1u << 16},
        {"level 1, where the encoder keeps the finder on its thread", 300000, 1, 1u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The seed comes from the size, so each case gets its own input.
        Bytes plain = MixedInput(c.size, static_cast<uint32_t>(c.size) + 7);
        LzmaSettings settings;
        settings.level = c.level;
        settings.dictionarySize = c.dictionary;
        settings.threads = 1;
        // The piece seeds differ (1 and 2), so the two runs also receive the input in different
        // piece sizes. Equal output shows that the bytes depend neither on the thread count nor on
        // where the pieces break.
        Encoded alone = EncodeWith(plain, settings, 1);
        settings.threads = 2;
        Encoded beside = EncodeWith(plain, settings, 2);
        ASSERT_EQ(alone.error, "");
        ASSERT_EQ(beside.error, "");
        // The vectors are compared whole; on a mismatch only their sizes are printed.
        EXPECT_TRUE(alone.bytes == beside.bytes) << alone.bytes.size() << " bytes against " << beside.bytes.size();
        EXPECT_TRUE(Decode(beside.bytes, plain.size()) == plain);
    }
}

TEST(ThreadedMatchFinder, StopsWhenAskedAndWhenTheInputFails) {
    Bytes plain = MixedInput(3000000, 11);
    LzmaSettings settings;
    settings.threads = 2;
    settings.dictionarySize = 1u << 20;

    // reports counts the progress calls. The callback returns true for calls 1 and 2 (1 < 3, 2 <
    // 3) and false for call 3 (3 < 3). Expecting exactly 3 shows that encoding ends at the first
    // false and makes no further call.
    int reports = 0;
    std::string stopped = EncodeLzmaStream(
        [&, at = size_t{0}](uint8_t* buffer, size_t room, size_t* produced) mutable {
            *produced = std::min(room, plain.size() - at);
            memcpy(buffer, plain.data() + at, *produced);
            at += *produced;
            return true;
        },
        static_cast<uint32_t>(plain.size()), settings, [](const uint8_t*, size_t) { return true; },
        [&](uint64_t, uint64_t) { return ++reports < 3; });
    EXPECT_EQ(stopped, kEncodingStopped);
    EXPECT_EQ(reports, 3);

    std::string failed = EncodeLzmaStream(
        [&, at = size_t{0}](uint8_t* buffer, size_t room, size_t* produced) mutable {
            // Fails on the first read after at least 1000000 bytes have been handed over, long
            // before the 3000000-byte input ends.
            if (at >= 1000000) return false;
            *produced = std::min(room, plain.size() - at);
            memcpy(buffer, plain.data() + at, *produced);
            at += *produced;
            return true;
        },
        static_cast<uint32_t>(plain.size()), settings, [](const uint8_t*, size_t) { return true; }, nullptr);
    EXPECT_EQ(failed, "reading the input failed");

    // And the next stream is whole again.
    Encoded after = EncodeWith(plain, settings, 3);
    ASSERT_EQ(after.error, "");
    EXPECT_TRUE(Decode(after.bytes, plain.size()) == plain);
}

}  // namespace
