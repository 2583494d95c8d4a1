// Where the patch client is, as programs hand it to their children with
// " -SetPatchClient ".
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// "patchclientx64.exe" or "patchclient.exe".
const char *patchClientExeName(int x64);
// The first of: the setPatchClient64 / setPatchClient setting; in
// development mode coreDir/../../Utilities/bin/<name>; appDir/<name>; then,
// unless the program is a server or a client, the tools folder and
// c:/veldane/tools/bin. Null when none exists. Valid until the next call.
const char *patchClientFind(int x64, const char *coreDir, const char *appDir);
// "<path> -skipselfpatch", null when none is found.
const char *patchClientCommand(int x64, const char *coreDir, const char *appDir);
const char *patchClientCommandDefault(int x64);
// " -SetPatchClient " and the default command, or "".
const char *patchClientSetOption(int x64);
// " -SetPatchClient " and the found path, or "".
const char *patchClientSetOptionEx(int x64, const char *coreDir, const char *appDir);

#ifdef __cplusplus
}
#endif
