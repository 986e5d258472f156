#include <gtest/gtest.h>

#include "app/punycode.h"

namespace {

struct Sample {
    std::u32string label;
    const char* encoded;  // nullptr when the label cannot be encoded
};

class Punycode : public testing::TestWithParam<Sample> {};

TEST_P(Punycode, EncodesAsRfc3492) {
    const Sample& sample = GetParam();
    const auto encoded = app::punycode_encode(sample.label);
    if (!sample.encoded) {
        EXPECT_FALSE(encoded) << *encoded;
        return;
    }
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, sample.encoded);
}

// The first five are samples of RFC 3492 (7.1): Arabic, Chinese, mixed with
// basic code points in the middle, Japanese, and basic code points only.
INSTANTIATE_TEST_SUITE_P(
    Labels, Punycode,
    testing::Values(
        Sample{U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
               "egbpdaj6bu4bxfgehfvwxn"},
        Sample{U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
        Sample{U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
        Sample{U"\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067", "d9juau41awczczp"},
        Sample{U"-> $1.00 <-", "-> $1.00 <--"},
        Sample{U"b\u00fccher", "bcher-kva"},
        Sample{U"\U0001F600x", "x-iv3s"},  // beyond the first plane
        Sample{U"a\xD800", nullptr}, Sample{U"a\x110000", nullptr}));

}  // namespace
