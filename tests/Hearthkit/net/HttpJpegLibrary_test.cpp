// The monitor's JPEG library: name parsing and the registry's errors, the
// "FILE" source's checks, the controller's request answered on its link
// (image and error forms), and the entity header on a game server.
#include <windows.h>

#include "hk_test.h"

#include <string>

#include "ControllerLink.h"
#include "earray.h"
#include "estring.h"
#include "GlobalTypes.h"
#include "HttpJpegLibrary.h"
#include "hk_memlink.h"
#include "hk_tempfiles.h"
#include "structmemory.h"
#include "structNet.h"
#include "textparser.h"
#include "url.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

// Runs once, before the first test of the program.
struct Env : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
// Registered while the globals are initialised, which is before the tests run. Googletest takes
// ownership of the object; the pointer is there to give the call a place at file level.
testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new Env);

struct Result {
	int calls = 0;
	std::string bytes, error;
	// Starts at -1, so a 0 in a test shows that the callback really wrote it.
	int extra = -1;
};

// Copies everything, since the buffers belong to the source and need not outlive the call. When
// bytes is NULL the count has to be 0, as the empty string put in its place has nothing more to
// read.
void collect(const char *bytes, int count, int extra, const char *error, void *userData)
{
	Result *r = (Result *)userData;
	r->calls++;
	r->bytes.assign(bytes ? bytes : "", count);
	r->error = error ? error : "";
	r->extra = extra;
}

// The callback gets the address of a local, so this works just for sources that answer before
// JpegRequest returns. A later answer would write to a Result that is gone.
Result request(const std::string &name)
{
	Result r;
	JpegRequest(name.c_str(), nullptr, collect, &r);
	return r;
}

// Makes the bytes from what it was given: "ECHO_pic" with size=64 gives "echo:pic:64", and without
// arguments the last part is "-". The text lives until done returns, so the receiver has to copy
// it.
void echoSource(const char *rest, UrlArgumentList *args, JpegResultFn done, void *userData)
{
	std::string text = std::string("echo:") + rest + ":" + (args ? urlFindValue(args, "size") : "-");
	done(text.c_str(), (int)text.size(), 7, nullptr, userData);
}

} // namespace

TEST(HttpJpegLibrary, NamesFindTheirSourceAndFailuresSayWhy)
{
	std::string dir = hkTestFolder("jpeg");
	std::string jpg = dir + "shot.JPG", png = dir + "shot.png", missing = dir + "none.jpg";
	// The explicit 14 keeps the NUL in the middle. The upper-case extension shows that the check
	// for .jpg ignores case.
	ASSERT_TRUE(hkWriteBytes(jpg, std::string("\xFF\xD8jpeg\0bytes\xFF\xD9", 14)));
	// This file exists, so the request for it can fail on its extension alone.
	ASSERT_TRUE(hkWriteBytes(png, "png"));

	Result file = request("FILE_" + jpg);
	EXPECT_EQ(file.calls, 1);
	EXPECT_EQ(file.bytes, std::string("\xFF\xD8jpeg\0bytes\xFF\xD9", 14)) << "read whole, NULs included";
	EXPECT_EQ(file.error, "");
	EXPECT_EQ(file.extra, 0);

	const struct {
		std::string name, error;
	} failures[] = {
		{"FILE_" + png, "Invalid filename while opening " + png + "... file doesn't end in .jpg"},
		{"FILE_" + missing, "Couldn't open file " + missing},
		{"NOSUCH_x.jpg", "Unrecognized JPEG name NOSUCH_x.jpg"},
		{"FILE", "Bad syntax in JPEG name FILE"},
	};
	for (const auto &f : failures) {
		Result r = request(f.name);
		// A failure also makes exactly one callback, so a caller waiting for an answer gets one in
		// either case.
		EXPECT_EQ(r.calls, 1) << f.name;
		EXPECT_EQ(r.bytes, "") << f.name;
		EXPECT_EQ(r.error, f.error) << f.name;
	}
	// The name is cut at the first "_" only: the rest reaches the source whole.
	JpegRegisterSource("ECHO", echoSource);
	EXPECT_EQ(request("ECHO_a_b").bytes, "echo:a_b:-");
	// RemoveDirectoryA fails on a folder that still has files in it, so the folder is emptied
	// first.
	hkClearFolder(dir);
	RemoveDirectoryA(dir.c_str());
}

TEST(HttpJpegLibrary, ControllerRequestsAreAnsweredOnTheirLink)
{
	// Registered here as well, so the test does not depend on the one before having run.
	JpegRegisterSource("ECHO", echoSource);
	HkMemLink server{0}, controller{0, true};
	server.connectDirect();
	controller.connectDirect();

	// Writes a request in the field order the handler reads it, lets the server end answer and
	// carries the bytes over to the controller end. The first two numbers have to come back
	// unchanged at the head of the answer.
	auto ask = [&](const char *name) {
		UrlArgumentList *args = (UrlArgumentList *)StructCreate(parse_UrlArgumentList);
		UrlArgument *size = (UrlArgument *)StructCreate(parse_UrlArgument);
		size->arg = StructAllocString("size");
		size->value = StructAllocString("64");
		eaPush(&args->UrlArgList, size);
		Packet *pak = pktCreateRawSize(NULL, 256);
		// The top bit is set, so a field cut or sign-extended on the way would not compare equal.
		pktPutBits(pak, 32, 0xA1B2C3D4u);
		pktPutBitsPacked(pak, 99);
		pktPutString(pak, name);
		ParserSend(parse_UrlArgumentList, pak, NULL, args, forceFull, 0, 0, NULL);
		// The packet was just written and is read by the handler next, so its position goes back
		// to the start.
		pktSetIndex(pak, 0);
		HandleMonitoringJpegRequestFromController(pak, server.link);
		pktFree(&pak);
		StructDestroy(parse_UrlArgumentList, args);
		// The answer is flushed before takeOut collects it.
		linkFlush(server.link);
		// Drops the frame of the call before, so frames[0] is the answer to this request.
		controller.frames.clear();
		controller.feed(server.takeOut());
		EXPECT_EQ(controller.frames.size(), 1u) << name;
	};

	ask("ECHO_pic");
	ASSERT_EQ(controller.frames.size(), 1u);
	EXPECT_EQ(controller.frames[0].cmd, TO_CONTROLLER_HERE_IS_REQUESTED_MONITORING_JPEG);
	{
		HkBytes body = controller.frames[0].body;
		Packet *in = pktCreateWithData(body.data(), (int)body.size());
		EXPECT_EQ(pktGetBits(in, 32), 0xA1B2C3D4u);
		EXPECT_EQ(pktGetBitsPacked(in), 99u);
		uint32_t count = pktGetBits(in, 32);
		// An ASSERT, because the count sets how many bytes are read next. "echo:pic:64" is 11.
		ASSERT_EQ(count, strlen("echo:pic:64")) << "the request's arguments reach the source";
		std::string bytes((const char *)pktGetBytesTemp(in, (int)count), count);
		EXPECT_EQ(bytes, "echo:pic:64");
		EXPECT_EQ(pktGetBits(in, 32), 7u) << "the source's extra value follows the bytes";
		pktFree(&in);
	}

	ask("NOSUCH_pic");
	ASSERT_EQ(controller.frames.size(), 1u);
	{
		HkBytes body = controller.frames[0].body;
		Packet *in = pktCreateWithData(body.data(), (int)body.size());
		EXPECT_EQ(pktGetBits(in, 32), 0xA1B2C3D4u);
		EXPECT_EQ(pktGetBitsPacked(in), 99u);
		// The reason follows as a string, in the place where the image bytes would be.
		EXPECT_EQ(pktGetBits(in, 32), 0u) << "an error travels as a zero count";
		EXPECT_STREQ(pktGetStringTemp(in), "Unrecognized JPEG name NOSUCH_pic");
		pktFree(&in);
	}
}

TEST(HttpJpegLibrary, EntityHeaderLinksAScreenshotOnlyOnAGameServer)
{
	// The application type is global to the process. The checks below are EXPECTs, so it is put
	// back at the end even if one of them fails.
	GlobalType was = GetAppGlobalType();
	SetAppGlobalType(GLOBALTYPE_LOGSERVER);
	// Other server types get an empty string and not NULL, so the result can go straight into a
	// page.
	EXPECT_STREQ(GetEntityHTMLHeader("Bob"), "");
	SetAppGlobalType(GLOBALTYPE_GAMESERVER);
	char want[256];
	snprintf(want, sizeof(want),
		"<a href=\"/viewimage?imageName=GameServer_%u_SCREENSHOT_Bob.jpg\" target=\"_blank\">Screenshot</a>",
		(unsigned)GetAppGlobalID());
	EXPECT_STREQ(GetEntityHTMLHeader("Bob"), want);
	char *name = NULL;
	MakeFileJpegName(&name, "c:/shots/a.jpg");
	// The path goes into the name as it is, with its colon, slashes and extension, behind the
	// server's type and id.
	snprintf(want, sizeof(want), "GameServer_%d_FILE_c:/shots/a.jpg", (int)GetAppGlobalID());
	EXPECT_STREQ(name, want);
	estrDestroy(&name);
	SetAppGlobalType(was);
}
