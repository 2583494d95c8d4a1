// The client side of the resource protocol: the request stream it writes,
// the update stream it reads and applies, syncing after a reconnect, index
// subscriptions and whole-dictionary requests.
//
// Both streams start at the packet's current position and end after a
// packed 0. A request: packed kind, dictionary name, resource name; an
// APPLY_RESOURCE_ACTIONS request then 1 bit and, when set, its action list
// whole. An update: packed kind, dictionary name, resource name; UNLOCKED,
// LOCKED and INDEX_SUBSCRIBED end there; every other kind has 1 bit "data
// follows"; object kinds then 1 bit "server in edit mode", 1 bit "diff"
// and the object (a diff against the client's current object); the others
// their record whole. Which packet command carries a stream and when it is
// flushed belong to the program that owns the link.
#pragma once

#include "ResourceSystemIO.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Packet Packet;

// Writes every queued request in queue order (a GET for an object present
// by now is dropped), frees them and writes the terminator.
void resClientSendRequests(Packet *pak);
// Reads and applies updates up to the terminator: true there. An update
// that cannot be read (an unknown kind, a short field, an object with no
// table to read it by) ends the read: it is reported, nothing after it is
// applied, the rest of the packet is skipped and the answer is false (the
// link's owner may drop the link).
int resClientReceiveUpdates(Packet *pak);

// GET_RESOURCE for every requested, absent status, when the dictionary may
// request now.
void resRequestMissingResources(const char *dictName, const char *reason);
// After a reconnect, for a dictionary with the standard request callback:
// with refetch-on-sync every present object is dropped and every requested
// one asked for again; otherwise (development or production-edit mode with
// editors) the subscriptions, edit mode, the whole-dictionary request and
// each status's GET, OPEN or HAS are sent again.
void resSyncDictionaryToServer(const char *dictName, const char *reason);
// "Syncing all dictionaries to server...", the two above for every
// requesting dictionary, "done.".
void resSyncAllDictionariesToServer(void);
// Counts the dictionary's index subscriptions up or down and sends
// SUBSCRIBE_TO_INDEX "ON" or "OFF" (development or production-edit mode).
void resDictSubscribeToIndex(const char *dictName, int bOn, const char *reason);
// Once per process: subscribes every requesting dictionary with the
// standard callback that is not a copy dictionary.
void resSubscribeAllDictionariesToIndex(const char *reason);
// After the subscriptions of resSubscribeAllDictionariesToIndex are all
// complete: the reference check of every saving, non-requesting dictionary.
void resValidateReferencesWhenIndexesComplete(void);
// GET_ALL_RESOURCES "INVALID" (development or production-edit mode), when
// the dictionary has a request callback and may request now.
void resDictRequestAllResources(const char *dictName, const char *reason);

#ifdef __cplusplus
}
#endif
