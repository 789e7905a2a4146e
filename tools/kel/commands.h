// SPDX-License-Identifier: MIT
// The commands of the kel program, one per source file; main.cc lists them.
#ifndef KEL_TOOLS_KEL_COMMANDS_H
#define KEL_TOOLS_KEL_COMMANDS_H

#include "cli.h"

namespace kel::cli {

extern const Command kBase64Command;
extern const Command kDateCommand;
extern const Command kDbmCommand;
extern const Command kDigestCommand;
extern const Command kIconvCommand;
extern const Command kMemcacheCommand;
extern const Command kPasswdCommand;
extern const Command kSqlCommand;
extern const Command kTourCommand;
extern const Command kUriCommand;
extern const Command kUuidCommand;
extern const Command kVersionCommand;
extern const Command kXmlCommand;

}  // namespace kel::cli

#endif  // KEL_TOOLS_KEL_COMMANDS_H
