/*
 * Free-function forms of the two listers: each passes its arguments to the default Env and returns
 * that Env's Status untouched.
 */
#include "platform/dir.h"

namespace tessaly::platform {

Status ListSubfolders(const std::string& folder, std::vector<std::string>* names) {
  return Env::Default()->ListSubfolders(folder, names);
}

Status ListFiles(const std::string& folder, std::vector<FileEntry>* files,
                 std::vector<UnexaminedEntry>* unexamined) {
  return Env::Default()->ListFiles(folder, files, unexamined);
}

}  // namespace tessaly::platform
