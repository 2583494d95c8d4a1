// Rsync-friendly deflate: a per-stream mode, layered above an unmodified
// zlib, that ends deflate blocks at content-defined points and follows each
// with the empty stored block 00 00 FF FF. A cut point depends only on the
// last bytes of a small rolling window, so a local change to the input moves
// only the cut points near it and the compressed output falls back into step
// after the next cut. Streams without the mode are zlib's own, untouched.
//
// zlib's state cannot grow fields, so the mode's state lies beside the
// stream in a process-wide table keyed by the stream. A stream in the mode is
// driven through the *Rsync_ calls below instead of deflate, deflateReset,
// deflateCopy, deflateEnd and deflateBound; the plain zlib calls stay exact
// for every other user (libpng links the same zlib).
//
// Cut rule, tested at each input byte after the first `win` bytes of the
// stream: the window's rolling sum modulo `reset` is 0 and was not 0 at the
// byte before (a constant run whose sum sits at 0 gets one cut, not one per
// byte); for the Adler kind also at least 32 bytes since the stream start or
// the last cut. The block ends right after that byte with a cut flush (see
// deflateRsyncSetCutFlush_). A stream in the mode is ended through
// deflateEndRsync_; an end through plain deflateEnd forgets the mode as well:
// while the mode is on, the stream's zalloc, zfree and opaque are the mode's
// own (they call the caller's allocator), and they are the caller's again
// once the mode is off or the stream ended. The mode has no sense at level 0
// and with Z_RLE or Z_HUFFMAN_ONLY: callers leave it off there.
#pragma once

#include <stdint.h>
#include <zlib.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZRSYNC_KIND_NONE 0  // any kind but 1 and 2: the mode is off
#define ZRSYNC_KIND_SUM 1   // plain byte sum over the window
#define ZRSYNC_KIND_ADLER 2 // 16-bit Adler-style pair, sum = a + b

#define ZRSYNC_DEFAULT_WIN 30
#define ZRSYNC_DEFAULT_RESET 4096
#define ZRSYNC_ADLER_MIN_SPACING 32

// Switches an initialised deflate stream into the mode of `kind` (1 sum,
// 2 Adler, anything else off), with window `win` bytes (0: 30) and modulus
// `reset` (0: the window length). Restarts the sums and forgets any pending
// cut. Call after deflateInit* and before the first deflate. Returns Z_OK.
int deflateSetRsyncParameters_(z_streamp strm, int kind, int win, int reset);

// deflate (strm, flush) with the stream's cut points; exactly deflate for a
// stream whose mode is off. Same contract as deflate: call again with the
// same flush while the output was full.
int deflateRsync_(z_streamp strm, int flush);

// deflateReset; the mode's kind, window and modulus survive, its sums and
// pending cut restart.
int deflateResetRsync_(z_streamp strm);

// deflateCopy; the copy carries the same mode and sums.
int deflateCopyRsync_(z_streamp dest, z_streamp source);

// deflateEnd; forgets the stream's mode.
int deflateEndRsync_(z_streamp strm);

// Upper bound of the compressed size of sourceLen bytes: zlib's deflateBound,
// plus (sourceLen >> 5) * 4 for a stream in the mode. A null stream gives
// 2 * (sourceLen + ((sourceLen + 7) >> 3) + ((sourceLen + 63) >> 6) + 11).
uLong deflateBoundRsync_(z_streamp strm, uLong sourceLen);

// 1 when the stream is in the mode.
int deflateIsRsync_(z_streamp strm);

// Streams in the mode now, process-wide.
uint32_t deflateRsyncStreamCount_(void);

// The cut points made since the stream's start or last reset.
uint32_t deflateRsyncCutCount_(z_streamp strm);

// The flush that ends a cut block: Z_SYNC_FLUSH (the default: the match
// history is kept, so later matches may reach back across a cut; a change
// moves the output for a few KB after it) or Z_FULL_FLUSH (the history
// restarts at every cut: the output after a cut depends only on the input
// after it, but it is 13-46% larger). Other values are refused (0). Kept
// for measurement: bench/zutils_bench.cpp compares the two.
int deflateRsyncSetCutFlush_(z_streamp strm, int flush);

#ifdef __cplusplus
}
#endif
