// SPDX-License-Identifier: MIT
// Helpers for the SDBM tests: the key hash written out as its rule states it, raw file access,
// pages built byte by byte, and child processes that talk to the test over pipes.
#ifndef KEL_TESTS_UTIL_DBM_SDBM_KEL_SDBM_TEST_SUPPORT_H
#define KEL_TESTS_UTIL_DBM_SDBM_KEL_SDBM_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

#include "kel_sdbm.h"

namespace kel::test {

// h = byte + 65599 * h over the bytes, modulo 2^32: the plain loop of the rule.
inline uint32_t rule_hash(std::string_view s) {
    uint32_t h = 0;
    for (unsigned char c : s) h = c + 65599u * h;
    return h;
}

inline kel_sdbm_datum_t datum(const std::string &s) {
    return {const_cast<char *>(s.data()), static_cast<int>(s.size())};
}

inline std::string text(kel_sdbm_datum_t d) {
    return d.dptr ? std::string(d.dptr, static_cast<size_t>(d.dsize)) : std::string();
}

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A page as it lies on disk: little-endian 16-bit words at the start.
struct RawPage {
    char bytes[KEL_SDBM_PAGE_SIZE] = {};
    void set(int word, int value) {
        bytes[2 * word] = static_cast<char>(value & 0xFF);
        bytes[2 * word + 1] = static_cast<char>((value >> 8) & 0xFF);
    }
    int get(int word) const {
        return static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * word]) |
                                    static_cast<uint8_t>(bytes[2 * word + 1]) << 8);
    }
    // Appends a pair by the packing rule, without the page operations.
    void add(const std::string &key, const std::string &value) {
        int n = get(0);
        int off = n > 0 ? get(n) : KEL_SDBM_PAGE_SIZE;
        off -= static_cast<int>(key.size());
        key.copy(bytes + off, key.size());
        set(n + 1, off);
        off -= static_cast<int>(value.size());
        value.copy(bytes + off, value.size());
        set(n + 2, off);
        set(0, n + 2);
    }
    std::string str() const { return std::string(bytes, sizeof bytes); }
};

// One direction of a conversation between two processes, one int at a time.
class Pipe {
  public:
    Pipe() { EXPECT_EQ(pipe(fd_), 0); }
    ~Pipe() {
        close(fd_[0]);
        close(fd_[1]);
    }
    void put(int v) const {
        EXPECT_EQ(write(fd_[1], &v, sizeof v), static_cast<ssize_t>(sizeof v));
    }
    int get() const {
        int v = -1;
        return read(fd_[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v) ? v : -1;
    }

  private:
    int fd_[2] = {-1, -1};
};

// Runs body in a child process; its result is the child's exit code.
class Child {
  public:
    explicit Child(const std::function<int()> &body) {
        pid_ = fork();
        if (pid_ == 0) _exit(body());
    }
    // True while the child has not ended.
    bool running() {
        if (code_ != kRunning) return false;
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == 0) return true;
        code_ = r == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    // The child's exit code, or -1 when it did not exit normally.
    int wait() {
        if (code_ == kRunning) {
            int status = 0;
            code_ =
                waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return code_;
    }

  private:
    static constexpr int kRunning = -2;
    pid_t pid_;
    int code_ = kRunning;
};

}  // namespace kel::test

#endif  // KEL_TESTS_UTIL_DBM_SDBM_KEL_SDBM_TEST_SUPPORT_H
