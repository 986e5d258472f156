/*
 * Checks the page files built into the program against the files they come from in `UI_DIR`. The
 * lookup tests ask `shell::find_file` for paths and follow its fallbacks, first on the real table
 * and then on a small made-up one. The content tests take `manifest.json` as the list of what
 * should be there, and compare path, type and unpacked bytes for each entry. The window icon is
 * compared in the same way, and where the page is stored compressed, damaged data must be refused.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "shell/assets.h"

namespace assets {
// Declared by hand here, so the signatures must stay in step with the definitions the test is
// linked with.
std::span<const shell::EmbeddedFile> embedded_files();
std::span<const std::uint8_t> window_icon_rgba();
}  // namespace assets

namespace {

// Binary mode keeps the bytes as they are on platforms that translate line ends. A file that
// cannot be opened gives an empty string and no error, so callers have to check for that.
std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

nlohmann::json manifest() { return nlohmann::json::parse(read(UI_DIR "/manifest.json")); }

struct Lookup {
    const char* request;
    const char* served;
};

class FileLookup : public testing::TestWithParam<Lookup> {};

// The order is the path itself, the path with `.html`, the path with `/index.html`, and last the
// page `/index.html`.
TEST_P(FileLookup, FollowsTheFallbackOrder) {
    const shell::EmbeddedFile* file = shell::find_file(assets::embedded_files(), GetParam().request);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->path, GetParam().served);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FileLookup,
    testing::Values(Lookup{"", "/index.html"}, Lookup{"/index.html", "/index.html"},
                    Lookup{"/index", "/index.html"},  // + ".html"
                    Lookup{"/", "/index.html"},       // + "/index.html"
                    Lookup{"/assets/index-DGnKJ0Sf.js", "/assets/index-DGnKJ0Sf.js"},
                    Lookup{"/assets/index-By-cFElq.css", "/assets/index-By-cFElq.css"},
                    Lookup{"/assets/128x128@2x-DNDWLqFD.png", "/assets/128x128@2x-DNDWLqFD.png"},
                    Lookup{"/assets/index-DGnKJ0Sf.jsx", "/index.html"},  // a mistyped asset gets the page
                    Lookup{"/no/such/file", "/index.html"}));

// A table of its own shows the ".html" and "/index.html" steps come before the
// page fallback, which the real table cannot (it has no such names).
TEST(FileLookupOrder, TriesHtmlThenIndexBeforeThePage) {
    static const std::uint8_t none[] = {0};
    const shell::EmbeddedFile files[] = {
        {"/index.html", "text/html", none},
        {"/guide.html", "text/html", none},
        {"/guide/index.html", "text/html", none},
        {"/docs/index.html", "text/html", none},
    };
    // Both `/guide.html` and `/guide/index.html` exist in this table, so the result shows which
    // step is tried first.
    EXPECT_EQ(shell::find_file(files, "/guide")->path, "/guide.html");
    EXPECT_EQ(shell::find_file(files, "/docs")->path, "/docs/index.html");
    EXPECT_EQ(shell::find_file(files, "/docs/")->path, "/index.html");  // "/docs//index.html" is not there
    // Leaves out the first entry, the page itself. With no fallback left the lookup returns null,
    // which a caller has to expect for such a table.
    EXPECT_EQ(shell::find_file(std::span<const shell::EmbeddedFile>(files + 1, 3), "/missing"), nullptr);
}

TEST(EmbeddedFiles, DecompressToTheFilesOfThePageWithTheirTypes) {
    auto table = assets::embedded_files();
    auto entries = manifest()["files"];
    // Equal counts, together with the lookup of each entry below, also reveal a file that was
    // embedded but is not listed.
    ASSERT_EQ(table.size(), entries.size());
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.dump());
        const shell::EmbeddedFile* file = shell::find_file(table, entry["path"].get<std::string>());
        ASSERT_NE(file, nullptr);
        // A path missing from the table would come back as the page and not as null, so the path
        // found has to be compared too.
        ASSERT_EQ(file->path, entry["path"].get<std::string>());
        EXPECT_EQ(file->content_type, entry["type"].get<std::string>());
        std::string expected = read(UI_DIR "/" + entry["file"].get<std::string>());
        ASSERT_FALSE(expected.empty());
        // Puts the site address where the build does. The placeholder is 16 characters long, and
        // the loop ends because each turn removes one.
        for (size_t at; (at = expected.find("@QUORVELIN_SITE@")) != std::string::npos;)
            expected.replace(at, 16, QUORVELIN_SITE);
        EXPECT_EQ(file->brotli, bool(PAGE_STORED_AS_BROTLI));
        auto body = shell::file_body(*file);
        ASSERT_TRUE(body.has_value());
        // Compares with `==` inside `EXPECT_TRUE` so that a failure prints the two sizes and not
        // two whole files.
        EXPECT_TRUE(*body == expected) << "the served bytes differ from the file (" << body->size() << " vs "
                                       << expected.size() << " bytes)";
        // Compression can make a very small or already compressed file slightly longer, hence the
        // 16 bytes of room. A file stored as it is must match in length exactly.
        if (file->brotli)
            EXPECT_LT(file->stored.size(), expected.size() + 16);
        else
            EXPECT_EQ(file->stored.size(), expected.size());
    }
}

TEST(EmbeddedFiles, WindowIconIs32By32Rgba) {
    // Four bytes for each of 32 * 32 pixels, 4096 in all.
    EXPECT_EQ(assets::window_icon_rgba().size(), 32u * 32u * 4u);
    std::string raw = read(UI_DIR "/icon-32.rgba");
    std::vector<std::uint8_t> expected(raw.begin(), raw.end());
    auto icon = assets::window_icon_rgba();
    EXPECT_EQ(std::vector<std::uint8_t>(icon.begin(), icon.end()), expected);
}

#if QUORVELIN_PAGE_BROTLI && PAGE_STORED_AS_BROTLI
TEST(Brotli, RejectsDamagedData) {
    auto file = shell::find_file(assets::embedded_files(), "/index.html");
    std::vector<std::uint8_t> truncated(file->stored.begin(), file->stored.end() - 4);
    EXPECT_FALSE(shell::brotli_decompress(truncated).has_value());
    // A complete stream with one byte after it: the decoder must not stop at the end of the stream
    // and report success.
    std::vector<std::uint8_t> trailing(file->stored.begin(), file->stored.end());
    trailing.push_back(0x42);
    EXPECT_FALSE(shell::brotli_decompress(trailing).has_value());
    const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(shell::brotli_decompress(garbage).has_value());
    // The last field marks the data as brotli, so `file_body` has to decompress it and pass the
    // failure on as an empty result.
    const shell::EmbeddedFile damaged{"/x", "text/plain", garbage, true};
    EXPECT_FALSE(shell::file_body(damaged).has_value());
}
#endif

}  // namespace
