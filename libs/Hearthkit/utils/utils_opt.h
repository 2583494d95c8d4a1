// The general utilities that sit above the containers and the error layer:
// the relative-date text as an EString and MAC address text.
#pragma once

#include <stdint.h>

// timeToRelativeStringToBuffer (utils.h) appended to the EString *estr.
void timeToRelativeString(int32_t t, char **estr);

// The hexadecimal digits of text read from the last to the first, four bits
// each, every other character (separators) skipped: "00:1a:2B:3c:4d:5e" is
// 0x001A2B3C4D5E. More than 16 digits keep the last 16 and raise the alert
// "BAD_MAC_ADDRESS".
int64_t macAddressStringToInt64(const char *text);
