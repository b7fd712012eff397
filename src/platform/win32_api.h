#pragma once
// <windows.h> for the program's own Windows code. windows.h defines DeleteFile and CreateFile as
// macros for their narrow or wide forms, which would rename Env::DeleteFile and
// Folder::CreateFile wherever it is seen: include this header instead, and name the wide calls
// (DeleteFileW, CreateFileW) in full.
#include <windows.h>
// Also defines those macros; GetNamedSecurityInfoW.
#include <aclapi.h>
#undef DeleteFile
#undef CreateFile
