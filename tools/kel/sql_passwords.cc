// SPDX-License-Identifier: MIT
// Connection texts of kel sql as messages show them: with every password hidden, in the
// key=value form and in URIs, and in the driver's own messages that repeat pieces of them.
#include "sql_passwords.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace kel::cli {
namespace {

// Connection texts shown in messages: every password in them, and any piece of a message
// that repeats one, reads "***". libpq takes passwords as the value of password= (sslpassword=
// for a key's) in the key=value form, bare or single-quoted with backslash escapes, and in a
// URI as the part of the user information after its colon or as a password= parameter.
constexpr const char kHidden[] = "***";

bool password_key(std::string_view key) {
    constexpr std::string_view kWord = "password";
    return key.size() >= kWord.size() &&
           strncasecmp(key.data() + key.size() - kWord.size(), kWord.data(), kWord.size()) == 0;
}

class Passwords {
  public:
    explicit Passwords(const char *params) : text_(params) {
        if (const size_t authority = scheme_length(); authority > 0) {
            uri(authority);
        } else {
            key_values();
        }
        for (const Span &v : values_) {
            const std::string secret = text_.substr(v.from, v.to - v.from);
            secrets_.push_back(secret);
            // libpq cuts a URI's user information at its first '@', and names what follows
            // the cut as a host: those pieces of a password are hidden too.
            for (size_t at = secret.find('@'); at != std::string::npos;
                 at = secret.find('@', at + 1))
                secrets_.push_back(secret.substr(at + 1));
        }
    }

    // The connection text with each password replaced.
    std::string shown() const {
        std::string out;
        size_t at = 0;
        for (const Span &v : values_) {
            out.append(text_, at, v.from - at);
            out += kHidden;
            at = v.to;
        }
        out.append(text_, at, std::string::npos);
        return out;
    }

    // A message with every password (and the whole connection text, should the message
    // repeat it) replaced.
    std::string scrub(const char *message) const {
        std::string out = message;
        if (!values_.empty()) replace_all(out, text_, shown(), false);
        for (const std::string &secret : secrets_) replace_all(out, secret, kHidden, true);
        return out;
    }

  private:
    struct Span {
        size_t from, to;
    };

    static bool word_char(const std::string &s, size_t i) {
        return i < s.size() && isalnum(static_cast<unsigned char>(s[i])) != 0;
    }

    // Replaces what by with; with whole set, only where what is not part of a longer word, so
    // that a short password does not eat into the words of the message around it.
    static void replace_all(std::string &s, const std::string &what, const std::string &with,
                            bool whole) {
        if (what.empty()) return;
        for (size_t at = 0; (at = s.find(what, at)) != std::string::npos;) {
            if (whole && ((at > 0 && word_char(s, at - 1)) || word_char(s, at + what.size()))) {
                ++at;
                continue;
            }
            s.replace(at, what.size(), with);
            at += with.size();
        }
    }

    // The length of the URI scheme and its "//" the text starts with, or 0 for none.
    size_t scheme_length() const {
        for (const char *scheme : {"postgresql://", "postgres://"}) {
            if (strncasecmp(text_.c_str(), scheme, strlen(scheme)) == 0) return strlen(scheme);
        }
        return 0;
    }

    void hide(size_t from, size_t to) {
        if (to > from) values_.push_back({from, to});
    }

    // scheme://[user[:password]@]hosts[/db][?key=value&...]
    void uri(size_t authority) {
        const size_t n = text_.size();
        const size_t path = std::min(text_.find('/', authority), n);
        // The last '@' before the path ends the user information, so that a password holding
        // an '@' of its own is hidden whole.
        size_t hosts = authority;
        const size_t at = path > authority ? text_.rfind('@', path - 1) : std::string::npos;
        if (at != std::string::npos && at >= authority) {
            const size_t colon = text_.find(':', authority);
            if (colon < at) hide(colon + 1, at);
            hosts = at + 1;
        }
        size_t q = text_.find('?', hosts);
        while (q != std::string::npos && q < n) {
            const size_t from = q + 1;
            size_t end = text_.find('&', from);
            if (end == std::string::npos) end = n;
            const size_t eq = text_.find('=', from);
            if (eq < end && password_key(std::string_view(text_).substr(from, eq - from)))
                hide(eq + 1, end);
            q = end;
        }
    }

    // key = value ..., a value bare or in single quotes, backslash escapes in both.
    void key_values() {
        const size_t n = text_.size();
        auto blank = [&](size_t i) { return isspace(static_cast<unsigned char>(text_[i])) != 0; };
        size_t i = 0;
        while (i < n) {
            while (i < n && blank(i)) ++i;
            const size_t key = i;
            while (i < n && text_[i] != '=' && !blank(i)) ++i;
            const bool secret = password_key(std::string_view(text_).substr(key, i - key));
            size_t j = i;
            while (j < n && blank(j)) ++j;
            // A password without its "=" is taken as meant all the same.
            if (j < n && text_[j] == '=') {
                ++j;
                while (j < n && blank(j)) ++j;
            } else if (!secret) {
                continue;
            }
            const bool quoted = j < n && text_[j] == '\'';
            size_t from = quoted ? j + 1 : j, k = from;
            while (k < n && (quoted ? text_[k] != '\'' : !blank(k)))
                k += text_[k] == '\\' && k + 1 < n ? 2 : 1;
            if (secret) hide(from, k);
            i = quoted && k < n ? k + 1 : k;
        }
    }

    std::string text_;
    std::vector<Span> values_;  // in the order of the text
    std::vector<std::string> secrets_;
};

}  // namespace

std::string shown_params(const char *params) {
    return Passwords(params).shown();
}

std::string scrubbed_message(const char *params, const char *message) {
    return Passwords(params).scrub(message);
}

}  // namespace kel::cli
