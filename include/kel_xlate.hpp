// SPDX-License-Identifier: MIT
/** \file
 * Character-set translation for the C++ interface: kel::Translator owns a translator of a pool
 * and closes it when destroyed (or by close()), and is safe after the pool goes (see
 * kel_pools.hpp). convert() works through buffers the caller owns and says how far it got.
 * Threads: a translator in iconv mode belongs to one thread at a time. */
#ifndef KEL_XLATE_HPP
#define KEL_XLATE_HPP

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "kel_pools.hpp"
#include "kel_strings.hpp"
#include "kel_xlate.h"

namespace kel {

/// Owns a translator between two character encodings (see the top of this header).
class Translator : public detail::Closable<Translator, kel_xlate_t, kel_xlate_close> {
  public:
    /// How far a conversion got: input bytes consumed, output bytes written.
    struct Progress {
        std::size_t consumed = 0;  ///< input bytes converted
        std::size_t produced = 0;  ///< output bytes written
    };

    /// A translator from from_charset to to_charset (names as iconv knows them; empty for the
    /// system's default encoding). The errno of a failing iconv_open, as KEL_EINVAL for a name
    /// the system does not know.
    /// \param pool the pool the translator lives in
    /// \param to_charset the encoding converted to
    /// \param from_charset the encoding converted from
    /// \return the owning handle, or the status
    static Result<Translator> open(PoolRef pool, std::string_view to_charset,
                                   std::string_view from_charset) noexcept {
        detail::CText<> to(to_charset);
        detail::CText<> from(from_charset);
        if (!to) return unexpected(to.failure());
        if (!from) return unexpected(from.failure());
        kel_xlate_t *x = nullptr;
        return made(
            kel_xlate_open(&x, to_charset.empty() ? KEL_CHARSET_DEFAULT : to.c_str(),
                           from_charset.empty() ? KEL_CHARSET_DEFAULT : from.c_str(), pool.get()),
            &x, pool.get());
    }
    /// An empty handle (get() null), to move a translator into.
    Translator() noexcept = default;

    /// Whether it converts byte for byte by table (single-byte or identity).
    /// \return true for a table; false for iconv, and for an empty handle
    bool single_byte() const noexcept {
        int on = 0;
        return get() && kel_xlate_sb_get(get(), &on) == KEL_SUCCESS && on != 0;
    }
    /// Converts as much of in as fits into out. KEL_SUCCESS also when out ran out first;
    /// KEL_INCOMPLETE when in ends inside a character (pass the rest again with more);
    /// KEL_EINVAL for an invalid sequence; *progress (when given) says how far it got either way.
    /// \param in the bytes to convert
    /// \param out where the converted bytes go
    /// \param progress where how far it got goes (may be null)
    /// \return the status
    Status convert(std::span<const std::byte> in, std::span<std::byte> out,
                   Progress *progress = nullptr) noexcept {
        if (progress) *progress = Progress{};
        if (!get()) return kClosed;
        kel_size_t in_left = in.size(), out_left = out.size();
        Status s = kel_xlate_conv_buffer(get(), reinterpret_cast<const char *>(in.data()), &in_left,
                                         reinterpret_cast<char *>(out.data()), &out_left);
        if (progress) *progress = Progress{in.size() - in_left, out.size() - out_left};
        return s;
    }
    /// Converts as much of the text in as fits into out, as the byte form does.
    /// \param in the text to convert
    /// \param out where the converted text goes (not terminated)
    /// \param progress where how far it got goes (may be null)
    /// \return the status, as the byte form gives it
    Status convert(std::string_view in, std::span<char> out,
                   Progress *progress = nullptr) noexcept {
        return convert(bytes_of(in), std::as_writable_bytes(out), progress);
    }
    /// The table entry for a byte, when the translator has a table.
    /// \param c the byte
    /// \return what c converts to; empty without a table, and for an empty handle
    std::optional<unsigned char> convert_byte(unsigned char c) const noexcept {
        const kel_int32_t v = get() ? kel_xlate_conv_byte(get(), c) : -1;
        return v < 0 ? std::nullopt : std::optional<unsigned char>(static_cast<unsigned char>(v));
    }
};

}  // namespace kel

#endif  // KEL_XLATE_HPP
