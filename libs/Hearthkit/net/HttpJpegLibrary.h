// Images that server-monitor pages show ("/viewimage?imageName=..."): named
// sources that produce JPEG bytes on request, the built-in "FILE" source,
// and the controller's request and answer.
//
// An image name as this server receives it is "<source>_<source's own
// argument>"; the front end's full name puts the server type and id before
// it ("%s_%d_" ...), which the controller uses to route the request.
#pragma once

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UrlArgumentList UrlArgumentList;
typedef struct Packet Packet;
typedef struct NetLink NetLink;

// On success bytes/count describe the image (valid only during the call)
// and extra is the source's own value (0 for "FILE"); on failure count is 0
// and error says why (valid only during the call).
typedef void (*JpegResultFn)(const char *bytes, int count, int extra, const char *error, void *userData);
// Must call done exactly once, at once or later.
typedef void (*JpegSourceFn)(const char *rest, UrlArgumentList *args, JpegResultFn done, void *userData);

// Adds or replaces a source.
void JpegRegisterSource(const char *name, JpegSourceFn fn);
// Looks the source up by the text before the first "_" and starts it with
// the rest; every failure reaches done.
void JpegRequest(const char *name, UrlArgumentList *args, JpegResultFn done, void *userData);
// "%s_%d_FILE_%s": the full image name of a file of this server.
void MakeFileJpegName(char **out, const char *path);

// The controller's CONTROLLER_REQUESTING_MONITORING_JPEG (read after its
// command); the answer HERE_IS_REQUESTED_MONITORING_JPEG goes back on link.
void HandleMonitoringJpegRequestFromController(Packet *pak, NetLink *link);

// The header HTML of an entity page: a screenshot link on a game server,
// else empty (a buffer of this module, overwritten by the next call).
char *GetEntityHTMLHeader(const char *pKeyString);

// Start-up step 5: the "FILE" source.
void JpegLibraryInit(void);

#ifdef __cplusplus
}
#endif
