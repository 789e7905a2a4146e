// SPDX-License-Identifier: MIT
// Names of the encodings in use.
#include <langinfo.h>
#include <locale.h>

#include <string>

#include "kel_test.h"

namespace {

using LocaleTest = kel::test::PoolTest;

TEST_F(LocaleTest, InTheStartupLocale) {
    // This program never chose a locale, so it runs in "C".
    const char *enc = kel_os_locale_encoding(pool_);
    ASSERT_NE(enc, nullptr);
    EXPECT_STRNE(enc, "");
    EXPECT_STREQ(enc, nl_langinfo(CODESET));
    const char *def = kel_os_default_encoding(pool_);
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ(def, "UTF-8");
}

TEST_F(LocaleTest, FollowsTheLocaleTheProgramChose) {
    const std::string before = setlocale(LC_CTYPE, nullptr);
    if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    const std::string enc = kel_os_locale_encoding(pool_);
    const std::string def = kel_os_default_encoding(pool_);
    setlocale(LC_CTYPE, before.c_str());
    EXPECT_EQ(enc, "UTF-8");
    EXPECT_EQ(def, "UTF-8");
}

}  // namespace
