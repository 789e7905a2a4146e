// SPDX-License-Identifier: MIT
// The kel program's commands on the command line: a table of command lines with the output
// and exit status they must give, usage errors included, and streams checked against the
// system's own base64 and iconv programs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kel_run.h"
#include "kel_test.h"

namespace {

using kel::test::KelRun;
using kel::test::read_file;
using kel::test::run_kel;
using kel::test::shell;
using kel::test::write_file;

using Case = kel::test::KelCase;
// Each row gives, in order, the arguments after the program name, the text on standard input, the
// exit status, the expected output and the expected error text. Rows whose error is only a phrase,
// such as "exclude each other", leave out the command's prefix. The rows use status 1 for input
// that cannot be handled and 2 for a wrong command line.
void check(const Case &c) {
    kel::test::expect_kel(c);
}

// Expected components from RFC 3986 (sections 1.1.2 and 3), default ports from the IANA
// registry. The parser records an empty path as absent (null).
const Case kUriCases[] = {
    {{"uri", "foo://example.com:8042/over/there?name=ferret#nose"},
     "",
     0,
     "uri        foo://example.com:8042/over/there?name=ferret#nose\n"
     "scheme     foo\n"
     "authority  example.com:8042\n"
     "hostname   example.com\n"
     "port       8042\n"
     "path       /over/there\n"
     "query      name=ferret\n"
     "fragment   nose\n",
     ""},
    {{"uri", "ftp://ftp.is.co.za/rfc/rfc1808.txt", "mailto:John.Doe@example.com"},
     "",
     0,
     "uri        ftp://ftp.is.co.za/rfc/rfc1808.txt\n"
     "scheme     ftp\n"
     "authority  ftp.is.co.za\n"
     "hostname   ftp.is.co.za\n"
     "port       21 (default)\n"
     "path       /rfc/rfc1808.txt\n"
     "\n"
     "uri        mailto:John.Doe@example.com\n"
     "scheme     mailto\n"
     "path       John.Doe@example.com\n",
     ""},
    {{"uri", "ldap://[2001:db8::7]/c=GB?objectClass?one"},
     "",
     0,
     "uri        ldap://[2001:db8::7]/c=GB?objectClass?one\n"
     "scheme     ldap\n"
     "authority  [2001:db8::7]\n"
     "hostname   2001:db8::7\n"
     "port       389 (default)\n"
     "path       /c=GB\n"
     "query      objectClass?one\n",
     ""},
    {{"uri", "http://user:secret@h/a\tb"},
     "",
     0,
     "uri        http://user:secret@h/a\\tb\n"
     "scheme     http\n"
     "authority  user:secret@h\n"
     "user       user\n"
     "password   secret\n"
     "hostname   h\n"
     "port       80 (default)\n"
     "path       /a\\tb\n",
     ""},
    {{"uri", "--json", "telnet://192.0.2.16:80/", "?q=\"\\"},
     "",
     0,
     "{\"uri\":\"telnet://192.0.2.16:80/\",\"scheme\":\"telnet\",\"authority\":\"192.0.2.16:80\","
     "\"user\":null,\"password\":null,\"hostname\":\"192.0.2.16\",\"port_text\":\"80\","
     "\"path\":\"/\",\"query\":null,\"fragment\":null,\"port\":80}\n"
     "{\"uri\":\"?q=\\\"\\\\\",\"scheme\":null,\"authority\":null,\"user\":null,"
     "\"password\":null,\"hostname\":null,\"port_text\":null,\"path\":null,\"query\":"
     "\"q=\\\"\\\\\",\"fragment\":null,\"port\":0}\n",
     ""},
    // A bad URI is reported and the good ones still printed.
    {{"uri", "--json", "http://[::1/", "//h"},
     "",
     1,
     "{\"uri\":\"//h\",\"scheme\":null,\"authority\":\"h\",\"user\":null,\"password\":null,"
     "\"hostname\":\"h\",\"port_text\":null,\"path\":null,\"query\":null,\"fragment\":null,"
     "\"port\":0}\n",
     "kel uri: cannot parse 'http://[::1/'\n"},
    {{"uri", "http://h:port/"}, "", 1, "", "kel uri: cannot parse 'http://h:port/'\n"},
    {{"uri"}, "", 2, "", "kel uri: no URI given"},
    {{"uri", "--json=yes", "x"}, "", 2, "", "kel uri: --json takes no value"},
    {{"uri", "--xml", "x"}, "", 2, "", "kel uri: unknown option '--xml'"},
};

// A fatal failure inside check returns from the called function only, so the loop goes on and one
// bad row does not hide those after it. The rows also fix how absent parts appear: plain output
// leaves their lines out, while --json writes null and gives a port of 0 when the URI has neither
// a port nor a scheme.
TEST(KelUri, Components) {
    for (const Case &c : kUriCases) check(c);
}

// Instants worked out with GNU date.
const Case kDateCases[] = {
    {{"date", "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
      "Sun Nov  6 08:49:37 1994"},
     "",
     0,
     "1994-11-06T08:49:37Z 784111777\n"
     "1994-11-06T08:49:37Z 784111777\n"
     "1994-11-06T08:49:37Z 784111777\n",
     ""},
    {{"date", "Fri, 21 Nov 1997 09:55:06 -0600", "Thu, 29 Feb 2024 12:00:00 +0130"},
     "",
     0,
     "1997-11-21T15:55:06Z 880127706\n2024-02-29T10:30:00Z 1709202600\n",
     ""},
    {{"date", "--rfc", "Sun, 20 Jul 1969 20:17:40 GMT"},
     "",
     0,
     "1969-07-20T20:17:40Z -14182940\n",
     ""},
    // The HTTP parser reads every date as UTC, and knows no mail forms.
    {{"date", "--http", "Fri, 21 Nov 1997 09:55:06 -0600"},
     "",
     0,
     "1997-11-21T09:55:06Z 880106106\n",
     ""},
    {{"date", "--http", "21 Nov 1997 09:55:06 GMT", "Sun, 06 Nov 1994 08:49:37 GMT"},
     "",
     1,
     "1994-11-06T08:49:37Z 784111777\n",
     "kel date: '21 Nov 1997 09:55:06 GMT' is not a date the HTTP parser reads\n"},
    {{"date", "Sat, 29 Feb 2023 12:00:00 GMT"}, "", 1, "", "is not a date"},
    {{"date"}, "", 2, "", "kel date: no date given"},
    {{"date", "--http", "--rfc", "x"}, "", 2, "", "exclude each other"},
};

// One input read two ways shows what --http changes. "09:55:06 -0600" becomes 15:55:06Z, or
// 880127706, in the default mode, but stays 09:55:06Z, or 880106106, with --http; the two differ
// by 21600 seconds, the six hours of the offset. The 1969 row keeps instants before the epoch,
// which are negative, working.
TEST(KelDate, Instants) {
    for (const Case &c : kDateCases) check(c);
}

// Spares the table a long literal. The 100 bytes of the --wrap 0 row are 33 groups of three, each
// "YWFh", and one byte over, which gives "YQ==". A count of zero or less returns an empty string.
std::string repeat(const std::string &s, int n) {
    std::string r;
    while (n-- > 0) r += s;
    return r;
}

// RFC 4648 section 10.
const Case kBase64Cases[] = {
    {{"base64"}, "", 0, "", ""},
    {{"base64"}, "f", 0, "Zg==\n", ""},
    {{"base64"}, "fo", 0, "Zm8=\n", ""},
    {{"base64", "-"}, "foo", 0, "Zm9v\n", ""},
    {{"base64"}, "foob", 0, "Zm9vYg==\n", ""},
    {{"base64"}, "fooba", 0, "Zm9vYmE=\n", ""},
    {{"base64"}, "foobar", 0, "Zm9vYmFy\n", ""},
    {{"base64", "--wrap", "4"}, "foobar", 0, "Zm9v\nYmFy\n", ""},
    {{"base64", "--wrap=3"}, "fooba", 0, "Zm9\nvYm\nE=\n", ""},
    {{"base64", "--wrap", "0"}, std::string(100, 'a'), 0, repeat("YWFh", 33) + "YQ==", ""},
    {{"base64", "-w", "2"}, "foo", 0, "Zm\n9v\n", ""},
    {{"base64", "-w0"}, "foo", 0, "Zm9v", ""},
    {{"base64", "-w", "0"}, "", 0, "", ""},
    {{"base64", "--decode"}, "Zm9vYmFy\n", 0, "foobar", ""},
    {{"base64", "-d"}, "Zm9v\r\nYg==\n\n", 0, "foob", ""},
    {{"base64", "-d"}, "Zm9vYmE", 0, "fooba", ""},
    {{"base64", "-d"}, " Z g = = ", 0, "f", ""},
    {{"base64", "-d"}, "Zm9v!", 1, "", "kel base64: standard input: byte 4 is not Base64\n"},
    {{"base64", "-d"}, "Zg==Zg==", 1, "", "data after the padding at byte 4\n"},
    {{"base64", "-d"}, "Z===", 1, "", "misplaced padding at byte 1\n"},
    {{"base64", "-d"},
     "Zm9vY",
     1,
     "",
     "kel base64: standard input: the input ends with a single character, which holds no "
     "whole byte\n"},
    {{"base64", "/nonexistent/file"},
     "",
     1,
     "",
     "kel base64: opening /nonexistent/file: No such file or directory\n"},
    {{"base64", "a", "b"}, "", 2, "", "kel base64: one FILE at most"},
    {{"base64", "--wrap", "x"}, "", 2, "", "--wrap needs a number of columns"},
    {{"base64", "--wrap"}, "", 2, "", "kel base64: --wrap needs a value"},
    {{"base64", "-d", "--wrap", "4"}, "", 2, "", "--wrap is for encoding"},
    {{"base64", "-w", "-1"}, "", 2, "", "--wrap needs a number of columns"},
    {{"base64", "-w"}, "", 2, "", "kel base64: --wrap needs a value"},
    {{"base64", "-x"}, "", 2, "", "unknown option '-x'"},
};

// Wrapping counts output characters and ignores groups of four: "fooba" encodes to the eight
// characters Zm9vYmE=, which --wrap=3 cuts into Zm9, vYm and E=. Width 0 also drops the final
// newline. Decoding skips blanks and line ends and accepts missing padding, but a lone last
// character carries six bits and cannot make a byte, so "Zm9vY" fails. Positions in the messages
// count from 0, so the "!" after "Zm9v" is byte 4.
TEST(KelBase64, Vectors) {
    for (const Case &c : kBase64Cases) check(c);
}

// A few megabytes of random bytes come out as the system's base64 writes them, and decode
// back to themselves.
TEST(KelBase64, StreamsLikeTheSystemTool) {
    kel::test::TempDir dir;
    // The standard fixes the sequence of mt19937 for a given seed, so a failure comes back with
    // the same bytes on the next run.
    std::mt19937 rng(7);
    // The odd 17 bytes make the input end inside a group and inside a line. The size leaves 2 when
    // divided by 3, so the output ends in one "=", and 29 when divided by 57, so the last line has
    // 40 characters instead of 76.
    std::string data(3 * 1024 * 1024 + 17, '\0');
    // The cast keeps the low eight bits of each number, so NUL and bytes above 127 turn up in the
    // data as well.
    for (char &c : data) c = static_cast<char>(rng());
    // A fatal check, because each later step reads this file.
    ASSERT_TRUE(write_file(dir.file("data"), data));

    KelRun enc;
    enc.args = {"base64", dir.file("data")};
    enc.stdout_path = dir.file("data.b64");
    EXPECT_EQ(run_kel(enc).status, 0);
    // The path goes into the command line without quotes, so names passed to dir.file must hold no
    // blanks or shell characters.
    auto [st, expected] = shell("base64 " + dir.file("data"));
    ASSERT_EQ(st, 0);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of both strings, as
    // EXPECT_EQ would.
    EXPECT_TRUE(read_file(dir.file("data.b64")) == expected);

    KelRun dec;
    dec.args = {"base64", "--decode"};
    // Encoding read a named file; decoding takes standard input, so both ways of feeding the
    // program carry a long stream. The encoded file still has its line breaks, which the decoder
    // has to skip.
    dec.stdin_path = dir.file("data.b64");
    dec.stdout_path = dir.file("back");
    EXPECT_EQ(run_kel(dec).status, 0);
    EXPECT_TRUE(read_file(dir.file("back")) == data);
}

// Line lengths as base64(1) cuts them, on inputs that end at, before and after a line's end
// (57 bytes make one line of 76), the default and -w 0 included.
TEST(KelBase64, WrapLikeTheSystemTool) {
    kel::test::TempDir dir;
    std::mt19937 rng(11);
    // The largest size matters for the widest form: 4099 bytes make 1367 groups, or 5468
    // characters, so -w 5000 still has to break once, after which 468 characters remain. Size 0
    // checks that no form adds a line end that the system's tool does not write.
    for (std::size_t size : {0u, 1u, 2u, 56u, 57u, 58u, 1000u, 4099u}) {
        std::string data(size, '\0');
        for (char &c : data) c = static_cast<char>(rng());
        ASSERT_TRUE(write_file(dir.file("data"), data));
        // The empty form leaves the width to each program's default. Widths 75, 76 and 77 surround
        // the 76 characters that 57 bytes make: the first leaves one character for a second line,
        // the others keep a single line. Flags added here must be spelled the same way in both
        // programs.
        const std::vector<std::vector<std::string>> forms = {
            {},           {"-w", "0"},  {"-w", "1"},  {"-w", "3"},    {"-w", "4"},
            {"-w", "75"}, {"-w", "76"}, {"-w", "77"}, {"--wrap=100"}, {"-w", "5000"}};
        for (const std::vector<std::string> &form : forms) {
            std::string flags;
            // The shell needs the flags as one string, each with a space before it, while kel gets
            // them below as separate arguments.
            for (const std::string &f : form) flags += " " + f;
            SCOPED_TRACE("size " + std::to_string(size) + flags);
            KelRun run;
            run.args = {"base64"};
            run.args.insert(run.args.end(), form.begin(), form.end());
            run.args.push_back(dir.file("data"));
            kel::test::KelResult r = run_kel(run);
            EXPECT_EQ(r.status, 0) << r.err;
            auto [st, expected] = shell("base64" + flags + " " + dir.file("data"));
            ASSERT_EQ(st, 0);
            // The outputs are small enough here to be captured and shown in full when they differ.
            EXPECT_EQ(r.out, expected);
        }
    }
}

// Bytes from the character sets' code tables.
const Case kIconvCases[] = {
    {{"iconv", "--from", "UTF-8", "--to", "ISO-8859-15"},
     "gr\xc3\xbc\xc3\x9f"
     "e \xe2\x82\xac\n",
     0,
     "gr\xfc\xdf"
     "e \xa4\n",
     ""},
    {{"iconv", "-f", "UTF-8", "-t", "UTF-16LE"},
     "A\xe2\x82\xac",
     0,
     std::string("A\0\xac\x20", 4),
     ""},
    {{"iconv", "--from=ISO-8859-1", "--to=UTF-8"}, "\xe9t\xe9", 0, "\xc3\xa9t\xc3\xa9", ""},
    {{"iconv", "--from", "UTF-8", "--to", "UTF-8"}, "\xff", 0, "\xff", ""},
    {{"iconv", "--from", "UTF-8", "--to", "UTF-16BE"},
     "ab\xff"
     "cd",
     1,
     std::string("\0a\0b", 4),
     "kel iconv: standard input: cannot convert byte 2: it is not valid UTF-8\n"},
    {{"iconv", "-f", "utf-8", "-t", "UTF-8"},
     "ab\xc3",
     1,
     "ab",
     "kel iconv: standard input: incomplete character at the end, from byte 2\n"},
    {{"iconv", "--from", "UTF-8", "--to", "ISO-8859-1"},
     "x\xe2\x82\xac",
     1,
     "x",
     "kel iconv: standard input: cannot convert the character at byte 1: ISO-8859-1 has no such "
     "character\n"},
    // Dropping what cannot be converted: characters the target lacks and invalid bytes.
    {{"iconv", "-c", "--from", "UTF-8", "--to", "ISO-8859-1"},
     "x\xe2\x82\xacy\xff\xc3\xa9z",
     0,
     "xy\xe9z",
     ""},
    {{"iconv", "--drop", "-f", "UTF-8", "-t", "UTF-16LE"},
     "a\x80\xc3\xa9",
     0,
     std::string("a\0\xe9\0", 4),
     ""},
    {{"iconv", "-c", "-f", "UTF-8", "-t", "UTF-8"},
     "a\xff"
     "b",
     0,
     "ab",
     ""},
    {{"iconv", "-c", "-f", "UTF-8", "-t", "ASCII//TRANSLIT"},
     "\xe2\x82\xac \xf0\x9f\x98\x80!",
     0,
     "EUR ?!",
     ""},
    {{"iconv", "-c", "-f", "UTF-8", "-t", "ISO-8859-1"},
     "\xe2\x82\xac\xe2\x82",
     1,
     "",
     "kel iconv: standard input: incomplete character at the end, from byte 3\n"},
    {{"iconv", "--from", "UTF-8", "--to", "UTF-16LE"},
     "A\xe2\x82",
     1,
     std::string("A\0", 2),
     "kel iconv: standard input: incomplete character at the end, from byte 1\n"},
    {{"iconv", "--from", "NO-SUCH-SET", "--to", "UTF-8"},
     "",
     1,
     "",
     "kel iconv: iconv knows no conversion from NO-SUCH-SET to UTF-8\n"},
    {{"iconv", "--from", "UTF-8"}, "", 2, "", "both --from and --to are needed"},
    {{"iconv", "--to", "UTF-8"}, "", 2, "", "both --from and --to are needed"},
    {{"iconv", "--from", "a", "--to", "b", "x", "y"}, "", 2, "", "one FILE at most"},
    {{"iconv", "-l", "-f", "UTF-8"}, "", 2, "", "--list takes no other options and no FILE"},
    {{"iconv", "--list", "x"}, "", 2, "", "--list takes no other options and no FILE"},
};

// Output converted before a fault is kept: "x" and a euro sign to ISO-8859-1 leaves "x", fails
// with status 1 and names byte 1, where the character starts. With -c the euro sign is dropped,
// yet a character cut off at the end still fails: after its three bytes, the two left over are
// reported from byte 3. Expected UTF-16 text is built with an explicit length, since a plain
// literal would stop at its first NUL.
TEST(KelIconv, Conversions) {
    for (const Case &c : kIconvCases) check(c);
}

// Text with one- to four-byte characters, in pieces that cut characters in two, comes out of
// a stateless and a stateful conversion as the system's iconv writes it, and converts back.
TEST(KelIconv, StreamsLikeTheSystemTool) {
    kel::test::TempDir dir;
    std::string text;
    // Some literals are split because a hex escape takes in every hex digit that follows: "\x9fe"
    // would be read as one escape, not as a byte and the letter e.
    const char *words[] = {"plain ",
                           "gr\xc3\xbc\xc3\x9f"
                           "e ",
                           "\xe2\x82\xac ", "\xf0\x9f\x98\x80 ", "\xe6\x97\xa5\xe6\x9c\xac\n"};
    // Adding i / 3 shifts the order, so the picks repeat after 15 words instead of 5. Those 15
    // words hold each entry three times and come to 90 bytes, which does not divide a power of
    // two, so characters fall at changing offsets within blocks of such sizes. The text ends with
    // a whole word and so never with part of a character.
    for (int i = 0; text.size() < 2 * 1024 * 1024; ++i) text += words[(i * 7 + i / 3) % 5];
    ASSERT_TRUE(write_file(dir.file("text"), text));
    // UTF-7 is the stateful one: it writes runs of Base64 in which bits carry over from one
    // character to the next, so the conversion state has to last from one piece of input to the
    // next. UTF-16BE names its byte order, so no byte order mark is expected.
    for (const char *to : {"UTF-16BE", "UTF-7"}) {
        SCOPED_TRACE(to);
        KelRun there;
        there.args = {"iconv", "--from", "UTF-8", "--to", to, dir.file("text")};
        there.stdout_path = dir.file("there");
        EXPECT_EQ(run_kel(there).status, 0);
        auto [st, expected] =
            shell(std::string("iconv -f UTF-8 -t ") + to + " " + dir.file("text"));
        ASSERT_EQ(st, 0);
        EXPECT_TRUE(read_file(dir.file("there")) == expected);

        KelRun back;
        back.args = {"iconv", "--from", to, "--to", "UTF-8"};
        // The way back starts from kel's own output, so this half tests decoding from the target
        // set as well as the round trip.
        back.stdin_path = dir.file("there");
        back.stdout_path = dir.file("back");
        EXPECT_EQ(run_kel(back).status, 0);
        EXPECT_TRUE(read_file(dir.file("back")) == text);
    }
}

// Text mixing characters of one to four bytes with characters ISO-8859-1 and ASCII lack and
// bytes that are not UTF-8, over many pieces of input: -c leaves out what iconv -c leaves
// out, converting from UTF-8 and from UTF-16LE.
TEST(KelIconv, DropsLikeTheSystemTool) {
    kel::test::TempDir dir;
    // The last three entries are broken only in some company. "\xc3" followed by "\x80x" forms a
    // valid character, U+00C0, which ISO-8859-1 has and ASCII lacks; before any other entry it is
    // a stray lead byte to be dropped.
    const char *words[] = {"plain ",
                           "gr\xc3\xbc\xc3\x9f"
                           "e ",
                           "\xe2\x82\xac ",
                           "\xf0\x9f\x98\x80 ",
                           "\xe6\x97\xa5\n",
                           "\xff",
                           "\xc3",
                           "\x80x"};
    // The seed, the word list and the size together decide the last word. It must not be "\xc3": a
    // character cut off at the end gives status 1 even with -c, and the runs below expect 0.
    std::mt19937 rng(5);
    std::string text;
    while (text.size() < 1500000) text += words[rng() % 8];
    ASSERT_TRUE(write_file(dir.file("utf-8"), text));
    // The system's tool has already dropped the invalid bytes here, so the UTF-16LE runs test only
    // characters that the target lacks. The four-byte character becomes a surrogate pair.
    auto [st16, utf16] = shell("iconv -c -f UTF-8 -t UTF-16LE " + dir.file("utf-8"));
    ASSERT_EQ(st16, 0);
    ASSERT_TRUE(write_file(dir.file("utf-16le"), utf16));
    for (const char *from : {"UTF-8", "UTF-16LE"}) {
        // The targets drop different amounts. ASCII turns "grüße " into "gre ", ISO-8859-1 keeps
        // that word but loses the euro sign, and the two Unicode forms lose only invalid bytes.
        // UTF-8 to UTF-8 belongs here because -c must filter even when both names are the same.
        for (const char *to : {"ISO-8859-1", "ASCII", "UTF-16BE", "UTF-8"}) {
            SCOPED_TRACE(std::string(from) + " to " + to);
            // Wrapping the literal in std::string compares the text; two char pointers would
            // compare addresses.
            std::string in = dir.file(from == std::string("UTF-8") ? "utf-8" : "utf-16le");
            KelRun run;
            run.args = {"iconv", "-c", "-f", from, "-t", to, in};
            run.stdout_path = dir.file("out");
            kel::test::KelResult r = run_kel(run);
            EXPECT_EQ(r.status, 0) << r.err;
            auto [st, expected] =
                shell(std::string("iconv -c -f ") + from + " -t " + to + " " + in);
            ASSERT_EQ(st, 0);
            EXPECT_TRUE(read_file(dir.file("out")) == expected);
        }
    }
}

TEST(KelIconv, ListsWhatTheSystemToolKnows) {
    kel::test::KelResult r = run_kel({"iconv", "--list"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto [st, expected] = shell("iconv -l");
    ASSERT_EQ(st, 0);
    EXPECT_EQ(r.out, expected);
    // Two empty lists would also be equal, so one known entry is looked for, in the form with the
    // trailing slashes that the list uses.
    EXPECT_NE(r.out.find("UTF-8//"), std::string::npos);
    EXPECT_EQ(run_kel({"iconv", "-l"}).out, expected);
}

TEST(KelVersion, NamesTheLibraryVersion) {
    kel::test::KelResult r = run_kel({"version"});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the start, so this is a prefix test that returns 0
    // or npos. The literal holds the version three times, and all three must change together with
    // the program and library.
    EXPECT_EQ(r.out.rfind("kel 1.5.3\nlibkel-util-1 1.5.3 (built against 1.5.3)\n", 0), 0u)
        << r.out;
    // Only the name is checked; the text after it is left open.
    EXPECT_NE(r.out.find("Expat "), std::string::npos) << r.out;
    EXPECT_EQ(run_kel({"--version"}).out, r.out);
    check({{"version", "x"}, "", 2, "", "kel version: takes no arguments"});
}

// The test below looks for these names in the program's list but not the other way round, so a new
// command goes untested until it is added here.
const char *const kCommands[] = {"tour", "version", "dbm",    "passwd", "digest", "uuid",
                                 "uri",  "date",    "base64", "iconv",  "xml"};

// Every command explains itself on --help (and through "kel help"), and the program lists
// them all.
TEST(KelProgram, HelpAndCommandList) {
    kel::test::KelResult list = run_kel({"--help"});
    EXPECT_EQ(list.status, 0);
    for (const char *name : kCommands) {
        SCOPED_TRACE(name);
        // The line break and two spaces before the name, with the space after it, tie the match to
        // the start of an entry, so a mention inside a description or a longer name does not
        // count.
        EXPECT_NE(list.out.find(std::string("\n  ") + name + " "), std::string::npos);
        for (const char *flag : {"--help", "-h"}) {
            kel::test::KelResult r = run_kel({name, flag});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out.rfind(std::string("usage: kel ") + name, 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
            // Compared inside the flag loop, so --help, -h and "kel help" must all give the same
            // text.
            EXPECT_EQ(run_kel({"help", name}).out, r.out);
        }
    }
    EXPECT_EQ(run_kel({"help"}).out, list.out);
    // The type is spelled out because bare braces could also stand for an empty KelRun. Without a
    // command the program prints the same list, but on standard error and with status 2, since
    // nobody asked for help.
    kel::test::KelResult bare = run_kel(std::vector<std::string>{});
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.err, list.out);
    check({{"nosuch"}, "", 2, "", "kel: no command 'nosuch'"});
    check({{"help", "nosuch"}, "", 2, "", "kel: no command 'nosuch'"});
}

// Options are explained in the help of their command, which the manual page is made from.
TEST(KelProgram, HelpNamesTheOptions) {
    // Each entry is the exact left column of a help line, short form, long form and value name
    // included, so rewording any of them means changing it here too. Commands not named here, such
    // as uri and date, are not checked.
    const std::vector<std::pair<const char *, std::vector<const char *>>> commands = {
        {"digest", {"--tag", "-c, --check LIST", "--quiet", "--status"}},
        {"passwd", {"--bcrypt", "--yescrypt", "--sha512", "--md5", "--sha1", "--cost N"}},
        {"uuid", {"--random", "-n N, --count N"}},
        {"base64", {"-d, --decode", "-w, --wrap COLS"}},
        {"iconv", {"-f, --from CHARSET", "-t, --to CHARSET", "-c, --drop", "-l, --list"}},
        {"dbm", {"--type TYPE", "--raw", "-q, --quiet"}},
    };
    for (const auto &[name, options] : commands) {
        std::string help = run_kel({name, "--help"}).out;
        for (const char *option : options) {
            SCOPED_TRACE(std::string(name) + " " + option);
            // The space after the option requires its explanation to begin on the same line; an
            // entry followed directly by a line break would fail.
            EXPECT_NE(help.find("\n  " + std::string(option) + " "), std::string::npos) << help;
        }
    }
}

// Words after "--" are arguments even when they look like options, and "-" is standard
// input.
TEST(KelProgram, DoubleDashEndsOptions) {
    check({{"base64", "--", "-"}, "f", 0, "Zg==\n", ""});
    // Status 1, used for a bad date, instead of 2 for wrong usage shows that the word was read as
    // a date and not as the option.
    check({{"date", "--", "--http"}, "", 1, "", "kel date: '--http' is not a date"});
}

}  // namespace
