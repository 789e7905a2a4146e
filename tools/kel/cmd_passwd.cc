// SPDX-License-Identifier: MIT
// kel passwd: password files of "user:hash" lines, or DBM files of user-to-hash pairs:
// setting, deleting and checking a user's password. Passwords come from the terminal with
// echo off, or from standard input; never from the command line.
#include <crypt.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>

#include "commands.h"
#include "kel_dbm.h"
#include "kel_md5.h"
#include "kel_passwd.h"
#include "kel_random.h"
#include "kel_sha1.h"

namespace kel::cli {
namespace {

constexpr const char kHelp[] =
    "usage: kel passwd [--bcrypt | --yescrypt | --sha512 | --md5 | --sha1] [--cost N]\n"
    "                  [--stdin] FILE USER\n"
    "       kel passwd --delete FILE USER\n"
    "       kel passwd --verify [--stdin] FILE USER\n"
    "       (each also with --dbm [--type TYPE])\n"
    "\n"
    "Manages a password file of \"user:hash\" lines: sets USER's password (adding USER, or\n"
    "creating FILE with mode 0600, when missing), deletes USER, or checks a password against\n"
    "USER's hash. The password is read from the terminal with echo off, twice when it is set;\n"
    "with --stdin it is the first line of standard input instead. It is never taken from the\n"
    "command line, where other users could see it.\n"
    "\n"
    "FILE is replaced as a whole: the new text is written beside it, flushed to disk and\n"
    "renamed over it, keeping its permissions (and owner, where allowed), so a crash never\n"
    "leaves half a file. Two runs on one FILE at once take turns. Other lines stay as they\n"
    "are.\n"
    "\n"
    "  --bcrypt     (default) a bcrypt hash, \"$2y$\"\n"
    "  --cost N     bcrypt's cost, 4 to 31 (default 10); each step doubles the work\n"
    "  --yescrypt   a yescrypt hash, \"$y$\", with libxcrypt's default cost\n"
    "  --sha512     a SHA-512 crypt hash, \"$6$\", with 5000 rounds\n"
    "  --md5        an iterated MD5 hash, \"$kel1$\"\n"
    "  --sha1       an unsalted SHA-1 hash, \"{SHA}\" (only for programs that need it)\n"
    "  --delete     remove USER\n"
    "  --verify     check a password; exit status 0 when it matches\n"
    "  --stdin      read the password from standard input\n"
    "  --dbm        FILE is a DBM database from users to hashes instead of a text file\n"
    "  --type TYPE  with --dbm: the database type (sdbm, the default, or gdbm, ...)\n"
    "\n"
    "The yescrypt and SHA-512 hashes are made by libxcrypt, so crypt(3) and the system's\n"
    "password files read them. --verify checks a password against a hash of any of these\n"
    "forms, and of any other form crypt(3) knows (\"$1$\", \"$5$\", \"$2b$\", ...).\n"
    "\n"
    "Salts come from the system's random source. Exit status 1 when FILE cannot be read or\n"
    "written, USER is not there (--delete, --verify), the password does not match, or the two\n"
    "passwords typed differ.\n";

// The longest password read; longer input is refused rather than cut.
constexpr std::size_t kMaxPassword = 4096;
constexpr std::uint64_t kDefaultCost = 10;
constexpr std::uint64_t kMinCost = 4, kMaxCost = 31;
// Bytes of random salt: what bcrypt takes, and 128 bits for yescrypt and SHA-512 crypt,
// which libxcrypt turns into salts of 22 and 16 characters. An MD5-crypt salt takes one byte
// for each of its characters.
constexpr std::size_t kSaltBytes = KEL_BCRYPT_SALT_MIN;
static_assert(kSaltBytes == 16);
constexpr std::size_t kMd5Salt = KEL_MD5_PASSWORD_SALT_MAX;
// The largest password file read into memory.
constexpr std::size_t kMaxFile = std::size_t{64} << 20;
// Tries to lock FILE when others keep replacing it under us.
constexpr int kLockTries = 100;
// Permissions of a file or database made here: rw------- before the umask.
constexpr mode_t kNewFileMode = 0600;
constexpr kel_fileperms_t kNewDbPerms = KEL_FPROT_UREAD | KEL_FPROT_UWRITE;

constexpr std::array<char, 64> kSaltChars = {
    '.', '/', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D',
    'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T',
    'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',
    'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z'};
static_assert(kSaltChars.size() == 64);

enum class Form { kBcrypt, kYescrypt, kSha512, kMd5, kSha1 };

// The forms libxcrypt makes for us, by the prefix of their settings.
const char *crypt_prefix(Form form) {
    return form == Form::kYescrypt ? "$y$" : form == Form::kSha512 ? "$6$" : nullptr;
}

// A password in a buffer that is wiped when it goes.
class Secret {
  public:
    Secret() = default;
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    ~Secret() { explicit_bzero(buf_, sizeof buf_); }
    char *data() { return buf_; }
    const char *c_str() const { return buf_; }
    std::size_t size() const { return strlen(buf_); }
    bool operator==(const Secret &o) const { return strcmp(buf_, o.buf_) == 0; }

  private:
    char buf_[kMaxPassword + 2] = {};
};

// The terminal's settings while echo is off, for the signal handler to put back.
int g_tty = -1;
struct termios g_saved;

void restore_and_die(int sig) {
    tcsetattr(g_tty, TCSAFLUSH, &g_saved);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Reads one line from fd into s, without its line end. KEL_SUCCESS; KEL_EOF when nothing
// came; KEL_ERANGE for a line longer than kMaxPassword; a read error's status.
kel_status_t read_line(int fd, Secret &s) {
    std::size_t n = 0;
    char *p = s.data();
    for (;;) {
        char c;
        ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) {
            if (n == 0) return KEL_EOF;
            break;
        }
        if (c == '\n') break;
        if (n == kMaxPassword) return KEL_ERANGE;
        p[n++] = c;
    }
    if (n > 0 && p[n - 1] == '\r') --n;
    p[n] = '\0';
    return KEL_SUCCESS;
}

// Asks on the terminal for a password with echo off.
kel_status_t ask(int tty, const char *prompt, Secret &s) {
    struct termios quiet;
    if (tcgetattr(tty, &g_saved) != 0) return errno;
    quiet = g_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    quiet.c_lflag |= ECHONL;
    g_tty = tty;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) signal(sig, restore_and_die);
    // Flushing drops anything typed before the prompt, which was typed with echo on.
    kel_status_t rv = KEL_SUCCESS;
    if (tcsetattr(tty, TCSAFLUSH, &quiet) != 0) rv = errno;
    if (rv == KEL_SUCCESS) {
        if (write(tty, prompt, strlen(prompt)) < 0) rv = errno;
    }
    if (rv == KEL_SUCCESS) rv = read_line(tty, s);
    tcsetattr(tty, TCSAFLUSH, &g_saved);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) signal(sig, SIG_DFL);
    g_tty = -1;
    return rv;
}

struct Request {
    Context &ctx;
    const char *file;
    const char *user;
    bool from_stdin;
};

int too_long(const Request &r) {
    return fail_plain(r.ctx, "the password is longer than %zu bytes", kMaxPassword);
}

// The password: the first line of standard input, or typed on the terminal (twice when
// confirm is set).
int get_password(const Request &r, bool confirm, Secret &pw) {
    kel_status_t rv;
    if (r.from_stdin) {
        rv = read_line(STDIN_FILENO, pw);
        if (rv == KEL_EOF) return fail_plain(r.ctx, "no password on standard input");
        if (rv == KEL_ERANGE) return too_long(r);
        if (rv != KEL_SUCCESS) return fail(r.ctx, rv, "reading the password");
        return kContinue;
    }
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        return fail(r.ctx, errno, "no terminal to ask for the password (use --stdin)");
    }
    std::string prompt =
        std::string(confirm ? "New password for " : "Password for ") + r.user + ": ";
    rv = ask(tty, prompt.c_str(), pw);
    if (rv == KEL_SUCCESS && confirm) {
        Secret again;
        rv = ask(tty, "Repeat the new password: ", again);
        if (rv == KEL_SUCCESS && !(again == pw)) {
            close(tty);
            return fail_plain(r.ctx, "the two passwords differ");
        }
    }
    close(tty);
    if (rv == KEL_EOF) return fail_plain(r.ctx, "no password typed");
    if (rv == KEL_ERANGE) return too_long(r);
    if (rv != KEL_SUCCESS) return fail(r.ctx, rv, "reading the password from the terminal");
    return kContinue;
}

// A yescrypt or SHA-512 crypt hash of pw through libxcrypt, its setting made of the salt
// bytes with the default cost.
kel_status_t crypt_hash(const char *prefix, const Secret &pw, const unsigned char *salt,
                        std::size_t salt_len, std::string &hash) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    errno = 0;
    if (crypt_gensalt_rn(prefix, 0, reinterpret_cast<const char *>(salt),
                         static_cast<int>(salt_len), setting, sizeof setting) == nullptr) {
        return errno != 0 ? errno : KEL_EINVAL;
    }
    // The work area holds the password's intermediate state: zeroed first, wiped after.
    auto data = std::make_unique<crypt_data>();
    errno = 0;
    const char *out = crypt_rn(pw.c_str(), setting, data.get(), sizeof *data);
    kel_status_t rv = KEL_SUCCESS;
    if (out == nullptr || out[0] == '*') {
        rv = errno != 0 ? errno : KEL_EINVAL;
    } else {
        hash = out;
    }
    explicit_bzero(data.get(), sizeof *data);
    explicit_bzero(setting, sizeof setting);
    return rv;
}

// The hash of pw in the form asked for, with a fresh salt.
int make_hash(const Request &r, Form form, unsigned cost, const Secret &pw, std::string &hash) {
    if (pw.size() == 0) return fail_plain(r.ctx, "the password is empty");
    char out[KEL_BCRYPT_PASSWORD_BUFSIZE + KEL_MD5_PASSWORD_BUFSIZE + KEL_SHA1_PASSWORD_BUFSIZE];
    out[0] = '\0';
    unsigned char salt[kSaltBytes];
    kel_status_t rv = KEL_SUCCESS;
    if (form != Form::kSha1) rv = kel_generate_random_bytes(salt, sizeof salt);
    if (rv != KEL_SUCCESS) return fail(r.ctx, rv, "making a salt");
    switch (form) {
        case Form::kBcrypt:
            if (pw.size() > 72) note(r.ctx, "bcrypt uses only the first 72 bytes of a password");
            rv = kel_bcrypt_encode(pw.c_str(), cost, salt, sizeof salt, out, sizeof out);
            break;
        case Form::kYescrypt:
        case Form::kSha512:
            rv = crypt_hash(crypt_prefix(form), pw, salt, sizeof salt, hash);
            break;
        case Form::kMd5: {
            static_assert(kMd5Salt <= kSaltBytes);
            char text[kMd5Salt + 1];
            // 256 is a multiple of 64, so every character is equally likely.
            for (std::size_t i = 0; i < kMd5Salt; ++i) text[i] = kSaltChars[salt[i] % 64];
            text[kMd5Salt] = '\0';
            rv = kel_md5_encode(pw.c_str(), text, out, sizeof out);
            break;
        }
        case Form::kSha1:
            note(r.ctx, "{SHA} hashes have no salt; prefer bcrypt where the reader allows");
            kel_sha1_base64(pw.c_str(), static_cast<int>(pw.size()), out);
            break;
    }
    explicit_bzero(salt, sizeof salt);
    if (rv != KEL_SUCCESS) return fail(r.ctx, rv, "hashing the password");
    if (crypt_prefix(form) == nullptr) hash = out;
    // A hash that does not check out would lock the user out; never store one.
    if (kel_password_validate(pw.c_str(), hash.c_str()) != KEL_SUCCESS) {
        return fail_plain(r.ctx, "the new hash does not check out, so it is not stored");
    }
    return kContinue;
}

// The hash stored for user in the lines of text, if any.
bool find_user(std::string_view text, std::string_view user, std::string *hash) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.size() > user.size() && line.substr(0, user.size()) == user &&
            line[user.size()] == ':') {
            line.remove_prefix(user.size() + 1);
            line = line.substr(0, line.find(':'));
            // A file written on another system may end its lines in CR LF.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            *hash = std::string(line);
            return true;
        }
    }
    return false;
}

kel_status_t read_all(int fd, std::string &text) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return KEL_SUCCESS;
        if (text.size() + static_cast<std::size_t>(n) > kMaxFile) return EFBIG;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

kel_status_t write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return KEL_SUCCESS;
}

// The file a path names, through a symbolic link, so replacing it keeps the link.
std::string real_target(const char *path) {
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path, resolved) != nullptr) return resolved;
    }
    return path;
}

// An open, exclusively locked FILE that is still the file its name names: another run may
// have renamed a new file over it while this one waited for the lock.
class LockedFile {
  public:
    ~LockedFile() {
        if (fd_ >= 0) close(fd_);
    }
    kel_status_t open(const std::string &path, bool create) {
        for (int i = 0; i < kLockTries; ++i) {
            fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), kNewFileMode);
            if (fd_ < 0) return errno;
            struct stat named;
            if (flock(fd_, LOCK_EX) != 0 || fstat(fd_, &st_) != 0) return errno;
            if (stat(path.c_str(), &named) == 0 && named.st_ino == st_.st_ino &&
                named.st_dev == st_.st_dev) {
                return KEL_SUCCESS;
            }
            close(fd_);
            fd_ = -1;
        }
        return KEL_EAGAIN;
    }
    int fd() const { return fd_; }
    const struct stat &info() const { return st_; }

  private:
    int fd_ = -1;
    struct stat st_ = {};
};

// Writes text beside path and renames it over path, with the permissions and owner of st.
kel_status_t replace(const std::string &path, const struct stat &st, std::string_view text) {
    std::string tmp = path + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    kel_status_t rv = write_all(fd, text);
    if (rv == KEL_SUCCESS && fchmod(fd, st.st_mode & 07777) != 0) rv = errno;
    if (rv == KEL_SUCCESS) {
        // Keeping the owner needs privileges we may not have; the file is ours then anyway.
        if (fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM) rv = errno;
        if (rv == KEL_SUCCESS && fsync(fd) != 0) rv = errno;
    }
    if (close(fd) != 0 && rv == KEL_SUCCESS) rv = errno;
    if (rv == KEL_SUCCESS && rename(tmp.c_str(), path.c_str()) != 0) rv = errno;
    if (rv != KEL_SUCCESS) {
        unlink(tmp.c_str());
        return rv;
    }
    // The rename itself is on disk once the folder is.
    std::string dir = path.substr(0, path.rfind('/') + 1);
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return KEL_SUCCESS;
}

// Sets (hash not null) or deletes user's line of the text file.
int change_file(const Request &r, const std::string *hash) {
    std::string path = real_target(r.file);
    LockedFile f;
    kel_status_t rv = f.open(path, hash != nullptr);
    if (rv != KEL_SUCCESS) return fail(r.ctx, rv, "opening %s", r.file);
    std::string text, out;
    if (rv = read_all(f.fd(), text); rv != KEL_SUCCESS) {
        return fail(r.ctx, rv, "reading %s", r.file);
    }
    std::string_view rest(text), user(r.user);
    bool found = false;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        bool mine = line.size() > user.size() && line.substr(0, user.size()) == user &&
                    line[user.size()] == ':';
        if (mine) {
            // The first line of the user takes the new hash; later ones are dropped.
            if (hash != nullptr && !found) out += std::string(user) + ":" + *hash + "\n";
            found = true;
            continue;
        }
        out.append(line);
        out += '\n';
    }
    if (!found) {
        if (hash == nullptr) {
            return fail_plain(r.ctx, "no user '%s' in %s", r.user, r.file);
        }
        out += std::string(user) + ":" + *hash + "\n";
    }
    if (rv = replace(path, f.info(), out); rv != KEL_SUCCESS) {
        return fail(r.ctx, rv, "replacing %s", r.file);
    }
    printf("%s %s %s %s.\n",
           hash == nullptr ? "Deleted"
           : found         ? "Updated"
                           : "Added",
           r.user, hash == nullptr ? "from" : "in", r.file);
    return kExitOk;
}

int verify(const Request &r, const std::string &hash) {
    Secret pw;
    if (int rc = get_password(r, false, pw); rc != kContinue) return rc;
    kel_status_t rv = kel_password_validate(pw.c_str(), hash.c_str());
    if (rv != KEL_SUCCESS) return fail_plain(r.ctx, "wrong password for %s", r.user);
    printf("The password of %s is correct.\n", r.user);
    return kExitOk;
}

int verify_file(const Request &r) {
    int fd = open(r.file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(r.ctx, errno, "opening %s", r.file);
    std::string text, hash;
    kel_status_t rv = read_all(fd, text);
    close(fd);
    if (rv != KEL_SUCCESS) return fail(r.ctx, rv, "reading %s", r.file);
    if (!find_user(text, r.user, &hash)) {
        return fail_plain(r.ctx, "no user '%s' in %s", r.user, r.file);
    }
    return verify(r, hash);
}

// The same three jobs on a DBM database: the user is the key, the hash the value.
enum class Job { kSet, kDelete, kVerify };

int on_dbm(const Request &r, const char *type, Job job, const std::string &hash) {
    int mode = job == Job::kSet      ? KEL_DBM_CREATE
               : job == Job::kDelete ? KEL_DBM_READWRITE
                                     : KEL_DBM_READONLY;
    kel_dbm_t *db;
    kel_status_t rv = kel_dbm_open_ex(&db, type, r.file, mode, kNewDbPerms, r.ctx.pool);
    if (const char *why = module_failure(r.ctx, rv, "dbm", type)) {
        return fail_text(r.ctx, why, "opening the %s database %s", type, r.file);
    }
    if (rv != KEL_SUCCESS) return fail(r.ctx, rv, "opening the %s database %s", type, r.file);
    kel_datum_t key{const_cast<char *>(r.user), strlen(r.user)};
    int status = kExitOk;
    bool had = kel_dbm_exists(db, key) != 0;
    if (job == Job::kSet) {
        kel_datum_t value{const_cast<char *>(hash.data()), hash.size()};
        rv = kel_dbm_store(db, key, value);
        if (rv != KEL_SUCCESS) {
            status = fail(r.ctx, rv, "storing %s in %s", r.user, r.file);
        } else {
            printf("%s %s in %s.\n", had ? "Updated" : "Added", r.user, r.file);
        }
    } else if (!had) {
        status = fail_plain(r.ctx, "no user '%s' in %s", r.user, r.file);
    } else if (job == Job::kDelete) {
        rv = kel_dbm_delete(db, key);
        if (rv != KEL_SUCCESS) {
            status = fail(r.ctx, rv, "deleting %s from %s", r.user, r.file);
        } else {
            printf("Deleted %s from %s.\n", r.user, r.file);
        }
    } else {
        kel_datum_t value;
        rv = kel_dbm_fetch(db, key, &value);
        if (rv == KEL_SUCCESS && value.dptr == nullptr) rv = KEL_NOTFOUND;
        if (rv != KEL_SUCCESS) {
            status = fail(r.ctx, rv, "reading %s from %s", r.user, r.file);
        } else {
            std::string stored(value.dptr, value.dsize);
            kel_dbm_close(db);
            return verify(r, stored);
        }
    }
    kel_dbm_close(db);
    return status;
}

int run(Context &ctx, std::vector<const char *> &args) {
    bool bcrypt = false, yescrypt = false, sha512 = false, md5 = false, sha1 = false;
    bool del = false, check = false;
    bool from_stdin = false, dbm = false;
    const char *cost_text = nullptr, *type = nullptr;
    const Option options[] = {
        {"bcrypt", 0, &bcrypt, nullptr},    {"yescrypt", 0, &yescrypt, nullptr},
        {"sha512", 0, &sha512, nullptr},    {"md5", 0, &md5, nullptr},
        {"sha1", 0, &sha1, nullptr},        {"cost", 0, nullptr, &cost_text},
        {"delete", 0, &del, nullptr},       {"verify", 0, &check, nullptr},
        {"stdin", 0, &from_stdin, nullptr}, {"dbm", 0, &dbm, nullptr},
        {"type", 0, nullptr, &type},
    };
    if (int rc = parse(ctx, options, args); rc != kContinue) return rc;
    if (args.size() != 2) return usage(ctx, "needs a FILE and a USER");
    const char *user = args[1];
    if (user[0] == '\0' || strpbrk(user, ":\n\r") != nullptr) {
        return usage(ctx, "a user name must not be empty or hold ':' or a line end");
    }
    if (del && check) return usage(ctx, "--delete and --verify exclude each other");
    int forms = int{bcrypt} + int{yescrypt} + int{sha512} + int{md5} + int{sha1};
    if (forms > 1) {
        return usage(ctx, "one of --bcrypt, --yescrypt, --sha512, --md5 and --sha1 at most");
    }
    if ((del || check) && (forms > 0 || cost_text != nullptr)) {
        return usage(ctx, "--%s takes no hash options", del ? "delete" : "verify");
    }
    if (del && from_stdin) return usage(ctx, "--delete reads no password");
    if (type != nullptr && !dbm) return usage(ctx, "--type is for --dbm");
    std::uint64_t cost = kDefaultCost;
    if (cost_text != nullptr) {
        if (forms > int{bcrypt}) return usage(ctx, "--cost is for bcrypt");
        if (!parse_uint(cost_text, kMaxCost, &cost) || cost < kMinCost) {
            return usage(ctx, "--cost needs a number from %llu to %llu, not '%s'",
                         static_cast<unsigned long long>(kMinCost),
                         static_cast<unsigned long long>(kMaxCost), cost_text);
        }
    }
    Form form = yescrypt ? Form::kYescrypt
                : sha512 ? Form::kSha512
                : md5    ? Form::kMd5
                : sha1   ? Form::kSha1
                         : Form::kBcrypt;
    Request r{ctx, args[0], user, from_stdin};
    Job job = del ? Job::kDelete : check ? Job::kVerify : Job::kSet;

    std::string hash;
    if (job == Job::kSet) {
        Secret pw;
        if (int rc = get_password(r, true, pw); rc != kContinue) return rc;
        if (int rc = make_hash(r, form, static_cast<unsigned>(cost), pw, hash); rc != kContinue) {
            return rc;
        }
    }
    if (dbm) return on_dbm(r, type != nullptr ? type : "sdbm", job, hash);
    switch (job) {
        case Job::kSet:
            return change_file(r, &hash);
        case Job::kDelete:
            return change_file(r, nullptr);
        case Job::kVerify:
            return verify_file(r);
    }
    return kExitFailure;
}

}  // namespace

const Command kPasswdCommand = {"passwd", "password files: set, delete and check passwords", kHelp,
                                run};

}  // namespace kel::cli
