// Process and system utilities.
// minimal: only the computer name so far; the rest of the module comes later.
#pragma once

// The computer name (GetComputerNameW) in UTF-8, cached after the first call
// (1024 bytes); empty when the query fails.
const char *getComputerNameUTF8(void);
