// The library's printf engine: quick_sprintf and friends, STACK_SPRINTF.
//
// The engine renders a fixed set of directives itself, in one pass, without
// allocation, locale or lock: "%" [width] ["." precision] conversion, where a
// leading "0" of the width selects zero padding, and the conversions
// d i u x X p c s % f A plus I64d I64i I64u I64x I64X. No flags, no "*", no
// other length modifier. Any other directive hands the whole format to the
// runtime formatter (crtprintf.h), which renders it from the start; the
// output then follows that formatter for every directive of the format.
//
// Where the engine differs from the runtime formatter:
//   %p      lower-case hex of the address, no prefix, no fixed digit count;
//   %f      without precision: six decimals cut, not rounded, computed in
//           doubles (2.675 gives "2.674999");
//   %.Nd    of a negative value: the precision counts the sign ("%.3d" of -5
//           gives "-05");
//   %A      dotted decimal IPv4 address of a 32-bit value (bytes in memory
//           order: 127.0.0.1); the runtime formatter here reads %A the same
//           way, so a handed-over format with %A keeps its arguments in step.
//
// Result contract of every form: the number of characters written without
// the NUL, or -1 when the text was cut (also when the whole text would pass
// INT_MAX characters). With size > 0 the buffer always holds
// a NUL-terminated prefix; a number or address that does not fit whole is
// left out of it, literal text, strings and plain floats are cut mid-way.
// Size 0 writes nothing and gives -1.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "intrinsics.h"

#ifdef __cplusplus
extern "C" {
#endif

int quick_sprintf(char *buffer, int size, const char *format, ...);
int quick_vsprintf(char *buffer, int size, const char *format, va_list args);

// As quick_sprintf; returns the buffer whatever happened.
char *quick_sprintf_returnbuf(char *buffer, int size, const char *format, ...);

// Counted forms: count (unsigned) -1 means as much as fits. When count is
// below size the end is no cut: the text is the first count characters of
// the whole result (a number at the end is cut, not dropped), a NUL follows
// them and the result is count.
int quick_vsnprintf(char *buffer, unsigned size, unsigned count, const char *format, va_list args);
int quick_snprintf(char *buffer, unsigned size, unsigned count, const char *format, ...);

// Length the formatted text needs, without the NUL, as the runtime
// formatter counts it ("%F" directly after an unpaired "%" is read as "%f").
// -1 for a format the runtime formatter refuses and for a text longer than
// INT_MAX characters (a cut). The stack holds a copy of the format only up
// to 4 KB; a longer one is copied to the process heap.
int quick_vscprintf(const char *format, va_list args);
// The same length in 64 bits (it may pass INT_MAX); -1 for a refused format.
int64_t quick_vscprintf64(const char *format, va_list args);

// quick_vsnprintf with count -1 for callers that grow their buffer and
// format again: *refused is set when the result is -1 because the runtime
// formatter refused the format (the refusal was raised once, by this call),
// so the caller neither measures nor formats it again.
int quick_vsnprintf_ex(char *buffer, unsigned size, const char *format, va_list args, int *refused);

// The longest text the growing callers (EString formatting, the file and
// console printf) accept: 256 MiB characters. A longer result is refused
// with an Errorf and nothing is written.
#define QUICK_PRINTF_MAX_RESULT 0x10000000u

// Registers a STACK_SPRINTF buffer of the calling thread and returns it. When
// the buffer lies wholly below the last registered one for the 129th time
// (and every time after), asserts "iIncIndex < 128": presumed STACK_SPRINTF
// in a loop.
char *stackSprintfCheck(char *buffer, const char *file, int line);

// Allocates the two thread-local slots of stackSprintfCheck and zeroes them
// for the calling thread. Start-up step 0; until then the check does nothing.
void stackSprintfInit(void);

// Writes a, "/", b and a NUL into buffer without any length check (size is
// not used); returns the address of the NUL.
char *strCombine(char *buffer, int size, const char *a, const char *b);

#ifdef __cplusplus
}
#endif

#define STACK_SPRINTF_SIZE 1024

// Formats into 1024 bytes reserved on the calling function's stack and gives
// their address: valid until that function returns, cut at 1023 characters.
// Every expansion reserves its own buffer: HK_ALLOCA stands in the
// expression itself (a helper would free the buffer on its return).
#define STACK_SPRINTF(format, ...) \
	quick_sprintf_returnbuf(stackSprintfCheck((char *)HK_ALLOCA(STACK_SPRINTF_SIZE), __FILE__, __LINE__), \
		STACK_SPRINTF_SIZE, format __VA_OPT__(, ) __VA_ARGS__)
