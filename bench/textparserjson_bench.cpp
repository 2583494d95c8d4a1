// The JSON and XML-RPC forms of structs beside their peers on one document:
// 10^4 records of 20 fields (integers of every width, floats, texts).
// JSON writing beside RapidJSON's Writer filling its buffer from the same
// records; JSON reading beside RapidJSON's parse plus a hand-written fill
// of the same records; XML-RPC writing beside tinyxml2's printer writing the
// same elements (type element, CDATA texts) from the records.
#include <windows.h>

#include <stddef.h>
#include <string.h>

#include <string>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <tinyxml2.h>

#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "hk_bench.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserjson.h"
#include "textparserxml.h"
#include "tokenstore.h"

namespace {

// The table parse_Rec describes this layout by offsetof, and writeRec, the RapidJSON fill and the
// tinyxml2 writer each name the fields by hand: a field added here has to be added in all of them.
// Both texts are heap strings from StructAllocString.
struct Rec {
	int i0, i1, i2, i3, i4, i5, i6, i7;
	int64_t w0, w1;
	uint8_t b0, b1;
	int16_t h0, h1;
	float f0, f1, f2, f3;
	char *s0, *s1;
};
// The records hang as single pointers in an earray, which eaPush grows, so it must start out null.
struct Doc {
	Rec **Recs;
};

// clang-format off
ParseTable parse_Rec[] = {
	{ "Rec", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Rec), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "i0", TOK_INT_X, offsetof(Rec, i0), 0, NULL, 0, NULL },
	{ "i1", TOK_INT_X, offsetof(Rec, i1), 0, NULL, 0, NULL },
	{ "i2", TOK_INT_X, offsetof(Rec, i2), 0, NULL, 0, NULL },
	{ "i3", TOK_INT_X, offsetof(Rec, i3), 0, NULL, 0, NULL },
	{ "i4", TOK_INT_X, offsetof(Rec, i4), 0, NULL, 0, NULL },
	{ "i5", TOK_INT_X, offsetof(Rec, i5), 0, NULL, 0, NULL },
	{ "i6", TOK_INT_X, offsetof(Rec, i6), 0, NULL, 0, NULL },
	{ "i7", TOK_INT_X, offsetof(Rec, i7), 0, NULL, 0, NULL },
	{ "w0", TOK_INT64_X, offsetof(Rec, w0), 0, NULL, 0, NULL },
	{ "w1", TOK_INT64_X, offsetof(Rec, w1), 0, NULL, 0, NULL },
	{ "b0", TOK_U8_X, offsetof(Rec, b0), 0, NULL, 0, NULL },
	{ "b1", TOK_U8_X, offsetof(Rec, b1), 0, NULL, 0, NULL },
	{ "h0", TOK_INT16_X, offsetof(Rec, h0), 0, NULL, 0, NULL },
	{ "h1", TOK_INT16_X, offsetof(Rec, h1), 0, NULL, 0, NULL },
	{ "f0", TOK_F32_X, offsetof(Rec, f0), 0, NULL, 0, NULL },
	{ "f1", TOK_F32_X, offsetof(Rec, f1), 0, NULL, 0, NULL },
	{ "f2", TOK_F32_X, offsetof(Rec, f2), 0, NULL, 0, NULL },
	{ "f3", TOK_F32_X, offsetof(Rec, f3), 0, NULL, 0, NULL },
	{ "s0", TOK_STRING_X | TOK_INDIRECT, offsetof(Rec, s0), 0, NULL, 0, NULL },
	{ "s1", TOK_STRING_X | TOK_INDIRECT, offsetof(Rec, s1), 0, NULL, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// The Recs row links to parse_Rec and carries the record size; through it one call on a Doc
// reaches all records.
ParseTable parse_Doc[] = {
	{ "Doc", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(Doc), 0, NULL, 0, NULL },
	{ "{", TOK_START, 0, 0, NULL, 0, NULL },
	{ "Recs", TOK_STRUCT_X | TOK_INDIRECT | TOK_EARRAY, offsetof(Doc, Recs), sizeof(Rec), parse_Rec, 0, NULL },
	{ "}", TOK_END, 0, 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

Doc *gDoc;
// Our own compact JSON of gDoc. It is the input of both readers, the size hint for the output
// buffers and the byte count behind all four JSON rates.
std::string gJson;

// Each benchmark calls this first, so any of them can run alone; a set gDoc marks the work as
// done. The tables are registered before the first StructCreate uses them.
void init()
{
	if (gDoc)
		return;
	hearthkitDoAutoRuns();
	ParserSetTableInfoEx(parse_Rec, sizeof(Rec), "Rec", NULL, __FILE__, 0);
	ParserSetTableInfoEx(parse_Doc, sizeof(Doc), "Doc", NULL, __FILE__, 0);
	gDoc = (Doc *)StructCreate(parse_Doc);
	int n = hkBenchN(10000, 200);
	for (int k = 0; k < n; k++) {
		Rec *r = (Rec *)StructCreate(parse_Rec);
		// The shift stays at 30 or below, so i4 never passes 2^30: k = 9999 gives 9999 % 31 = 17
		// and i4 = 131072. The largest i5 is 9999000, well inside an int.
		r->i0 = k, r->i1 = -k, r->i2 = k * 7, r->i3 = k % 100, r->i4 = 1 << (k % 31), r->i5 = k * 1000,
		r->i6 = -123456, r->i7 = 42;
		// From k = 3 on, w0 is 3000000021 or more and no longer fits a signed 32-bit integer, so
		// the 64-bit path gets real work.
		r->w0 = (int64_t)k * 1000000007ll, r->w1 = -(int64_t)k << 33;
		// b0 keeps the low eight bits of k: record 300 holds 44.
		r->b0 = (uint8_t)k, r->b1 = 255;
		// The largest h0 is 9999 * 3 = 29997, still within 16 bits.
		r->h0 = (int16_t)(k * 3), r->h1 = -32000;
		// All four are exact in binary (k = 9999 gives f1 = 2499.75), so no value is rounded when
		// stored.
		r->f0 = 1.5f, r->f1 = (float)k * 0.25f, r->f2 = 1234.5f, r->f3 = -2.0f;
		char text[64];
		quick_sprintf(text, sizeof(text), "record %d", k);
		r->s0 = StructAllocString(text);
		// The quotes and the tab make a JSON writer escape in every record; s0 has nothing to
		// escape.
		r->s1 = StructAllocString("say \"hi\"\tthere");
		eaPush(&gDoc->Recs, r);
	}
	char *out = nullptr;
	ParserWriteJSON(&out, parse_Doc, gDoc, PARSERJSON_COMPACT, 0, 0, 0, 0);
	// Copied into the std::string before the EString is destroyed.
	gJson = out;
	estrDestroy(&out);
}

// RapidJSON writes floats shortest-exact; ours prints the struct-text
// digits: both a number per float.
template <class W> void writeRec(W &w, const Rec *r)
{
	// The keys follow the row order of parse_Rec.
	w.StartObject();
	w.Key("i0"), w.Int(r->i0);
	w.Key("i1"), w.Int(r->i1);
	w.Key("i2"), w.Int(r->i2);
	w.Key("i3"), w.Int(r->i3);
	w.Key("i4"), w.Int(r->i4);
	w.Key("i5"), w.Int(r->i5);
	w.Key("i6"), w.Int(r->i6);
	w.Key("i7"), w.Int(r->i7);
	// The longest 64-bit number has 20 characters with its sign, so 32 bytes hold it and the zero.
	char buf[32];
	// The 64-bit fields go out as JSON strings, the form in which the RapidJSON fill reads them
	// back with strtoll. The writer copies the characters at once, so buf can be used again for
	// w1.
	quick_sprintf(buf, sizeof(buf), "%I64d", r->w0);
	w.Key("w0"), w.String(buf);
	quick_sprintf(buf, sizeof(buf), "%I64d", r->w1);
	w.Key("w1"), w.String(buf);
	w.Key("b0"), w.Int(r->b0);
	w.Key("b1"), w.Int(r->b1);
	w.Key("h0"), w.Int(r->h0);
	w.Key("h1"), w.Int(r->h1);
	w.Key("f0"), w.Double(r->f0);
	w.Key("f1"), w.Double(r->f1);
	w.Key("f2"), w.Double(r->f2);
	w.Key("f3"), w.Double(r->f3);
	w.Key("s0"), w.String(r->s0);
	w.Key("s1"), w.String(r->s1);
	w.EndObject();
}

void BM_WriteJSON_Ours(benchmark::State &state)
{
	init();
	for (auto _ : state) {
		char *out = nullptr;
		// Room for the whole result up front, as the RapidJSON buffer gets below; making and
		// freeing the buffer is timed in both.
		estrReserveCapacity(&out, (uint32_t)gJson.size() + 64);
		ParserWriteJSON(&out, parse_Doc, gDoc, PARSERJSON_COMPACT, 0, 0, 0, 0);
		benchmark::DoNotOptimize(out);
		estrDestroy(&out);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)gJson.size());
}
BENCHMARK(BM_WriteJSON_Ours)->Unit(benchmark::kMillisecond);

void BM_WriteJSON_RapidJSON(benchmark::State &state)
{
	init();
	for (auto _ : state) {
		rapidjson::StringBuffer sb(nullptr, gJson.size() + 64);
		rapidjson::Writer<rapidjson::StringBuffer> w(sb);
		w.StartObject();
		w.Key("recs");
		w.StartArray();
		for (int k = 0; k < eaSize(&gDoc->Recs); k++)
			writeRec(w, gDoc->Recs[k]);
		w.EndArray();
		w.EndObject();
		benchmark::DoNotOptimize(sb.GetString());
	}
	// Counts our JSON's bytes, not those RapidJSON wrote, so the two rates differ only by time.
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)gJson.size());
}
BENCHMARK(BM_WriteJSON_RapidJSON)->Unit(benchmark::kMillisecond);

void BM_ReadJSON_Ours(benchmark::State &state)
{
	init();
	for (auto _ : state) {
		Doc *d = (Doc *)ParserReadJSON(gJson.c_str(), parse_Doc, nullptr);
		benchmark::DoNotOptimize(d);
		// Freeing is timed here as it is in the RapidJSON row, which also drops its DOM within
		// each iteration.
		StructDestroy(parse_Doc, d);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)gJson.size());
}
BENCHMARK(BM_ReadJSON_Ours)->Unit(benchmark::kMillisecond);

// RapidJSON's DOM, then the records filled by hand (texts copied into the
// same heap strings ours makes).
void BM_ReadJSON_RapidJSONFill(benchmark::State &state)
{
	init();
	for (auto _ : state) {
		rapidjson::Document doc;
		// Parse leaves its input alone, so gJson serves every iteration.
		doc.Parse(gJson.c_str());
		Doc *d = (Doc *)StructCreate(parse_Doc);
		const rapidjson::Value &recs = doc["recs"];
		for (rapidjson::SizeType k = 0; k < recs.Size(); k++) {
			// Each lookup by name below searches the members of the record from the front; that
			// search is part of the time measured for this row.
			const rapidjson::Value &v = recs[k];
			Rec *r = (Rec *)StructCreate(parse_Rec);
			r->i0 = v["i0"].GetInt(), r->i1 = v["i1"].GetInt(), r->i2 = v["i2"].GetInt(), r->i3 = v["i3"].GetInt();
			r->i4 = v["i4"].GetInt(), r->i5 = v["i5"].GetInt(), r->i6 = v["i6"].GetInt(), r->i7 = v["i7"].GetInt();
			r->w0 = strtoll(v["w0"].GetString(), nullptr, 10), r->w1 = strtoll(v["w1"].GetString(), nullptr, 10);
			r->b0 = (uint8_t)v["b0"].GetInt(), r->b1 = (uint8_t)v["b1"].GetInt();
			// GetInt returns an int; the casts lose nothing, as these values came from fields of
			// the same widths.
			r->h0 = (int16_t)v["h0"].GetInt(), r->h1 = (int16_t)v["h1"].GetInt();
			// GetDouble also takes numbers written without a fraction, so f3 reads back whether it
			// stands as -2 or -2.0.
			r->f0 = (float)v["f0"].GetDouble(), r->f1 = (float)v["f1"].GetDouble();
			r->f2 = (float)v["f2"].GetDouble(), r->f3 = (float)v["f3"].GetDouble();
			// GetString points into the DOM, which dies at the end of the iteration, so the record
			// needs its own copy.
			r->s0 = StructAllocString(v["s0"].GetString());
			r->s1 = StructAllocString(v["s1"].GetString());
			eaPush(&d->Recs, r);
		}
		benchmark::DoNotOptimize(d);
		StructDestroy(parse_Doc, d);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)gJson.size());
}
BENCHMARK(BM_ReadJSON_RapidJSONFill)->Unit(benchmark::kMillisecond);

void BM_WriteXMLRPC_Ours(benchmark::State &state)
{
	init();
	// XML is longer than the JSON, so both XML-RPC rows measure their own output. Every iteration
	// writes the same document, so the last length stands for all.
	size_t bytes = 0;
	for (auto _ : state) {
		char *out = nullptr;
		estrReserveCapacity(&out, (uint32_t)gJson.size() * 4);
		ParserWriteXMLEx(&out, parse_Doc, gDoc, XMLFLAG_XMLRPC | XMLFLAG_NO_INDENT);
		// Read while the string still exists.
		bytes = estrLength(&out);
		benchmark::DoNotOptimize(out);
		estrDestroy(&out);
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}
BENCHMARK(BM_WriteXMLRPC_Ours)->Unit(benchmark::kMillisecond);

// tinyxml2's streaming printer writing the same members and values
// (compact, no indentation).
void BM_WriteXMLRPC_TinyXML2(benchmark::State &state)
{
	init();
	size_t bytes = 0;
	static const char *const names[] = {"i0", "i1", "i2", "i3", "i4", "i5", "i6", "i7", "w0", "w1"};
	for (auto _ : state) {
		// With no file given the printer collects the text in memory; true selects the compact
		// form.
		tinyxml2::XMLPrinter p(nullptr, true);
		p.OpenElement("struct");
		p.OpenElement("member");
		p.OpenElement("name");
		p.PushText("Recs");
		p.CloseElement();
		p.OpenElement("value");
		p.OpenElement("array");
		p.OpenElement("data");
		for (int k = 0; k < eaSize(&gDoc->Recs); k++) {
			const Rec *r = gDoc->Recs[k];
			// Widened to int so that one loop can push them: 0 to 7 are i0 to i7, and 8 to 11 are
			// b0, b1, h0 and h1, read below as ints[8 + i].
			const int ints[] = {r->i0, r->i1, r->i2, r->i3, r->i4, r->i5, r->i6, r->i7, r->b0, r->b1, r->h0, r->h1};
			static const char *const smallNames[] = {"b0", "b1", "h0", "h1"};
			p.OpenElement("value");
			p.OpenElement("struct");
			// Writes one member with its name and typed value. The value comes as a callable, so
			// each caller picks the PushText overload for its own type; the three closes at the
			// end match the type, value and member elements.
			auto member = [&](const char *name, const char *type, auto push) {
				p.OpenElement("member");
				p.OpenElement("name");
				p.PushText(name);
				p.CloseElement();
				p.OpenElement("value");
				p.OpenElement(type);
				push();
				p.CloseElement();
				p.CloseElement();
				p.CloseElement();
			};
			for (int i = 0; i < 8; i++)
				member(names[i], "i4", [&] { p.PushText(ints[i]); });
			member("w0", "i4", [&] { p.PushText(r->w0); });
			member("w1", "i4", [&] { p.PushText(r->w1); });
			for (int i = 0; i < 4; i++)
				member(smallNames[i], "i4", [&] { p.PushText(ints[8 + i]); });
			const float fs[] = {r->f0, r->f1, r->f2, r->f3};
			static const char *const floatNames[] = {"f0", "f1", "f2", "f3"};
			for (int i = 0; i < 4; i++)
				member(floatNames[i], "double", [&] { p.PushText(fs[i]); });
			// The true asks for CDATA, so the quotes in s1 go out unescaped.
			member("s0", "string", [&] { p.PushText(r->s0, true); });
			member("s1", "string", [&] { p.PushText(r->s1, true); });
			// Closes the struct and the value of this record.
			p.CloseElement();
			p.CloseElement();
		}
		// Five elements are still open here, closed from the inside out: data, array, value,
		// member and struct. A level opened above the loop needs its close here.
		p.CloseElement();
		p.CloseElement();
		p.CloseElement();
		p.CloseElement();
		p.CloseElement();
		// CStrSize counts the terminating zero too, one byte more than the text.
		bytes = (size_t)p.CStrSize();
		benchmark::DoNotOptimize(p.CStr());
	}
	state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}
BENCHMARK(BM_WriteXMLRPC_TinyXML2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
