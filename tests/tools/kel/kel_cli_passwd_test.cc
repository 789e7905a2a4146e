// SPDX-License-Identifier: MIT
// kel passwd: password files set, updated, deleted and checked, with the passwords typed on a
// terminal (echo off, twice when set) or given on standard input. The bcrypt, yescrypt and
// SHA-512 lines are checked by libxcrypt's crypt_rn as well as by the library, and hashes made
// by crypt_rn verify with kel; the file is replaced whole and keeps its permissions.
#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kel_passwd.h"
#include "kel_run.h"
#include "kel_test.h"

namespace {

using kel::test::expect_kel;
using kel::test::KelCase;
using kel::test::KelRun;
using kel::test::read_file;
using kel::test::run_kel;
using kel::test::write_file;

// Each test has a temporary directory of its own, and the password file in it does not exist until
// a test or the program writes it.
class KelPasswd : public ::testing::Test {
  protected:
    std::string file() const { return dir_.file("htpasswd"); }
    // The hash stored for user, or "".
    std::string hash_of(const std::string &user) const {
        // Reads the file afresh on each call, so the answer reflects the last run of the program.
        std::string text = read_file(file());
        std::size_t at = text.find(user + ":");
        // A match counts only at the start of a line: at position 0 or right after a newline. The
        // test for npos stands before the look at the character in front, which would otherwise
        // read far outside the text.
        if (at != 0 && (at == std::string::npos || text[at - 1] != '\n')) return "";
        std::size_t end = text.find('\n', at);
        // Cuts out what lies between the colon and the end of the line. For "alice:H\n" at is 0
        // and end is 7, so one character is taken from position 6. Without a final newline the
        // length is huge and substr stops at the end of the text.
        return text.substr(at + user.size() + 1, end - at - user.size() - 1);
    }
    // Runs the program with the password as one line of standard input. Further options go before
    // the file and the user; the result is returned unchecked, so each caller judges the status
    // itself.
    kel::test::KelResult set_stdin(const std::string &user, const std::string &pw,
                                   std::vector<std::string> more = {}) {
        KelRun run;
        run.args = {"passwd", "--stdin"};
        run.args.insert(run.args.end(), more.begin(), more.end());
        run.args.push_back(file());
        run.args.push_back(user);
        run.input = pw + "\n";
        return run_kel(run);
    }
    kel::test::TempDir dir_;
};

// What libxcrypt itself makes of the password with the stored hash as its setting.
std::string crypt_of(const std::string &pw, const std::string &hash) {
    // Zeroed first, as the library expects of a work area that has not been used before.
    crypt_data data = {};
    // Only the method, the cost and the salt are read from the setting, so a complete hash can
    // serve as one. The right password then gives back that same hash, which is what the callers
    // compare.
    const char *out = crypt_rn(pw.c_str(), hash.c_str(), &data, sizeof data);
    // crypt_rn returns null when it cannot use the setting. The empty string then fails a
    // comparison with a stored hash.
    return out != nullptr ? out : "";
}

TEST_F(KelPasswd, BcryptLinesCheckedByLibxcrypt) {
    // Cost 5 means 2^5 = 32 rounds where the default of 10 means 1024, so the test stays quick.
    kel::test::KelResult r = set_stdin("alice", "correct horse", {"--cost", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Added alice in " + file() + ".\n");
    std::string h = hash_of("alice");
    // 7 characters of "$2y$05$", 22 of salt and 31 of hash make 60.
    EXPECT_EQ(h.size(), 60u);
    EXPECT_EQ(h.rfind("$2y$05$", 0), 0u) << h;
    EXPECT_EQ(crypt_of("correct horse", h), h);
    EXPECT_NE(crypt_of("correct horsE", h), h);
    EXPECT_EQ(kel_password_validate("correct horse", h.c_str()), KEL_SUCCESS);
    // The default form and cost; a fresh salt each time.
    EXPECT_EQ(set_stdin("bob", "correct horse").status, 0);
    std::string b = hash_of("bob");
    EXPECT_EQ(b.rfind("$2y$10$", 0), 0u) << b;
    EXPECT_EQ(crypt_of("correct horse", b), b);
    // Skips the 7 characters of method and cost and compares the 22 of salt. The passwords are the
    // same, so an equal salt would show that it was not drawn anew.
    EXPECT_NE(b.substr(7, 22), h.substr(7, 22));
    // A new user goes to the end, and alice's line must come through the second run unchanged.
    EXPECT_EQ(read_file(file()), "alice:" + h + "\nbob:" + b + "\n");
    // The program created this file itself, and only its owner may read and write it.
    EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// yescrypt and SHA-512 crypt lines, made through libxcrypt, read by crypt_rn: each with a
// fresh salt of the full length libxcrypt gives 16 random bytes.
TEST_F(KelPasswd, CryptFormsCheckedByLibxcrypt) {
    struct Form {
        const char *option;
        std::string prefix;  // up to the salt
        std::size_t salt_len;
    };
    // 16 bytes are 128 bits; at 6 bits a character that takes 22 characters, the yescrypt salt.
    // The SHA-512 form has at most 16 characters of salt.
    const Form forms[] = {{"--sha512", "$6$", 16}, {"--yescrypt", "$y$j9T$", 22}};
    for (const Form &f : forms) {
        SCOPED_TRACE(f.option);
        // Both forms use the same user in the same file, so the second pass also replaces a line
        // of another form.
        kel::test::KelResult r = set_stdin("carol", "tr0ub4dor & 3", {f.option});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string h = hash_of("carol");
        ASSERT_EQ(h.rfind(f.prefix, 0), 0u) << h;
        // The next "$" after the prefix ends the salt, so its position gives the salt's length: 3
        // + 16 = 19 for SHA-512 and 7 + 22 = 29 for yescrypt.
        EXPECT_EQ(h.find('$', f.prefix.size()), f.prefix.size() + f.salt_len) << h;
        EXPECT_EQ(crypt_of("tr0ub4dor & 3", h), h);
        EXPECT_NE(crypt_of("tr0ub4dor & 4", h), h);
        EXPECT_EQ(kel_password_validate("tr0ub4dor & 3", h.c_str()), KEL_SUCCESS);
        expect_kel({{"passwd", "--verify", "--stdin", file(), "carol"},
                    "tr0ub4dor & 3\n",
                    0,
                    "The password of carol is correct.\n",
                    ""});
        // Only the case of the first letter differs from the right password.
        expect_kel({{"passwd", "--verify", "--stdin", file(), "carol"},
                    "Tr0ub4dor & 3\n",
                    1,
                    "",
                    "kel passwd: wrong password for carol\n"});
        // Another run, another salt.
        EXPECT_EQ(set_stdin("carol", "tr0ub4dor & 3", {f.option}).status, 0);
        std::string again = hash_of("carol");
        // Compares just the part up to the end of the salt. Whole hashes would also differ if
        // something other than the salt had changed.
        EXPECT_NE(again.substr(0, f.prefix.size() + f.salt_len),
                  h.substr(0, f.prefix.size() + f.salt_len));
        EXPECT_EQ(crypt_of("tr0ub4dor & 3", again), again);
    }
}

// Hashes of the system's forms, not made by kel, verify with --verify: the published SHA-256
// and SHA-512 crypt test vectors, and hashes crypt_rn makes with a known setting.
TEST_F(KelPasswd, SystemHashesVerify) {
    const std::string pw = "Hello world!";
    std::vector<std::string> hashes = {
        "$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl/O817G3uBnIFNjnQJuesI68u4OTLiBFdcbYEdF"
        "CoEOfaS35inz1",
        "$6$rounds=10000$saltstringsaltst$OW1/O6BYHV6BcXZu8QVeXbDWra3Oeqh0sbHbbMCVNSnCM/UrjmM0Dp"
        "8vOuZeHBy/YTBmSK6H9qs/y3RnOaw5v.",
        "$5$saltstring$5B8vYYiY.CVt1RlTTf8KbXBH3hsxY/GNooZaBBGWEc5",
    };
    // Recomputes the first vector before it is used, so a slip in the text or a library without
    // this method shows here and not as a failure of the program.
    ASSERT_EQ(crypt_of(pw, hashes[0]), hashes[0]) << "libxcrypt disagrees with the vector";
    // These settings end with the salt; crypt_of adds the hash, and the loop below treats the
    // results like the fixed vectors.
    for (const char *setting :
         {"$y$j9T$F5Jx5fExrKuPp53xLKQ..1", "$1$saltsalt", "$2b$05$CCCCCCCCCCCCCCCCCCCCC."}) {
        std::string h = crypt_of(pw, setting);
        // An empty result means libxcrypt refused the setting. Stopping here keeps an empty hash
        // from being blamed on the program.
        ASSERT_FALSE(h.empty()) << setting;
        hashes.push_back(h);
    }
    for (const std::string &h : hashes) {
        SCOPED_TRACE(h);
        // The file is written anew for each hash, with another user in front, so the program has
        // to find the right line and not just the first.
        ASSERT_TRUE(write_file(file(), "someone:x\nhe:" + h + "\n"));
        expect_kel({{"passwd", "--verify", "--stdin", file(), "he"},
                    pw + "\n",
                    0,
                    "The password of he is correct.\n",
                    ""});
        // The same password without its exclamation mark.
        expect_kel({{"passwd", "--verify", "--stdin", file(), "he"},
                    "Hello world\n",
                    1,
                    "",
                    "kel passwd: wrong password for he\n"});
    }
}

TEST_F(KelPasswd, OtherForms) {
    EXPECT_EQ(set_stdin("m", "secret", {"--md5"}).status, 0);
    std::string m = hash_of("m");
    EXPECT_EQ(m.rfind("$kel1$", 0), 0u) << m;
    // This form has the library's own prefix, so only the library is asked to check it, not
    // crypt_rn.
    EXPECT_EQ(kel_password_validate("secret", m.c_str()), KEL_SUCCESS);
    // The unsalted form is the SHA-1 digest of the password in Base64.
    kel::test::KelResult r = set_stdin("s", "password", {"--sha1"});
    EXPECT_EQ(r.status, 0);
    // The run succeeds all the same: the remark about the missing salt is a warning on standard
    // error.
    EXPECT_NE(r.err.find("{SHA} hashes have no salt"), std::string::npos) << r.err;
    // With no salt the same password gives the same line each time, so it can be compared with a
    // fixed text.
    EXPECT_EQ(hash_of("s"), "{SHA}W6ph5Mm5Pz8GgiULbPgzG37mj9g=");
}

TEST_F(KelPasswd, UpdateDeleteVerifyKeepTheRest) {
    // The last line has no newline at its end, to see that the rewritten file gets one and that no
    // lines run together.
    ASSERT_TRUE(write_file(file(), "first:x\nalice:old\nlast:y"));
    // 0640 is not what a file newly made by the program gets (0600), so permissions that were not
    // carried over would be seen.
    ASSERT_EQ(chmod(file().c_str(), 0640), 0);
    struct stat before;
    ASSERT_EQ(stat(file().c_str(), &before), 0);
    kel::test::KelResult r = set_stdin("alice", "new one", {"--cost", "4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Updated alice in " + file() + ".\n");
    std::string h = hash_of("alice");
    // The new hash takes the place of the old one in the middle; the order of the users must not
    // change.
    EXPECT_EQ(read_file(file()), "first:x\nalice:" + h + "\nlast:y\n");
    struct stat after;
    ASSERT_EQ(stat(file().c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // A different inode number shows that a new file took the name. A reader that had the old one
    // open keeps a complete file.
    EXPECT_NE(after.st_ino, before.st_ino) << "the file was written in place";
    // Nothing is left beside it.
    int entries = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir_.path()))
        entries += !e.path().empty();
    // Only the password file itself may be in the directory; a temporary or lock file left behind
    // would make it two.
    EXPECT_EQ(entries, 1);

    expect_kel({{"passwd", "--verify", "--stdin", file(), "alice"},
                "new one\n",
                0,
                "The password of alice is correct.\n",
                ""});
    expect_kel({{"passwd", "--verify", "--stdin", file(), "alice"},
                "old\n",
                1,
                "",
                "kel passwd: wrong password for alice\n"});
    // Lines ending in CR LF, and fields after the hash, do not hide it.
    for (const std::string &text :
         {"other:x\r\nalice:" + h + ":comment\r\n", "alice:" + h + "\r\n"}) {
        // The hash has to end at the next colon or at the carriage return. If either were taken as
        // part of it, the right password would be refused.
        ASSERT_TRUE(write_file(dir_.file("crlf"), text));
        expect_kel({{"passwd", "--verify", "--stdin", dir_.file("crlf"), "alice"},
                    "new one\n",
                    0,
                    "The password of alice is correct.\n",
                    ""});
    }
    std::filesystem::remove(dir_.file("crlf"));
    expect_kel({{"passwd", "--verify", "--stdin", file(), "nobody"},
                "x\n",
                1,
                "",
                "kel passwd: no user 'nobody' in " + file() + "\n"});
    expect_kel({{"passwd", "--delete", file(), "first"},
                "",
                0,
                "Deleted first from " + file() + ".\n",
                ""});
    // Deleting a user who is gone is a failure, so a misspelt name does not pass for a success.
    expect_kel({{"passwd", "--delete", file(), "first"}, "", 1, "", "no user 'first' in"});
    EXPECT_EQ(read_file(file()), "alice:" + h + "\nlast:y\n");
    // Deleting rewrites the file too, and 0640 must survive that as well.
    EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
}

// Runs at the same time take turns on the file, so no update is lost.
TEST_F(KelPasswd, ConcurrentRunsLoseNothing) {
    // The shell starts the program itself, so the library path is exported for it. The twelve runs
    // go to the background together, and the file does not exist yet, so creating it is part of
    // the race.
    std::string cmd = "export LD_LIBRARY_PATH=" + kel::test::kel_prefix() + "/lib; for i in " +
                      "0 1 2 3 4 5 6 7 8 9 10 11; do echo pw$i | " + kel::test::kel_path() +
                      " passwd --stdin --md5 " + file() + " user$i >/dev/null & done; wait";
    // A bare wait gives 0 whatever the runs returned, so this only shows that the shell got
    // through; whether each run did its work is seen in the loop below.
    ASSERT_EQ(kel::test::shell(cmd).first, 0);
    for (int i = 0; i < 12; ++i) {
        std::string h = hash_of("user" + std::to_string(i));
        // A lost update would leave the user without a line, and the empty hash would not
        // validate. Each user has a different password, so mixed-up lines would be noticed too.
        EXPECT_EQ(kel_password_validate(("pw" + std::to_string(i)).c_str(), h.c_str()), KEL_SUCCESS)
            << i;
    }
}

// Through a symbolic link the file it points to is replaced, and the link stays.
TEST_F(KelPasswd, SymbolicLinkStays) {
    ASSERT_TRUE(write_file(dir_.file("real"), "a:b\n"));
    // file() names the link here, so the program is given the link and not the file behind it.
    std::filesystem::create_symlink(dir_.file("real"), file());
    EXPECT_EQ(set_stdin("c", "pw", {"--md5"}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
    // Read through the real name: the old line comes first and the new user after it, so the
    // change reached the target.
    EXPECT_EQ(read_file(dir_.file("real")).rfind("a:b\nc:$kel1$", 0), 0u);
}

TEST_F(KelPasswd, TypedOnTheTerminal) {
    KelRun run;
    run.args = {"passwd", "--cost", "4", file(), "tess"};
    // Each pair is a prompt and the answer typed to it. Setting a password asks twice.
    kel::test::KelResult r = kel::test::run_kel_tty(
        run,
        {{"New password for tess: ", "pa55 word\n"}, {"Repeat the new password: ", "pa55 word\n"}});
    EXPECT_EQ(r.status, 0) << r.out;
    // What the terminal showed is in r.out, so a password typed with echo on would turn up there.
    EXPECT_EQ(r.out.find("pa55"), std::string::npos) << "the password was echoed: " << r.out;
    std::string h = hash_of("tess");
    EXPECT_EQ(crypt_of("pa55 word", h), h);

    run.args = {"passwd", "--verify", file(), "tess"};
    // Checking asks once, with a prompt of its own, since there is nothing new to confirm.
    r = kel::test::run_kel_tty(run, {{"Password for tess: ", "pa55 word\n"}});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("The password of tess is correct."), std::string::npos) << r.out;

    run.args = {"passwd", file(), "tess"};
    r = kel::test::run_kel_tty(
        run, {{"New password for tess: ", "one\n"}, {"Repeat the new password: ", "two\n"}});
    EXPECT_EQ(r.status, 1);
    // The terminal turns the newline into CR LF, and error messages arrive in the same output as
    // the prompts.
    EXPECT_NE(r.out.find("kel passwd: the two passwords differ\r\n"), std::string::npos) << r.out;
    // The two entries are compared before anything is written, so the earlier hash must still be
    // there.
    EXPECT_EQ(hash_of("tess"), h) << "a failed change touched the file";
}

TEST_F(KelPasswd, NoTerminalNoPassword) {
    // Without --stdin the password is asked for on a terminal only; standard input is not used in
    // its place.
    expect_kel({{"passwd", file(), "u"},
                "",
                1,
                "",
                "kel passwd: no terminal to ask for the password (use --stdin): "});
    // Empty input and an empty line are different failures: here there is no line at all, in the
    // next case there is a line with nothing in it.
    expect_kel({{"passwd", "--stdin", file(), "u"},
                "",
                1,
                "",
                "kel passwd: no password on standard input\n"});
    expect_kel(
        {{"passwd", "--stdin", file(), "u"}, "\n", 1, "", "kel passwd: the password is empty\n"});
    // 5000 bytes without a newline: an overlong password has to be refused, not cut down to the
    // 4096 allowed.
    expect_kel({{"passwd", "--stdin", file(), "u"},
                std::string(5000, 'x'),
                1,
                "",
                "kel passwd: the password is longer than 4096 bytes\n"});
    // None of the failed runs above may have created the file.
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(KelPasswd, UsageErrors) {
    // A password as a third operand is refused like any other extra word. A user name cannot hold
    // ':' because the colon ends the name in the file. Costs 3 and 32 lie just outside the range
    // from 4 to 31.
    const KelCase cases[] = {
        {{"passwd"}, "", 2, "", "kel passwd: needs a FILE and a USER"},
        {{"passwd", file()}, "", 2, "", "needs a FILE and a USER"},
        {{"passwd", file(), "u", "secret"}, "", 2, "", "needs a FILE and a USER"},
        {{"passwd", file(), "a:b"}, "", 2, "", "must not be empty or hold ':'"},
        {{"passwd", file(), ""}, "", 2, "", "must not be empty"},
        {{"passwd", "--delete", "--verify", file(), "u"}, "", 2, "", "exclude each other"},
        {{"passwd", "--md5", "--sha1", file(), "u"},
         "",
         2,
         "",
         "one of --bcrypt, --yescrypt, --sha512, --md5 and --sha1 at most"},
        {{"passwd", "--sha512", "--yescrypt", file(), "u"}, "", 2, "", "one of --bcrypt"},
        {{"passwd", "--bcrypt", "--sha512", file(), "u"}, "", 2, "", "one of --bcrypt"},
        {{"passwd", "--verify", "--sha512", file(), "u"}, "", 2, "", "--verify takes no hash"},
        {{"passwd", "--yescrypt", "--cost", "5", file(), "u"}, "", 2, "", "--cost is for bcrypt"},
        {{"passwd", "--sha512", "--cost", "5", file(), "u"}, "", 2, "", "--cost is for bcrypt"},
        {{"passwd", "--delete", "--md5", file(), "u"}, "", 2, "", "--delete takes no hash options"},
        {{"passwd", "--verify", "--cost", "5", file(), "u"}, "", 2, "", "--verify takes no hash"},
        {{"passwd", "--delete", "--stdin", file(), "u"}, "", 2, "", "--delete reads no password"},
        {{"passwd", "--cost", "3", file(), "u"}, "", 2, "", "--cost needs a number from 4 to 31"},
        {{"passwd", "--cost", "32", file(), "u"}, "", 2, "", "--cost needs a number from 4 to 31"},
        {{"passwd", "--md5", "--cost", "5", file(), "u"}, "", 2, "", "--cost is for bcrypt"},
        {{"passwd", "--type", "gdbm", file(), "u"}, "", 2, "", "--type is for --dbm"},
        {{"passwd", "--password", "x", file(), "u"}, "", 2, "", "unknown option '--password'"},
    };
    for (const KelCase &c : cases) expect_kel(c);
}

TEST_F(KelPasswd, DbmFiles) {
    for (const char *type : {"sdbm", "gdbm"}) {
        SCOPED_TRACE(type);
        // A name for each type keeps the second pass from opening a database of the other format.
        std::string db = dir_.file(std::string("users-") + type);
        KelRun run;
        run.args = {"passwd", "--dbm", "--type", type, "--stdin", "--cost", "4", db, "ann"};
        run.input = "s3cret\n";
        kel::test::KelResult r = run_kel(run);
        EXPECT_EQ(r.status, 0) << r.err;
        expect_kel({{"passwd", "--dbm", "--type", type, "--verify", "--stdin", db, "ann"},
                    "s3cret\n",
                    0,
                    "The password of ann is correct.\n",
                    ""});
        // The hash is stored under the user's name, as any DBM reader sees it.
        kel::test::KelResult got = run_kel({"dbm", "--type", type, db, "get", "ann"});
        EXPECT_EQ(got.status, 0);
        // Takes off the newline that dbm get prints after the value, leaving the hash as it was
        // stored.
        std::string h = got.out.substr(0, got.out.size() - 1);
        EXPECT_EQ(crypt_of("s3cret", h), h);
        expect_kel({{"passwd", "--dbm", "--type", type, "--verify", "--stdin", db, "ann"},
                    "wrong\n",
                    1,
                    "",
                    "wrong password for ann"});
        // --delete reads no password, so it is run without --stdin; the second run must find the
        // user gone.
        expect_kel({{"passwd", "--dbm", "--type", type, "--delete", db, "ann"},
                    "",
                    0,
                    "Deleted ann from " + db + ".\n",
                    ""});
        expect_kel({{"passwd", "--dbm", "--type", type, "--delete", db, "ann"},
                    "",
                    1,
                    "",
                    "no user 'ann' in"});
    }
}

}  // namespace
