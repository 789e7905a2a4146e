// SPDX-License-Identifier: MIT
/** \file
 * URIs for the C++ interface: kel::Uri holds the components of a parsed URI (copies in the
 * pool given, so it lives as long as that pool), each a std::optional<std::string_view> that
 * is empty when the component is absent, which differs from an empty component.
 *
 * Parsing is lenient, as kel_uri.h says: no component is unescaped or normalised. Every
 * function is reentrant.
 * Threads: parsing and unparsing allocate in their pool and follow its thread rule. */
#ifndef KEL_URI_HPP
#define KEL_URI_HPP

#include <optional>
#include <string_view>

#include "kel_pools.hpp"
#include "kel_strings.hpp"
#include "kel_uri.h"

namespace kel {

/// The components of a URI (see the top of this header).
class Uri {
  public:
    /// Splits text into its components. KEL_EFAILED for a text that is no URI (see
    /// kel_uri_parse), KEL_EINVAL for one holding a NUL byte.
    /// \param pool the pool the components are copied into
    /// \param text the URI
    /// \return the components, or the status
    static Result<Uri> parse(PoolRef pool, std::string_view text) noexcept {
        return parsed(kel_uri_parse, pool, text);
    }
    /// Splits "host:port" (an IPv6 host in brackets) into hostname, port_text and port, with
    /// authority the whole text.
    /// \param pool the pool the components are copied into
    /// \param text the "host:port" text
    /// \return the components; KEL_EFAILED without a colon, for an empty port or one that is
    ///         not a whole number, or a bracketed host not followed by ":"; KEL_EINVAL for a
    ///         text holding a NUL byte
    static Result<Uri> parse_hostinfo(PoolRef pool, std::string_view text) noexcept {
        return parsed(kel_uri_parse_hostinfo, pool, text);
    }
    /// A copy of a C record; its texts are kept by pointer.
    /// \param u the record, whose texts must live as long as the Uri is used
    explicit Uri(const kel_uri_t &u) noexcept : u_(u) {}

    /// \return the C record, for the C calls
    const kel_uri_t &get() const noexcept { return u_; }
    /// One component: empty when it is absent, as the C record's null says.
    /// \return the component's text, or std::nullopt when it is absent
    ///@{
    std::optional<std::string_view> scheme() const noexcept { return part(u_.scheme); }
    std::optional<std::string_view> authority() const noexcept { return part(u_.authority); }
    std::optional<std::string_view> user() const noexcept { return part(u_.user); }
    std::optional<std::string_view> password() const noexcept { return part(u_.password); }
    std::optional<std::string_view> hostname() const noexcept { return part(u_.hostname); }
    std::optional<std::string_view> port_text() const noexcept { return part(u_.port_text); }
    std::optional<std::string_view> path() const noexcept { return part(u_.path); }
    std::optional<std::string_view> query() const noexcept { return part(u_.query); }
    std::optional<std::string_view> fragment() const noexcept { return part(u_.fragment); }
    ///@}
    /// The port number: written, or the scheme's default, or 0.
    /// \return the port
    kel_port_t port() const noexcept { return u_.port; }

    /// The URI put back together, leaving out what flags (KEL_URI_*) ask; in pool. A password
    /// is written as "XXXXXXXX" unless KEL_URI_REVEAL_PASSWORD is set.
    /// \param pool the pool the text lives in
    /// \param flags what to leave out, the KEL_URI_ flags or'ed
    /// \return the text, terminated; empty when memory ran out
    std::string_view unparse(PoolRef pool, unsigned flags = 0) const noexcept {
        return detail::view(kel_uri_unparse(pool.get(), &u_, flags));
    }

  private:
    static Result<Uri> parsed(kel_status_t (*f)(kel_pool_t *, const char *, kel_uri_t *),
                              PoolRef pool, std::string_view text) noexcept {
        detail::CText<> ctext(text);
        if (!ctext) return unexpected(ctext.failure());
        kel_uri_t u;
        if (Status s = f(pool.get(), ctext.c_str(), &u); !s.ok()) return unexpected(s);
        return Uri(u);
    }
    static std::optional<std::string_view> part(const char *p) noexcept {
        return p ? std::optional<std::string_view>(p) : std::nullopt;
    }
    kel_uri_t u_;
};

/// The default port of a scheme (compared without regard to case), 0 for an unknown one.
/// \param scheme the scheme's name, "http" for one
/// \return the port, or 0 (also for a name holding a NUL byte)
inline kel_port_t port_of_scheme(std::string_view scheme) noexcept {
    detail::CText<> c(scheme);
    return c ? kel_uri_port_of_scheme(c.c_str()) : 0;
}

}  // namespace kel

#endif  // KEL_URI_HPP
