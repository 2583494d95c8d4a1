// Start-up registration trace: the generated runners note each registration
// of a step (its unit, step, module and name) right before they run it, so
// the order can be compared with the step lists. Plain words, no lock: the
// steps run on the main thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AutoRunRegistration {
	char unit;          // 'P' program, 'H' Hearthkit, 'K' Prismkit
	int8_t step;        // 0 to 7
	const char *module; // source file without directories and extension, or
	                    // a generated group: "*latelink", "*revision",
	                    // "*commands", "*binders", "*enums", "*budgets", ...
	const char *name;   // the function run, or the group member
} AutoRunRegistration;

// Appends one entry (the texts are kept, not copied); entries past the
// capacity (4096) are dropped and counted.
void autoRunTraceRegistration(char unit, int step, const char *module, const char *name);
int autoRunRegistrationCount(void);
int autoRunRegistrationsDropped(void);
const AutoRunRegistration *autoRunRegistrations(void);

#ifdef __cplusplus
}
#endif
