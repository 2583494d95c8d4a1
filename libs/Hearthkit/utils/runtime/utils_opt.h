// The general utilities that sit above the containers and the error layer:
// the machine id and the core affinity kept in the registry (defined in
// network/machineid.cpp, above the crypto wrappers and the sockets), the
// relative date text as an EString and MAC address text.
#pragma once

#include <stdint.h>

// The value "machineid" of application "Core"; when it is empty a new id is
// made with generateMachineId and stored there (two processes racing may
// each store one; the last stays). Cached in a 256-byte buffer.
const char *getMachineId(void);
// The SHA-256, as 64 capital hexadecimal digits, of "%d%s%s%d" with a secure
// 31-bit random number, the user name, the host name and the current
// timeSecondsSince2000. buf needs 65 bytes; returns buf ("" when smaller).
char *generateMachineId(char *buf, int size);

// The integer value "Affinity" of application "Core" (0 when missing), read
// once and cached, and handed to the sockets layer's address affinity.
int getCoreAffinity(void);
// Caches value, writes it to the registry and hands it to the sockets layer.
void setCoreAffinity(int value);

// timeToRelativeStringToBuffer (utils.h) appended to the EString *estr.
void timeToRelativeString(int32_t t, char **estr);

// The hexadecimal digits of text read from the last to the first, four bits
// each, every other character (separators) skipped: "00:1a:2B:3c:4d:5e" is
// 0x001A2B3C4D5E. More than 16 digits keep the last 16 and raise the alert
// "BAD_MAC_ADDRESS".
int64_t macAddressStringToInt64(const char *text);
