/*
 * Quotes single fields and splits command lines with a flag that flips at each double quote, so
 * blanks divide fields only outside quotes.
 */
#include "util/fields.h"

namespace tessaly::util {

std::string QuoteField(const std::string& field) {
  if (field.find_first_of(", ") == std::string::npos) return field;
  return "\"" + field + "\"";
}

Status SplitFields(const std::string& line, std::vector<std::string>* fields) {
  fields->clear();
  std::string field;
  bool inField = false, quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      // A quote opens a field without adding a byte; `a"b c"d` is one field, `ab cd`.
      inField = true;
    } else if (c == ' ' && !quoted) {
      if (inField) fields->push_back(field);
      field.clear();
      inField = false;
    } else {
      field += c;
      inField = true;
    }
  }
  if (quoted) return Status::Error("unclosed double quote");
  if (inField) fields->push_back(field);
  return Status::Ok();
}

}  // namespace tessaly::util
