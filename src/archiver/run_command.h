#pragma once
// One archiver command line run to completion, with its whole output text (the listing of `l`,
// the report of `t`, the reason of a failure). Returns 0 on success, 1 when the operation failed,
// 2 for a malformed command line, 3 for an internal error. Never throws.
// Every file is reached through `env`. `context` (may be null) carries what the line cannot: see
// call_context.h (its env is not looked at). A build that left entries out still succeeds; they
// are in context->skipped, not in the output.
#include <string>

#include "archiver/call_context.h"
#include "platform/env.h"

namespace tessaly::archiver {

int RunCommand(platform::Env& env, const std::string& line, std::string* output,
               CallContext* context = nullptr) noexcept;

}  // namespace tessaly::archiver
