// Packet trackers: statistics of the packets of each creation site (created,
// sent, freed, live, and live per capacity bucket), and of all packets
// together in "_All_Packets". Browsable as the resource dictionary
// "PacketTrackers"; LogPacketTrackers writes them to the server log.
#pragma once

#include <stdint.h>

#include "netprivate.h"

#ifdef __cplusplus
extern "C" {
#endif

// The tracker of a creation site (file and name are literal texts), made on
// first use. DescriptiveName: "file(line) - name", "file - name" (line 0),
// "file(line)" (no name) or "file".
PacketTracker *PacketTrackerFind(const char *file, int line, const char *name);
// The process-wide tracker that counts every packet.
PacketTracker *PacketTrackerAll(void);
// All trackers, "_All_Packets" first.
PacketTrackerList *PacketTrackerGetList(void);

// The bucket of a capacity: 0 up to 512 bytes, then floor(log2(capacity -
// 1)) - 8, at most 15.
int PacketTrackerBucketIndex(int capacity);
PacketTrackerBucket *PacketTrackerBucketAt(PacketTracker *tracker, int index);

// Counting of a packet's life (its capacity and size), applied to the
// packet's tracker and to "_All_Packets"; each does nothing for a null
// tracker. The packet layer clears a sent packet's tracker, so a sent
// packet is not counted again when freed.
void PacketTrackerCountCreate(PacketTracker *tracker, int capacity);
void PacketTrackerCountResize(PacketTracker *tracker, int oldCapacity, int newCapacity);
void PacketTrackerCountSend(PacketTracker *tracker, int capacity, int size);
void PacketTrackerCountFree(PacketTracker *tracker, int capacity);

// Writes every tracker as struct text to the server log (category "PACKET",
// key "PacketTrackers").
void LogPacketTrackers(void);

#ifdef __cplusplus
}
#endif
