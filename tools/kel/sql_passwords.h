// SPDX-License-Identifier: MIT
// Connection texts of kel sql with their passwords hidden, for messages.
#ifndef KEL_TOOLS_KEL_SQL_PASSWORDS_H
#define KEL_TOOLS_KEL_SQL_PASSWORDS_H

#include <string>

namespace kel::cli {

// The connection text params with each password in it (the value of password= or
// sslpassword=, the password of a URI's user information, a password= parameter of a URI)
// replaced by "***".
std::string shown_params(const char *params);

// A message of the driver about params with every password of it, any piece of one libpq
// may name as a host, and params itself replaced as shown_params replaces them.
std::string scrubbed_message(const char *params, const char *message);

}  // namespace kel::cli

#endif  // KEL_TOOLS_KEL_SQL_PASSWORDS_H
