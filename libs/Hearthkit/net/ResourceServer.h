// The server side of the resource protocol: reading one client's request
// stream, writing its queued updates into a packet, fences in its queue,
// the sends a server starts itself, the editing login and the per-client
// diagnostics. The client records, their queues and the locks are in
// ResourceSystemIO.h and ResourceManager.h; the wire forms in
// ResourceClient.h.
#pragma once

#include <stdint.h>

#include "ResourceSystemIO.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Packet Packet;

// Whether a providing dictionary may answer now: on a game server only in
// edit mode when it requires editing mode to provide; elsewhere always.
int resDictCanProvideNow(ResourceDictionary *dict);
// Serving dictionaries (each needs a field table). Local editing override
// and request forwarding need a dictionary that provides missing data.
void resDictSetLocalEditingOverride(const char *dictName);
void resDictSetForwardRequests(const char *dictName);

// Reads requests up to the terminator and acts on them: 1 when every one
// was valid, else 0. A request for an unknown dictionary (other than one
// given to resServerIgnoreDictionary) ends the read; a stream cut short
// ends it too. Bad requests go to the bad-packet report.
int resServerProcessClientRequests(Packet *pak, ResourceClientCache *client);

// Writes the client's queued updates in queue order and the terminator;
// stops after the update that takes the packet above MaxResourcePacket
// bytes (the rest waits). userValue goes to the dictionaries' exclude-flags
// callbacks. Sent updates are freed with bDestroyAfterSend, else kept until
// resServerDestroySentUpdates.
void resServerSendUpdatesToClient(Packet *pak, ResourceClientCache *client, void *userValue, int languageContext,
	int bDestroyAfterSend);
void resServerDestroySentUpdates(ResourceClientCache *client);

// Called when the send reaches the fence (after everything queued before
// it was written).
typedef void (*resFenceCB)(uint32_t uFenceID, void *userValue);
// Appends a fence to the client's queue; its id (process-wide, from 1).
uint32_t resServerQueueFence(ResourceClientCache *client, resFenceCB fenceCB, void *userValue);

// A dictionary's exclude-flags callback (pExcludeFlagsCB): may replace the
// masks of one send (exclude, include: 0 is every field).
typedef void (*resExcludeFlagsCB)(const char *dictName, const char *resourceName, void *object, void *userValue,
	uint64_t *excludeMask, uint64_t *includeMask);

// NEW_RESOURCE, or FORCE_UPDATE with bForce.
void resServerSendResourceToClient(ResourceClientCache *client, const char *dictName, const char *name, int bForce);
// NAMESPACE_UPDATE of every name space the client's login may write.
void resServerSendNamespaces(ResourceClientCache *client);
// FORCE_UPDATE of every object of the dictionary in the name space, each
// after FORCE_UPDATE of every message it names (from the dictionary
// "Message", through the installed walker).
void resServerSendNameSpaceResources(ResourceClientCache *client, const char *dictName, const char *nameSpace);
// Calls fn with every message key the struct names (the message layer's
// walk, installed at start-up; null: none).
typedef void (*resMessageKeyFn)(const char *key, void *userData);
typedef void (*resMessageKeyWalker)(struct ParseTable *table, void *object, resMessageKeyFn fn, void *userData);
void resServerSetMessageKeyWalker(resMessageKeyWalker walker);
// FORCE_UPDATE of the name from the dictionary "ZoneMap".
void resServerSendZoneMap(ResourceClientCache *client, const char *name);

// Removes every status of the dictionary and empties what each client is
// recorded to hold of it.
void resServerForgetDictionary(const char *dictName);
// Requests naming this (unregistered) dictionary fail without a report.
void resServerIgnoreDictionary(const char *dictName);
// Called with (client id, text) for every bad request (null: none).
typedef void (*resBadPacketCB)(uint32_t clientId, const char *text);
void resServerSetBadPacketCallback(resBadPacketCB fn);

// The account the link authenticated the client as (set by the link's
// owner). An editing login is accepted only when it names this account.
void resServerSetClientAccount(ResourceClientCache *client, const char *accountName);

// Replaces an object for a send outside edit mode: a new struct of the
// same table for the client's language (the caller destroys it, and it is
// always sent whole), or null to send the object itself. The message layer
// puts in its translation of messages.
typedef void *(*resSendLocalizeFn)(struct ParseTable *table, const void *object, int languageContext);
void resServerSetSendLocalizer(resSendLocalizeFn fn);

// Every client's held names of the dictionaries whose name contains the
// text (case ignored), with versions.
void printDictionarySubscriptions(const char *nameSubString);

#ifdef __cplusplus
}
#endif
