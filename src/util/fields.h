#pragma once
// The fields of the command lines the program builds and reads: the archiver's ("u … @list")
// and the transfer control's ("PUT local remote"). One quoting rule for both.
#include <string>
#include <vector>

#include "platform/status.h"

namespace tessaly::util {

// `field` in double quotes when it holds a blank or a comma anywhere, else unchanged. Nothing
// inside is escaped; other white space (a tab) does not count.
std::string QuoteField(const std::string& field);

// Splits `line` into fields at blanks (runs of blanks count once); a double-quoted stretch may
// hold blanks and commas and the quotes themselves are dropped, so QuoteField's output comes
// back whole and `""` is an empty field. Clears `*fields` first. An unclosed quote is a failure.
Status SplitFields(const std::string& line, std::vector<std::string>* fields);

}  // namespace tessaly::util
