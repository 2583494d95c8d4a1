// Contract files as outside input: a dump of the library (with two
// commands of struct argument and result, so that dependency chains run
// through struct fields), cut into random subsets and mutated (lines
// dropped, swapped or repeated, names and values changed, braces cut,
// records repeated, garbage tokens, truncation, an include of a missing
// file), then verified. Every round must end in a readable report (each
// print one of the reporter's messages, the count returned matching, the
// error file there exactly when something was reported) with no assertion
// and no crash. Single struct and enum records changed in one place report
// exactly that change. A few rounds run through the verifying command in a
// child process, which must end with exit code -1. The generator is seeded:
// a failing round names its number and keeps its file in the test's
// directory.
#include <windows.h>

#include "hk_test.h"

#include "hk_asserthook.h"
#include "hk_child.h"
#include "hk_readall.h"
#include "CommandAndStructContracts.h"
#include "CommandAndStructContracts_h_ast.h"
#include "GlobalTypes_h_ast.h"
#include "autorun.h"
#include "cmdparse.h"
#include "estring.h"
#include "superassert.h"
#include "timing.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const char *kPrefix = "CommandAndStructContract error: ";

// The reporter's messages; %s stands for any text (newlines included), %d
// for a decimal integer.
// clang-format off
const char *const kMessages[] = {
	"Found a command on line %d with no name",
	"Command %s does not exist",
	"Command %s has return value of type %s, contract thinks it should be %s",
	"Command %s has return value struct %s, contract thinks it should be %s",
	"Command %s has a return value (type %s), but none is specified in the contract",
	"Command %s has no return value, but one is specified in the contract",
	"Command %s had %d args, contract thinks it should have %d args",
	"Command %s's arg #%d is named %s, contract thinks it should be named %s",
	"Command %s, arg %s, type is %s, contract thinks it should be %s",
	"Command %s, arg %s, struct type is %s, contract thinks it should be %s",
	"We have both a struct and a staticdefine named %s. This may lead to dependency errors",
	"Found a struct with no name on line %d",
	"Struct %s does not exist",
	"Found a field with no name in struct %s",
	"Struct %s has no field named %s, contract wants one",
	"Struct %s, field %s, has type %s, contract specifies %s",
	"Struct %s, field %s, has struct or enum name %s, contract specifies %s",
	"Found a staticDefine with no name on line %d",
	"StaticDefine %s does not exist",
	"StaticDefine %s has a field with no name",
	"StaticDefine %s has no field named %s, contract expects one",
	"StaticDefine %s, field %s, has value %d, contract wants value %d",
	"\nCommand %s is potentially broken, because of errors in struct %s.\nDependency because:\n%s\n\n",
	"\nCommand %s is potentially broken, because of errors in StaticDefine %s.\nDependency because:\n%s\n\n",
	"Textparser errors while reading %s:\n%s\n",
};
// clang-format on

bool matchFormat(const char *f, const char *t)
{
	for (;;) {
		if (f[0] == '%' && f[1] == 's') {
			for (const char *u = t + strlen(t);; u--) {
				if (matchFormat(f + 2, u))
					return true;
				if (u == t)
					return false;
			}
		}
		if (f[0] == '%' && f[1] == 'd') {
			if (*t == '-')
				t++;
			if (*t < '0' || *t > '9')
				return false;
			while (*t >= '0' && *t <= '9')
				t++;
			f += 2;
			continue;
		}
		if (*f != *t)
			return false;
		if (!*f)
			return true;
		f++;
		t++;
	}
}

bool knownMessage(const std::string &m)
{
	for (const char *f : kMessages)
		if (matchFormat(f, m.c_str()))
			return true;
	return false;
}

std::vector<std::string> gPrints;

int capturePrint(const char *format, va_list args)
{
	char *text = NULL;
	int n = estrConcatfv(&text, format, args);
	std::string line = text ? std::string(text, estrLength(&text)) : "";
	estrDestroy(&text);
	// The loader's own note on a file with errors is not a contract report.
	if (line.rfind("Had errors while loading ", 0) != 0)
		gPrints.push_back(line);
	return n;
}

// A small fixed generator: the same rounds on every platform and library.
struct Rng {
	uint32_t s;
	uint32_t next()
	{
		s ^= s << 13;
		s ^= s >> 17;
		s ^= s << 5;
		return s;
	}
	size_t below(size_t n) { return n ? next() % n : 0; }
};

std::vector<std::string> splitLines(const std::string &text)
{
	std::vector<std::string> v;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		v.push_back(text.substr(start, end - start));
		start = end + 1;
	}
	return v;
}

std::string joinLines(const std::vector<std::string> &lines)
{
	std::string t;
	for (const std::string &l : lines)
		t += l + "\n";
	return t;
}

std::string trim(const std::string &s)
{
	size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
	return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The records of a dump: the file is one brace block (its two lines kept in
// open and close) holding the top-level records, each starting at an
// unindented line other than a lone brace and running to the next one.
struct Records {
	std::string open, close;
	std::vector<std::vector<std::string>> list;
	std::string wrap(const std::vector<std::string> &lines) const { return open + joinLines(lines) + close; }
};

Records splitRecords(const std::string &text)
{
	Records r;
	std::vector<std::string> lines = splitLines(text);
	while (!lines.empty() && trim(lines.back()).empty())
		lines.pop_back();
	if (!lines.empty() && trim(lines.front()) == "{" && trim(lines.back()) == "}") {
		r.open = lines.front() + "\n";
		r.close = lines.back() + "\n";
		lines.erase(lines.begin());
		lines.pop_back();
	}
	for (const std::string &line : lines) {
		std::string t = trim(line);
		bool starts = !t.empty() && line[0] != ' ' && line[0] != '\t' && t != "{" && t != "}";
		if (starts || r.list.empty())
			r.list.emplace_back();
		r.list.back().push_back(line);
	}
	return r;
}

// Splits a line into its blank-separated words and the blanks before each.
struct Words {
	std::vector<std::string> lead, word;
	std::string tail;
};

Words splitWords(const std::string &line)
{
	Words w;
	size_t i = 0;
	while (i < line.size()) {
		size_t a = line.find_first_not_of(" \t\r", i);
		if (a == std::string::npos)
			break;
		size_t b = line.find_first_of(" \t\r", a);
		if (b == std::string::npos)
			b = line.size();
		w.lead.push_back(line.substr(i, a - i));
		w.word.push_back(line.substr(a, b - a));
		i = b;
	}
	w.tail = i < line.size() ? line.substr(i) : "";
	return w;
}

std::string joinWords(const Words &w)
{
	std::string s;
	for (size_t i = 0; i < w.word.size(); i++)
		s += w.lead[i] + w.word[i];
	return s + w.tail;
}

// clang-format off
const char *const kGarbage[] = {
	"{", "}", "{ }", "\"", "\"unterminated", "\"\"", "\\", "\\q\\d", "$$", "<&>", "#", "//", "/*", "*/",
	"Command", "Struct", "StaticDefine", "Arg", "RetVal", "Field", "Value", "Used", "LineNum", "Errors",
	"DependentStructs_Processed", "ObjectName", "Comment", "0", "-1", "4294967296", "99999999999999999999",
	"-2147483649", "0x7fffffff", "1e999", "nan", "Errors 300", "\xc3\xa9t\xc3\xa9", "\xff\xfe\x01",
	"\x7f", ",", ";", "End", "EndArg",
};
// clang-format on

std::string randomName(Rng &rng)
{
	std::string s;
	size_t n = 1 + rng.below(12);
	for (size_t i = 0; i < n; i++)
		s += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"[rng.below(63)];
	return s;
}

std::string randomToken(Rng &rng)
{
	switch (rng.below(6)) {
	case 0: return randomName(rng);
	case 1: return std::string(1000 + rng.below(4000), 'A' + (char)rng.below(26));
	case 2: return "\"" + randomName(rng) + " " + randomName(rng) + "\"";
	default: return kGarbage[rng.below(sizeof(kGarbage) / sizeof(kGarbage[0]))];
	}
}

// One mutation of the lines (a description of it appended to what); the
// truncation cuts the joined text instead and is applied by the caller.
void mutate(Rng &rng, std::vector<std::string> &lines, std::string &what, size_t *truncateAt)
{
	if (lines.empty()) {
		lines.push_back(randomToken(rng));
		what += " garbage-in-empty";
		return;
	}
	size_t at = rng.below(lines.size());
	switch (rng.below(13)) {
	case 0:
		what += " drop-line " + std::to_string(at);
		lines.erase(lines.begin() + at);
		break;
	case 1: {
		size_t other = rng.below(lines.size());
		what += " swap-lines " + std::to_string(at) + "," + std::to_string(other);
		std::swap(lines[at], lines[other]);
		break;
	}
	case 2:
		what += " repeat-line " + std::to_string(at);
		lines.insert(lines.begin() + at, lines[at]);
		break;
	case 3:
	case 4: {
		Words w = splitWords(lines[at]);
		if (w.word.empty())
			break;
		size_t k = rng.below(w.word.size());
		const char *how[] = {"suffix", "replace", "empty", "drop"};
		size_t h = rng.below(4);
		what += std::string(" rename-") + how[h] + " " + std::to_string(at) + ":" + std::to_string(k);
		if (h == 0)
			w.word[k] += "_" + randomName(rng);
		else if (h == 1)
			w.word[k] = randomToken(rng);
		else if (h == 2)
			w.word[k] = "\"\"";
		else {
			w.word.erase(w.word.begin() + k);
			w.lead.erase(w.lead.begin() + k);
		}
		lines[at] = joinWords(w);
		break;
	}
	case 5: {
		// A brace cut: a line holding one dropped, or the brace alone removed.
		std::vector<size_t> braces;
		for (size_t i = 0; i < lines.size(); i++)
			if (lines[i].find_first_of("{}") != std::string::npos)
				braces.push_back(i);
		if (braces.empty())
			break;
		size_t i = braces[rng.below(braces.size())];
		what += " cut-brace " + std::to_string(i);
		if (rng.below(2))
			lines.erase(lines.begin() + i);
		else
			lines[i].erase(lines[i].find_first_of("{}"), 1);
		break;
	}
	case 6: {
		// A whole record repeated somewhere else.
		std::vector<size_t> starts;
		for (size_t i = 0; i < lines.size(); i++)
			if (!lines[i].empty() && lines[i][0] != '\t' && lines[i][0] != ' ' && lines[i][0] != '{' &&
				lines[i][0] != '}')
				starts.push_back(i);
		if (starts.empty())
			break;
		size_t k = rng.below(starts.size());
		size_t end = k + 1 < starts.size() ? starts[k + 1] : lines.size();
		std::vector<std::string> rec(lines.begin() + starts[k], lines.begin() + end);
		size_t where = rng.below(lines.size() + 1);
		what += " repeat-record " + std::to_string(starts[k]) + "@" + std::to_string(where);
		lines.insert(lines.begin() + where, rec.begin(), rec.end());
		break;
	}
	case 7: {
		std::string g;
		size_t n = 1 + rng.below(4);
		for (size_t i = 0; i < n; i++)
			g += (i ? " " : rng.below(2) ? "\t" : "") + randomToken(rng);
		what += " garbage-line " + std::to_string(at);
		lines.insert(lines.begin() + at, g);
		break;
	}
	case 8: {
		Words w = splitWords(lines[at]);
		size_t k = w.word.empty() ? 0 : rng.below(w.word.size() + 1);
		what += " garbage-word " + std::to_string(at) + ":" + std::to_string(k);
		w.word.insert(w.word.begin() + k, randomToken(rng));
		w.lead.insert(w.lead.begin() + k, " ");
		lines[at] = joinWords(w);
		break;
	}
	case 10:
	case 11:
	case 12: {
		// Changes that keep the syntax: a value line (Arg, Field, RetVal,
		// Value) dropped, a value renamed or a number changed.
		std::vector<size_t> values;
		for (size_t i = 0; i < lines.size(); i++) {
			Words w = splitWords(lines[i]);
			if (w.word.size() >= 2 &&
				(w.word[0] == "Arg" || w.word[0] == "Field" || w.word[0] == "RetVal" || w.word[0] == "Value"))
				values.push_back(i);
		}
		if (values.empty())
			break;
		size_t i = values[rng.below(values.size())];
		Words w = splitWords(lines[i]);
		size_t k = 1 + rng.below(w.word.size() - 1);
		if (rng.below(3) == 0) {
			what += " drop-value-line " + std::to_string(i);
			lines.erase(lines.begin() + i);
		} else if (w.word[0] == "Value") {
			what += " change-number " + std::to_string(i);
			w.word[1] = std::to_string((int)rng.next());
			lines[i] = joinWords(w);
		} else {
			what += " rename-value " + std::to_string(i) + ":" + std::to_string(k);
			w.word[k] = w.word[k] == "\"\"" ? randomName(rng) : w.word[k] + "_" + randomName(rng);
			lines[i] = joinWords(w);
		}
		break;
	}
	default:
		*truncateAt = rng.next();
		what += " truncate";
		break;
	}
}

// Commands whose arguments and result are structs (of the contract family,
// and one with an enum field), so that dumps hold dependency chains through
// struct fields to structs and enum lists (the library's own commands take no
// struct). Registered before the dump.
Cmd gStructCmds[3];

void noHandler(Cmd *, CmdContext *) {}

void registerStructCommands()
{
	memset(gStructCmds, 0, sizeof(gStructCmds));
	Cmd &takes = gStructCmds[0];
	takes.name = "ContractTestTakesStruct";
	takes.access_level = 9;
	takes.handler = noHandler;
	takes.num_args = 2;
	takes.data[0] = {"contract", MULTI_NP_POINTER, parse_StructContract, 0, CMDAF_TEXTPARSER, 0, 0, nullptr};
	takes.data[1] = {"count", MULTI_INT, nullptr, 0, 0, 0, 0, nullptr};
	Cmd &gives = gStructCmds[1];
	gives.name = "ContractTestGivesStruct";
	gives.access_level = 9;
	gives.handler = noHandler;
	gives.return_data = {nullptr, MULTI_NP_POINTER, parse_CommandAndStructContract, 0, CMDAF_TEXTPARSER, 0, 0, nullptr};
	Cmd &ref = gStructCmds[2]; // a struct with an enum field: ContainerRef's GlobalType
	ref.name = "ContractTestTakesRef";
	ref.access_level = 9;
	ref.handler = noHandler;
	ref.num_args = 1;
	ref.data[0] = {"ref", MULTI_NP_POINTER, parse_ContainerRef, 0, CMDAF_TEXTPARSER, 0, 0, nullptr};
	for (Cmd &c : gStructCmds)
		cmdListAddCmd(&gPrivateCmdList, &c);
}

// The records a dependency chain of those commands runs through.
bool inStructChain(const std::vector<std::string> &rec)
{
	static const char *const names[] = {"Command ContractTestTakesStruct", "Command ContractTestGivesStruct",
		"Struct StructContract", "Struct StructContractField", "Struct CommandAndStructContract",
		"Struct CommandContract", "Struct CommandContractArg", "Struct CommandContractRetVal",
		"Struct CommandContractDependency", "Struct StaticDefineContract", "Struct StaticDefineField",
		"Command ContractTestTakesRef", "Struct ContainerRef", "StaticDefine GlobalType"};
	for (const char *n : names)
		if (trim(rec[0]) == n)
			return true;
	return false;
}

struct Verified {
	std::string path; // the contract file
	int count = 0;
	std::vector<std::string> prints;
	bool fileExists = false;
	std::string file;
	int asserts = 0; // assertions, breaks, exceptions, fatal errors
	std::string assertText;
	bool readError() const
	{
		return count == 1 && prints.size() == 1 && prints[0].find("Textparser errors") == strlen(kPrefix);
	}
	size_t allowedReports() const
	{
		size_t n = 0;
		for (const std::string &p : prints)
			n += matchFormat("CommandAndStructContract error: We have both a struct and a staticdefine named %s. "
							 "This may lead to dependency errors\n",
				p.c_str());
		return n;
	}
};

struct ContractMutation : testing::Test {
	static std::string root, dump;
	static void SetUpTestSuite()
	{
		hearthkitDoAutoRuns();
		registerStructCommands();
		char tmp[MAX_PATH];
		GetTempPathA(sizeof(tmp), tmp);
		root = std::string(tmp) + "hk_contract_mutation_" + std::to_string(GetCurrentProcessId());
		for (char &c : root)
			if (c == '\\')
				c = '/';
		CreateDirectoryA(root.c_str(), nullptr);
		std::string path = root + "/library.contract";
		DumpAllContracts(path.c_str());
		dump = hkReadWholeFile(path.c_str(), "");
		DeleteFileA(path.c_str());
	}
	static void TearDownTestSuite() { RemoveDirectoryA(root.c_str()); } // kept only with a failed round's file

	static bool exists(const std::string &p) { return GetFileAttributesA(p.c_str()) != INVALID_FILE_ATTRIBUTES; }
	static void writeFile(const std::string &p, const std::string &text)
	{
		HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
		DWORD n = 0;
		WriteFile(h, text.data(), (DWORD)text.size(), &n, nullptr);
		CloseHandle(h);
	}

	// Verifies text in process from the file name.contract, the prints and
	// any assertion captured. The file stays until the caller drops it, so a
	// round that crashes leaves it behind.
	static Verified verify(const std::string &text, const std::string &name)
	{
		Verified v;
		v.path = root + "/" + name + ".contract";
		std::string out = root + "/" + name + ".errors.txt";
		writeFile(v.path, text);
		DeleteFileA(out.c_str());
		gPrints.clear();
		{
			HkAssertRecorder rec;
			printfSetHook(capturePrint);
			v.count = cmdContractVerifyFile(v.path.c_str(), out.c_str());
			printfSetHook(nullptr);
			for (int i = 0; i < rec.count(); i++) {
				HkRaisedKind k = rec.at(i).kind;
				if (k == HK_RAISED_ASSERT || k == HK_RAISED_FATAL_ASSERT || k == HK_RAISED_BREAK ||
					k == HK_RAISED_EXCEPTION || k == HK_RAISED_FATAL_ERROR) {
					v.asserts++;
					v.assertText += std::string(rec.at(i).file) + ":" + std::to_string(rec.at(i).line) + " " +
						rec.at(i).text + "\n";
				}
			}
		}
		v.prints = gPrints;
		v.fileExists = exists(out);
		v.file = hkReadWholeFile(out.c_str(), "");
		std::erase(v.file, '\r');
		DeleteFileA(out.c_str());
		return v;
	}

	// A readable report: every print is one of the reporter's messages, as
	// many reported as counted, each in the error file after its header, and
	// the file there only when something was reported. Empty when so.
	static std::string judge(const Verified &v)
	{
		std::string why;
		if (v.asserts)
			why += "assertions:\n" + v.assertText;
		int reported = 0;
		for (const std::string &p : v.prints) {
			bool prefixed = p.compare(0, strlen(kPrefix), kPrefix) == 0;
			std::string m = prefixed ? p.substr(strlen(kPrefix)) : p;
			if (prefixed && !m.empty() && m.back() == '\n')
				m.pop_back();
			if (!knownMessage(m))
				why += "not a report: [" + p.substr(0, 300) + "]\n";
			reported += prefixed;
			// The error file is compared without CRs; a reported token may
			// carry the contract's own line ends.
			std::erase(m, '\r');
			if (prefixed && v.file.find("\n" + m + "\n") == std::string::npos)
				why += "not in the error file: [" + m.substr(0, 300) + "]\n";
		}
		if (reported != v.count)
			why += std::to_string(reported) + " reports printed, " + std::to_string(v.count) + " counted\n";
		if (v.fileExists != (v.count > 0))
			why += v.fileExists ? "error file without a report\n" : "no error file for a report\n";
		std::string header = "\n-------Contract errors from file " + v.path + ", server type ";
		if (v.fileExists && v.file.compare(0, header.size(), header) != 0)
			why += "error file header: [" + v.file.substr(0, 200) + "]\n";
		return why;
	}
};
std::string ContractMutation::root, ContractMutation::dump;

// About want of the dump's records, in their order, in the dump's braces;
// in every fourth subset the records of the struct chains too.
std::string subset(Rng &rng, const Records &records, size_t want)
{
	std::vector<std::string> lines;
	bool chain = rng.below(4) == 0;
	for (const std::vector<std::string> &rec : records.list)
		if (rng.below(records.list.size()) < want || (chain && inStructChain(rec)))
			lines.insert(lines.end(), rec.begin(), rec.end());
	return records.wrap(lines);
}

std::string mutated(Rng &rng, const std::string &base, std::string &what)
{
	std::vector<std::string> lines = splitLines(base);
	size_t truncateAt = SIZE_MAX;
	size_t n = 1 + rng.below(3);
	for (size_t i = 0; i < n; i++)
		mutate(rng, lines, what, &truncateAt);
	std::string text = joinLines(lines);
	if (truncateAt != SIZE_MAX && !text.empty())
		text.resize(truncateAt % text.size());
	return text;
}

// The whole dump verifies clean (a struct and an enum list sharing a name
// being the one allowed report).
TEST_F(ContractMutation, WholeDumpVerifiesClean)
{
	ASSERT_NE(dump.find("VerifyCommandAndStructContractAndQuit"), std::string::npos);
	Verified v = verify(dump, "whole");
	DeleteFileA(v.path.c_str());
	EXPECT_EQ(judge(v), "");
	EXPECT_EQ(v.prints.size(), v.allowedReports()) << v.prints[0];
}

TEST_F(ContractMutation, MutatedDumpsGiveReadableReports)
{
	Records records = splitRecords(dump);
	ASSERT_GT(records.list.size(), 10u);
	Rng rng = {0x6c8e9cf5u};
	const int kRounds = 800;
	int failed = 0, clean = 0, readErrors = 0, differences = 0, broken = 0, brokenEnum = 0;
	for (int round = 0; round < kRounds && failed < 5; round++) {
		std::string base = subset(rng, records, 6 + rng.below(20));
		std::string what;
		// Now and then, instead of the mutations, a line that includes a file
		// that is not there, anywhere inside the outer braces: contracts are
		// read without includes, so the read must fail on the line itself.
		bool include = rng.below(8) == 0;
		std::string text;
		if (include) {
			std::vector<std::string> lines = splitLines(base);
			size_t at = rng.below(lines.size());
			lines.insert(lines.begin() + at, "include no/such/contract_part.txt");
			text = joinLines(lines);
			what += " include " + std::to_string(at);
		} else {
			text = mutated(rng, base, what);
		}
		Verified v = verify(text, "round" + std::to_string(round));
		std::string why = judge(v);
		if (include && !(v.readError() && v.prints[0].find("Error opening include file") == std::string::npos))
			why += "no read error for the include, or the include was followed\n";
		if (!why.empty()) {
			failed++;
			ADD_FAILURE() << "round " << round << ":" << what << " (file kept: " << v.path << ")\n" << why;
			continue;
		}
		DeleteFileA(v.path.c_str());
		bool reached = false;
		for (const std::string &p : v.prints) {
			reached = reached || p.find(" is potentially broken, because of errors in ") != std::string::npos;
			brokenEnum += p.find(" is potentially broken, because of errors in StaticDefine ") != std::string::npos;
		}
		broken += reached;
		if (v.count == (int)v.allowedReports())
			clean++;
		else if (v.readError())
			readErrors++;
		else
			differences++;
	}
	// The rounds reach the reader's errors, the checks' reports and the
	// commands a broken struct or enum list reaches.
	EXPECT_GT(readErrors, kRounds / 20);
	EXPECT_GT(differences, kRounds / 20);
	EXPECT_GT(broken, 0);
	EXPECT_GT(brokenEnum, 0);
	EXPECT_LT(clean, kRounds / 2);
	printf_timed("%d rounds: %d clean, %d read errors, %d with differences (%d reaching a command through a struct, "
				 "%d reports through an enum list)\n",
		kRounds, clean, readErrors, differences, broken, brokenEnum);

	// Nothing the rounds did is left behind: the whole dump is still clean.
	Verified after = verify(dump, "after");
	DeleteFileA(after.path.c_str());
	EXPECT_EQ(judge(after), "");
	EXPECT_EQ(after.prints.size(), after.allowedReports());
}

// Case changes in a command record report nothing (names and types compare
// without case); a changed command name reports only that it does not exist.
TEST_F(ContractMutation, CaseChangesAndRenamedCommands)
{
	Records records = splitRecords(dump);
	Rng rng = {0x2b7e1516u};
	int commands = 0;
	for (int round = 0; round < 60; round++) {
		const std::vector<std::string> &rec = records.list[rng.below(records.list.size())];
		Words head = splitWords(rec[0]);
		if (head.word.size() != 2 || head.word[0] != "Command")
			continue;
		commands++;
		// Upper case for every word but the field keywords.
		std::vector<std::string> upper = rec;
		for (std::string &line : upper) {
			Words w = splitWords(line);
			for (size_t k = 1; k < w.word.size(); k++)
				for (char &c : w.word[k])
					if (c >= 'a' && c <= 'z')
						c = (char)(c - 'a' + 'A');
			line = joinWords(w);
		}
		Verified v = verify(records.wrap(upper), "upper");
		DeleteFileA(v.path.c_str());
		EXPECT_EQ(judge(v), "") << rec[0];
		EXPECT_EQ(v.count, 0) << rec[0] << "\n" << (v.prints.empty() ? "" : v.prints[0]);

		std::vector<std::string> renamed = rec;
		std::string name = head.word[1] + "_gone" + std::to_string(round);
		renamed[0] = "Command " + name;
		v = verify(records.wrap(renamed), "renamed");
		DeleteFileA(v.path.c_str());
		EXPECT_EQ(judge(v), "") << rec[0];
		ASSERT_EQ(v.prints.size(), 1u) << rec[0];
		EXPECT_EQ(v.prints[0], std::string(kPrefix) + "Command " + name + " does not exist\n");
	}
	EXPECT_GT(commands, 5);
}

// One struct or enum record of the dump on its own, changed in one place,
// reports exactly that change: a renamed record that it does not exist, a
// field's type keyword changed that type, an enum key's value changed that
// value; an enum key without its value is checked for presence only.
TEST_F(ContractMutation, StructAndEnumRecordEdits)
{
	Records records = splitRecords(dump);
	Rng rng = {0x3c6ef372u};
	int structs = 0, enums = 0;
	auto expectOnly = [&](const std::vector<std::string> &lines, const std::string &want, const std::string &rec) {
		Verified v = verify(records.wrap(lines), "edit");
		DeleteFileA(v.path.c_str());
		EXPECT_EQ(judge(v), "") << rec;
		if (want.empty()) {
			EXPECT_EQ(v.prints.size(), 0u) << rec << "\n" << (v.prints.empty() ? "" : v.prints[0]);
			return;
		}
		ASSERT_EQ(v.prints.size(), 1u) << rec << "\n" << (v.prints.empty() ? "" : v.prints[0]);
		EXPECT_EQ(v.prints[0], std::string(kPrefix) + want + "\n") << rec;
	};
	for (const std::vector<std::string> &rec : records.list) {
		Words head = splitWords(rec[0]);
		if (head.word.size() != 2 || (head.word[0] != "Struct" && head.word[0] != "StaticDefine"))
			continue;
		const std::string &kind = head.word[0], &name = head.word[1];
		if (rng.below(3) != 0)
			continue; // a third of them keeps the run short
		std::vector<std::string> renamed = rec;
		renamed[0] = kind + " " + name + "_gone";
		expectOnly(renamed, kind + " " + name + "_gone does not exist", rec[0]);

		// The field lines ("Field name ..."), and for an enum the line of each
		// key's value.
		std::vector<size_t> fields, values;
		for (size_t i = 1; i < rec.size(); i++) {
			Words w = splitWords(rec[i]);
			if (!w.word.empty() && w.word[0] == "Field")
				fields.push_back(i);
			if (!w.word.empty() && w.word[0] == "Value" && w.word.size() == 2 && !fields.empty())
				values.push_back(i);
		}
		if (kind == "Struct" && !fields.empty()) {
			structs++;
			size_t at = fields[rng.below(fields.size())];
			Words w = splitWords(rec[at]);
			if (w.word.size() < 3)
				continue;
			std::vector<std::string> retyped = rec;
			std::string type = w.word[2];
			w.word[2] = "NOSUCHTYPE";
			retyped[at] = joinWords(w);
			expectOnly(retyped,
				"Struct " + name + ", field " + w.word[1] + ", has type " + type + ", contract specifies NOSUCHTYPE",
				rec[at]);
		}
		if (kind == "StaticDefine" && !values.empty()) {
			enums++;
			size_t at = values[rng.below(values.size())];
			size_t key = 0;
			for (size_t f : fields)
				if (f < at)
					key = f;
			// The key is the rest of its line; a name with spaces is quoted.
			std::string keyName = splitWords(rec[key]).word.size() > 1 ? splitWords(rec[key]).word[1] : "";
			size_t quote = rec[key].find('"');
			if (quote != std::string::npos && rec[key].find('"', quote + 1) != std::string::npos)
				keyName = rec[key].substr(quote + 1, rec[key].find('"', quote + 1) - quote - 1);
			Words w = splitWords(rec[at]);
			int value = atoi(w.word[1].c_str());
			std::vector<std::string> changed = rec;
			w.word[1] = std::to_string(value + 1000);
			changed[at] = joinWords(w);
			expectOnly(changed,
				"StaticDefine " + name + ", field " + keyName + ", has value " + std::to_string(value) +
					", contract wants value " + std::to_string(value + 1000),
				rec[key]);
			std::vector<std::string> dropped = rec;
			dropped.erase(dropped.begin() + at);
			expectOnly(dropped, "", rec[key]);
		}
	}
	EXPECT_GT(structs + enums, 0);
}

// The child: ends at the first assertion with exit code 3, so that only a
// verification that ran through ends with -1.
int childAssertHook(const SuperassertTestReport *report, void *)
{
	if (report->kind == SUPERASSERT_TEST_LAUNCH)
		return 0;
	ExitProcess(3);
}

// A few mutated files verified by the command in a child process: each ends
// it with exit code -1 and leaves the same error file as the check in
// process.
TEST_F(ContractMutation, VerifyCommandEndsWithMinusOneOnMutatedFiles)
{
	if (hkInChild()) {
		char in[MAX_PATH] = "", out[MAX_PATH] = "";
		GetEnvironmentVariableA("HK_CONTRACT_IN", in, sizeof(in));
		GetEnvironmentVariableA("HK_CONTRACT_OUT", out, sizeof(out));
		superassertSetTestHook(childAssertHook, nullptr, nullptr);
		RemoveDirectoryA(root.c_str()); // the child's own folder: the process ends here
		VerifyCommandAndStructContractAndQuit(in, out);
		ExitProcess(4); // still running
	}
	Rng rng = {0x9e3779b9u};
	Records records = splitRecords(dump);
	int reported = 0;
	for (int round = 0; round < 3; round++) {
		std::string what;
		std::string text = mutated(rng, subset(rng, records, 20), what);
		Verified v = verify(text, "child" + std::to_string(round));
		reported += v.count > 0;
		std::string out = root + "/child.errors.txt";
		DeleteFileA(out.c_str());
		SetEnvironmentVariableA("HK_CONTRACT_IN", v.path.c_str());
		SetEnvironmentVariableA("HK_CONTRACT_OUT", out.c_str());
		EXPECT_EQ(hkRunInChild("ContractMutation.VerifyCommandEndsWithMinusOneOnMutatedFiles"), 0xFFFFFFFFu) << what;
		std::string written = hkReadWholeFile(out.c_str(), "");
		std::erase(written, '\r');
		EXPECT_EQ(written, v.file) << what;
		DeleteFileA(v.path.c_str());
		DeleteFileA(out.c_str());
	}
	EXPECT_GT(reported, 0);
	SetEnvironmentVariableA("HK_CONTRACT_IN", nullptr);
	SetEnvironmentVariableA("HK_CONTRACT_OUT", nullptr);
}

} // namespace
