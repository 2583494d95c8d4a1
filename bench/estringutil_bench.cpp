// EString text operations that used to grow with the square of their input
// (the text moved on every insertion or removal, or a search ran to the end
// for every candidate), each at two sizes ten times apart: with one pass the
// larger takes about ten times as long.
#include <windows.h>
#include <string.h>
#include <string>

#include <benchmark/benchmark.h>

#include "earray.h"
#include "estring.h"
#include "estringutil.h"
#include "stringutil.h"

namespace {

// Returns an empty string when times is zero or negative, because the loop then never runs.
std::string repeat(const char *piece, int64_t times)
{
	std::string s;
	for (int64_t i = 0; i < times; i++)
		s += piece;
	return s;
}

// Builds a new EString by appending to a null pointer. The caller owns the result and must release
// it with estrDestroy.
char *estrOf(const std::string &s)
{
	char *e = nullptr;
	estrConcat(&e, s.data(), (uint32_t)s.size());
	return e;
}

// "&#" repeated, never closed by a ';'.
void BM_HtmlUnescapeUnclosed(benchmark::State &state)
{
	// The library may enter a benchmark function several times while it settles on an iteration
	// count, so this call can run more than once in a process.
	Earray_InitSystem();
	std::string in = repeat("&#", state.range(0));
	// Declared outside the loop: the first iteration passes in a null pointer, later ones pass
	// back the string left by the iteration before, and one estrDestroy after the loop ends it.
	char *out = nullptr;
	for (auto _ : state) {
		estrCopyWithHTMLUnescaping(&out, in.c_str());
		benchmark::DoNotOptimize(out);
	}
	estrDestroy(&out);
	state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}
// The argument counts pairs, not bytes: 27000 pairs make a text of 54,000 bytes.
BENCHMARK(BM_HtmlUnescapeUnclosed)->Arg(27000)->Arg(270000)->Unit(benchmark::kMillisecond);

// Every byte of the text replaced by two.
void BM_ReplaceOccurrencesGrowing(benchmark::State &state)
{
	Earray_InitSystem();
	std::string in((size_t)state.range(0), 'a');
	for (auto _ : state) {
		// The replacement edits the string in place, so each iteration needs a fresh copy. Making
		// and destroying that copy is part of the measured time.
		char *s = estrOf(in);
		estrReplaceOccurrences(0, &s, "a", "bb");
		benchmark::DoNotOptimize(s);
		estrDestroy(&s);
	}
	// Counts the input, not the result: 52,429 bytes go in and 104,858 come out, but the rate is
	// based on the 52,429.
	state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}
BENCHMARK(BM_ReplaceOccurrencesGrowing)->Arg(52429)->Arg(524288)->Unit(benchmark::kMillisecond);

// "f(" repeated, never closed.
void BM_RemoveFunctionCallsUnclosed(benchmark::State &state)
{
	Earray_InitSystem();
	std::string in = repeat("f(", state.range(0));
	for (auto _ : state) {
		char *s = estrOf(in);
		// Only the return value goes through DoNotOptimize here; the edited text stays in s and is
		// destroyed next.
		benchmark::DoNotOptimize(estrRemoveFunctionCalls(&s, "f", 0));
		estrDestroy(&s);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}
BENCHMARK(BM_RemoveFunctionCallsUnclosed)->Arg(6554)->Arg(65536)->Unit(benchmark::kMillisecond);

// "f()" repeated: every call removed.
void BM_RemoveFunctionCallsClosed(benchmark::State &state)
{
	Earray_InitSystem();
	std::string in = repeat("f()", state.range(0));
	for (auto _ : state) {
		char *s = estrOf(in);
		benchmark::DoNotOptimize(estrRemoveFunctionCalls(&s, "f", 1));
		estrDestroy(&s);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}
// The same repeat counts as the unclosed row, but each piece is three bytes long, so 6554 repeats
// give 19,662 bytes against 13,108 there.
BENCHMARK(BM_RemoveFunctionCallsClosed)->Arg(6554)->Arg(65536)->Unit(benchmark::kMillisecond);

// Bare line feeds only.
void BM_FixupNewLines(benchmark::State &state)
{
	Earray_InitSystem();
	std::string in((size_t)state.range(0), '\n');
	for (auto _ : state) {
		char *s = estrOf(in);
		estrFixupNewLinesForWindows(&s);
		benchmark::DoNotOptimize(s);
		estrDestroy(&s);
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}
BENCHMARK(BM_FixupNewLines)->Arg(52429)->Arg(524288)->Unit(benchmark::kMillisecond);

// Distinct pieces, split skipping repeats (flag 0x10).
void BM_SplitSkippingRepeats(benchmark::State &state)
{
	// The text is "piece0,piece1," and so on, built before timing starts. It ends with a comma,
	// and no two pieces are equal, so a check for repeats never finds one.
	Earray_InitSystem();
	std::string in;
	for (int64_t i = 0; i < state.range(0); i++)
		in += "piece" + std::to_string(i) + ",";
	for (auto _ : state) {
		// Starts from null each time so that every split builds its list from nothing instead of
		// adding to the last one.
		char **parts = nullptr;
		strSplitToEArray(in.c_str(), ",", &parts, 0x10);
		benchmark::DoNotOptimize(parts);
		eaDestroyEx(&parts, nullptr);
	}
	// Counts pieces rather than bytes, since the pieces get longer as their numbers gain digits.
	state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SplitSkippingRepeats)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond);


// The escape and unescape forms over a text that is mostly plain (runs of
// kept bytes between a few escaped ones), against the same rules written
// with std::string appends (the peer).
const char kMixed[] = "Status report for server-12: 42 users online, queue <idle> & \"ok\"; see logs/run.txt\n";

// Gives whole copies of the line and at least the asked-for length. The sizeof includes the ending
// zero, hence the minus one, which leaves 84 bytes. For 65536 the division gives 780, and the
// added copy makes 781, or 65,604 bytes.
std::string mixedText(int64_t bytes)
{
	return repeat(kMixed, bytes / (int64_t)(sizeof(kMixed) - 1) + 1);
}

// Keeps only ASCII letters and digits, so '-', '.' and '/' are escaped too. For example '<' (0x3C)
// becomes "%3C". The loop variable is unsigned so that bytes from 0x80 up still give table indexes
// from 0 to 15.
std::string peerUrlEscape(const std::string &in)
{
	static const char hex[] = "0123456789ABCDEF";
	std::string out;
	for (unsigned char c : in) {
		if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
			out += (char)c;
		else if (c == ' ')
			out += '+';
		else {
			out += '%';
			out += hex[c >> 4];
			out += hex[c & 15];
		}
	}
	return out;
}

// Each input byte is looked at once and the output is never read again, so the '&' of an entity
// just written is not escaped a second time.
std::string peerHtmlEscape(const std::string &in)
{
	std::string out;
	for (char c : in) {
		switch (c) {
		case '&': out += "&amp;"; break;
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		case '\'': out += "&#39;"; break;
		case '"': out += "&quot;"; break;
		default: out += c;
		}
	}
	return out;
}

// Moves past each decoded entity without looking at the result again: "&amp;lt;" gives '&' and
// then the plain "lt;", so it ends as "&lt;" and not as '<'. An '&' that starts none of the five
// entities is copied as it is.
std::string peerHtmlUnescape(const std::string &in)
{
	static const struct { const char *e; char c; } ents[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'},
		{"&quot;", '"'}, {"&#39;", '\''}};
	std::string out;
	for (size_t i = 0; i < in.size();) {
		bool hit = false;
		if (in[i] == '&')
			for (const auto &e : ents)
				if (in.compare(i, strlen(e.e), e.e) == 0) {
					out += e.c;
					i += strlen(e.e);
					hit = true;
					break;
				}
		if (!hit)
			out += in[i++];
	}
	return out;
}

std::string peerUrlUnescape(const std::string &in)
{
	std::string out;
	for (size_t i = 0; i < in.size();) {
		if (in[i] == '+') {
			out += ' ';
			i++;
		} else if (in[i] == '%' && i + 2 < in.size()) {
			// The test above needs two more characters after the '%': in "%41" the index 0 + 2 is
			// below 3 and 'A' comes out, while a trailing "%4" is copied unchanged. The input
			// comes from peerUrlEscape, so the two characters are hex digits.
			out += (char)strtol(in.substr(i + 1, 2).c_str(), nullptr, 16);
			i += 3;
		} else
			out += in[i++];
	}
	return out;
}

std::string peerJsonEscape(const std::string &in)
{
	std::string out;
	for (char c : in) {
		switch (c) {
		case '\t': out += "\\t"; break;
		case '\n': out += "\\n"; break;
		case '\r': out += "\\r"; break;
		case '\\': out += "\\\\"; break;
		case '"': out += "\\\""; break;
		default:
			// Bytes without a case of their own are kept only from 32 to 126; other control bytes
			// and everything above 126 are dropped, not escaped.
			if ((unsigned char)c >= 32 && (unsigned char)c <= 126)
				out += c;
		}
	}
	return out;
}

enum EscapeForm { URL_ESCAPE, URL_UNESCAPE, HTML_ESCAPE, HTML_UNESCAPE, JSON_ESCAPE };

// The unescape forms need escaped input, and it is made with the peer functions, so both rows of a
// pair decode the same bytes. That input is longer than the plain text it came from.
std::string formInput(EscapeForm form, int64_t bytes)
{
	std::string plain = mixedText(bytes);
	if (form == URL_UNESCAPE)
		return peerUrlEscape(plain);
	if (form == HTML_UNESCAPE)
		return peerHtmlEscape(plain);
	return plain;
}

void BM_Escape(benchmark::State &state, EscapeForm form)
{
	Earray_InitSystem();
	std::string in = formInput(form, state.range(0));
	char *out = nullptr;
	for (auto _ : state) {
		switch (form) {
		case URL_ESCAPE: estrCopyWithURLEscaping(&out, in.c_str()); break;
		case URL_UNESCAPE: estrCopyWithURLUnescaping(&out, in.c_str()); break;
		case HTML_ESCAPE: estrCopyWithHTMLEscaping(&out, in.c_str(), 0); break;
		case HTML_UNESCAPE: estrCopyWithHTMLUnescaping(&out, in.c_str()); break;
		case JSON_ESCAPE: estrCopyWithJSONEscaping(&out, in.c_str()); break;
		}
		benchmark::DoNotOptimize(out);
	}
	estrDestroy(&out);
	state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}

void BM_EscapePeer(benchmark::State &state, EscapeForm form)
{
	std::string in = formInput(form, state.range(0));
	for (auto _ : state) {
		// A new string each iteration, so the peer's time includes allocating and freeing its
		// result, whereas BM_Escape passes the same EString pointer back in.
		std::string out;
		switch (form) {
		case URL_ESCAPE: out = peerUrlEscape(in); break;
		case URL_UNESCAPE: out = peerUrlUnescape(in); break;
		case HTML_ESCAPE: out = peerHtmlEscape(in); break;
		case HTML_UNESCAPE: out = peerHtmlUnescape(in); break;
		case JSON_ESCAPE: out = peerJsonEscape(in); break;
		}
		benchmark::DoNotOptimize(out.data());
	}
	state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}

// The second argument only names the row and the third is passed as form. Both rows of a pair must
// use the same form and size to be comparable.
BENCHMARK_CAPTURE(BM_Escape, UrlEscape, URL_ESCAPE)->Arg(65536);
BENCHMARK_CAPTURE(BM_EscapePeer, UrlEscape, URL_ESCAPE)->Arg(65536);
BENCHMARK_CAPTURE(BM_Escape, UrlUnescape, URL_UNESCAPE)->Arg(65536);
BENCHMARK_CAPTURE(BM_EscapePeer, UrlUnescape, URL_UNESCAPE)->Arg(65536);
BENCHMARK_CAPTURE(BM_Escape, HtmlEscape, HTML_ESCAPE)->Arg(65536);
BENCHMARK_CAPTURE(BM_EscapePeer, HtmlEscape, HTML_ESCAPE)->Arg(65536);
BENCHMARK_CAPTURE(BM_Escape, HtmlUnescape, HTML_UNESCAPE)->Arg(65536);
BENCHMARK_CAPTURE(BM_EscapePeer, HtmlUnescape, HTML_UNESCAPE)->Arg(65536);
BENCHMARK_CAPTURE(BM_Escape, JsonEscape, JSON_ESCAPE)->Arg(65536);
BENCHMARK_CAPTURE(BM_EscapePeer, JsonEscape, JSON_ESCAPE)->Arg(65536);

} // namespace

BENCHMARK_MAIN();
