// The file URIs the media-player service reads and writes.
#include <gtest/gtest.h>

#include <string>

#include "app/MprisService.h"

namespace {

TEST(MprisUri, AFileUriGivesItsPathAndAnythingElseIsRefused) {
    struct Case {
        const char* Name;
        std::string Uri;
        bool Taken;
        std::string Path;
    } cases[] = {
        {"a plain path", "file:///tmp/a.wav", true, "/tmp/a.wav"},
        {"percent-encoded bytes", "file:///tmp/my%20song%C3%A9.wav", true, "/tmp/my song\xC3\xA9.wav"},
        {"localhost", "file://localhost/tmp/a.wav", true, "/tmp/a.wav"},
        {"a query is no part of the path", "file:///tmp/a.wav?x=1", true, "/tmp/a.wav"},
        {"another host", "file://elsewhere/tmp/a.wav", false, ""},
        {"another scheme", "http://host/a.wav", false, ""},
        {"a relative path", "file:a.wav", false, ""},
        {"a broken escape", "file:///tmp/a%2", false, ""},
        {"an escaped zero byte", "file:///tmp/a%00.wav", false, ""},
        {"empty", "", false, ""},
    };
    // The path is compared on accepted rows only, so the test leaves open what UriPath puts in its
    // output after a refusal.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string path;
        EXPECT_EQ(TMprisService::UriPath(c.Uri, path), c.Taken);
        if (c.Taken) {
            EXPECT_EQ(path, c.Path);
        }
    }
}

TEST(MprisUri, APathBecomesAUriThatReadsBackAsIt) {
    // The second path holds each character that has a meaning of its own in a URI. The third ends
    // in a lone E9 byte, which is not valid UTF-8, so the round trip has to work on bytes, not on
    // decoded text.
    const std::string paths[] = {"/tmp/a.wav", "/tmp/with space/%percent#hash?.wav", "/tmp/\xC3\xA9t\xE9.wav"};
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        const std::string uri = TMprisService::FileUri(p);
        // A bare ? would read back as the start of a query, which UriPath drops, and the path
        // would come back cut.
        EXPECT_EQ(uri.find_first_of(" #?"), std::string::npos) << uri;
        std::string back;
        ASSERT_TRUE(TMprisService::UriPath(uri, back)) << uri;
        EXPECT_EQ(back, p);
    }
}

}  // namespace
