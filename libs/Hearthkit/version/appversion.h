// The application's version text: an override, the development text of a
// build run from a work tree, or the product's installed version.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A non-empty override (255 characters at most) is the version text.
void appSetVersionOverride(const char *text);
// "dev: <last-change time of the executable, as ctime writes it> <branch>"
// (the branch number of the primary data folder, -1 without a version-control
// client), in a 100-byte buffer.
const char *appGetDevVersionText(void);
// The override; the development text when the program does not run from its
// installation directory and the packed data archive is missing; else the
// product's "CurrentVersion", or "Could not find registry key". A null
// product means the application's name.
const char *appGetVersionString(const char *product);
const char *appGetVersionStringForApp(void);
const char *appGetVersionStringFor(const char *product);

// The MD5 of a whole file through the calling thread's MD5 object, as the
// crypto wrappers' four digest words; 0 when the file cannot be loaded
// (digestOut untouched), else 1.
int fileMD5(const char *path, uint32_t digestOut[4]);

#ifdef __cplusplus
}
#endif
