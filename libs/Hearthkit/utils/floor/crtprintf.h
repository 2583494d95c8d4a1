// The runtime formatter: a full printf formatter with the Windows C
// runtime's rendering, used where the printf engine (quickprintf.h) hands a
// format over, and wherever the system needs the runtime's own printf.
// It never reaches glibc's printf family.
//
// Directives: flags - + space # 0; width and precision as digits or "*"
// (digits right after a "*" width replace it: "% *2d" of 0, 7 gives " 7");
// widths and precisions larger than INT_MAX count as INT_MAX;
// length modifiers hh h l ll L w j z t I I32 I64 (I, z, t and l are 32 bits
// here); conversions d i u o x X c C s S e E f F g G a p %, and A as the
// engine's address directive.
//   %p      the address as 8 upper-case hex digits ("0012FF7C");
//   %s      NULL prints "(null)";
//   %S %ls  a UTF-16 string, written as UTF-8 (precision counts bytes and
//   %C %lc  never splits a character); %hs and %hc are narrow;
//   %e %g   at least two exponent digits ("1.000000e+00");
//   floats  exact decimal digits, rounded to nearest with ties to even;
//           infinities "inf", NaNs "nan", "-nan(ind)" (the default NaN) and
//           "nan(snan)"; upper-case conversions upper-case them;
//   %a      "0x1.8000000000000p+1": 13 hex digits unless a precision is given;
//   %A      not the hex float: the dotted IPv4 address of a 32-bit value, as
//           the engine prints it (width and "-" apply), so that a format that
//           mixes it with handed-over directives reads its arguments right;
//   %n      refused, as is any unknown or unfinished directive: nothing is
//           written through the argument, the call asserts and returns -1
//           with an empty text.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bounded form with the engine's result contract: characters written
// without the NUL, or -1 when the text did not fit in size bytes (then size
// - 1 characters and a NUL are in the buffer) or is longer than INT_MAX
// characters. Size 0 writes nothing, -1.
int crt_vsnprintf(char *buffer, size_t size, const char *format, va_list args);
int crt_snprintf(char *buffer, size_t size, const char *format, ...);
// As crt_vsnprintf; *refused (may be null) tells a refused format (1) from a
// cut (0) when the result is -1.
int crt_vsnprintf_ex(char *buffer, size_t size, const char *format, va_list args, int *refused);

// Counted form: at most count characters; when count < size the text is cut
// to count characters, a NUL follows, and the result is count (no -1).
int crt_vsnprintf_count(char *buffer, size_t size, size_t count, const char *format, va_list args);

// Length the formatted text needs, without the NUL; -1 for a refused format
// and for a text longer than INT_MAX characters.
int crt_vscprintf(const char *format, va_list args);
// The same length in 64 bits (it may pass INT_MAX); -1 for a refused format.
int64_t crt_vscprintf64(const char *format, va_list args);
int crt_scprintf(const char *format, ...);

// The text of "%A" (shared with the printf engine): the four bytes of value
// in memory order, dotted decimal ("127.0.0.1"). Writes no NUL into out, which
// holds at least 16 bytes; returns the length.
int crtFormatAddress(char *out, uint32_t value);

#ifdef __cplusplus
}
#endif
