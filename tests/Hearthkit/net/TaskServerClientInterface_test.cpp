// The task server client against tools/peers/taskserverpeer.py (started by
// CTest around this program; its control port in taskserverpeer.ports): the
// first request waits for the hello, ids and their reuse, attachments both
// ways, protocol errors, a lost link and a refused hello. The comm thread
// lives as long as the program, so the cases run in order on one client.
#include <winsock2.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_scriptpeer.h"
#include "hk_tempfiles.h"
#include "TaskServerClientInterface.h"
#include "TaskServerClientInterface_h_ast.h"
#include "file.h"
#include "fileutil.h"
#include "quickprintf.h"
#include "structmemory.h"
#include "textparser.h"

namespace {

// One control connection serves every case. What a case tells the peer, such as holding answers or
// refusing hellos, therefore stays in force until SetUp or another command changes it.
HkScriptPeer &peer()
{
	static HkScriptPeer p("taskserverpeer.ports");
	return p;
}

std::string trim(std::string s)
{
	while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
		s.pop_back();
	return s;
}
// Trimmed so that one-line replies compare exactly, as in ask("RELEASE 1") == "OK". Newlines
// inside a longer reply stay for lines() to split.
std::string ask(const std::string &line) { return trim(peer().ask(line)); }

// Blank lines are skipped and a last line without a newline still counts: "a\n\nb" gives {"a",
// "b"} and an empty reply gives an empty vector, so size() is the number of entries logged.
std::vector<std::string> lines(const std::string &all)
{
	std::vector<std::string> out;
	size_t at = 0;
	while (at < all.size()) {
		size_t nl = all.find('\n', at);
		if (nl == std::string::npos)
			nl = all.size();
		if (nl > at)
			out.push_back(all.substr(at, nl - at));
		at = nl + 1;
	}
	return out;
}

// Owns copies of what the callback saw, so the test thread can check them long after the packet
// and the attachment file are gone.
struct Answer {
	int success;
	int requestId, taskType;
	std::string attachment, attachmentFull, text;
	int64_t bytesRead, bytesWrite;
	bool attachmentExisted;
	int tag;
};
std::mutex gMu;
std::vector<Answer> gAnswers;

// Runs on the comm thread. It fills the whole Answer first and takes gMu only for the push, so
// file access and struct clean-up never hold up a polling test.
void onAnswer(int success, TaskClientTaskPacket *packet, void *responseData, void *userData)
{
	Answer a{};
	a.success = success;
	a.requestId = packet->request_id;
	a.taskType = packet->task_type;
	a.attachment = packet->fileAttachment ? packet->fileAttachment : "";
	a.attachmentFull = packet->fileAttachmentFull;
	// Sampled inside the callback, because the file is removed soon after it returns. An answer
	// without an attachment has an empty path and counts as not existing.
	a.attachmentExisted = a.attachmentFull.size() && fileSize64(packet->fileAttachmentFull) >= 0;
	a.bytesRead = packet->recvStats.bytesRead;
	a.bytesWrite = packet->sendStats.bytesWrite;
	a.tag = (int)(intptr_t)userData;
	// The task type alone tells which struct responseData points to; any type other than a shader
	// compile is read as SpawnRequestData. Either way the callback owns the struct and must
	// destroy it. A failed request may come without one, which leaves text empty.
	if (responseData && packet->task_type == TASKSERVER_TASK_COMPILE_SHADER) {
		ShaderCompileTaskResponseData *r = (ShaderCompileTaskResponseData *)responseData;
		a.text = std::string(r->errorMessage ? r->errorMessage : "") + "/" + std::to_string(r->compiledResultSize);
		StructDestroy(parse_ShaderCompileTaskResponseData, r);
	} else if (responseData) {
		SpawnRequestData *r = (SpawnRequestData *)responseData;
		a.text = std::string(r->label ? r->label : "") + "/" + std::to_string(r->remeshSystemErrnoCode);
		StructDestroy(parse_SpawnRequestData, r);
	}
	std::lock_guard<std::mutex> l(gMu);
	gAnswers.push_back(a);
}

size_t answers()
{
	std::lock_guard<std::mutex> l(gMu);
	return gAnswers.size();
}
// Returns a copy made under the lock: a reference could dangle when the comm thread's next
// push_back moves the vector.
Answer answerAt(size_t i)
{
	std::lock_guard<std::mutex> l(gMu);
	return gAnswers.at(i);
}

// Polls every 10 ms for about 20 seconds, then checks one last time. The predicate runs on the
// test thread without gMu held, so it may call answers() or ask().
template <class F> bool waitUntil(F done)
{
	for (int i = 0; i < 2000; i++) {
		if (done())
			return true;
		Sleep(10);
	}
	return done();
}

// Requests stay the caller's: they live for the whole program.
SpawnRequestData *remesh(const char *label)
{
	SpawnRequestData *r = (SpawnRequestData *)StructCreate(parse_SpawnRequestData);
	r->label = StructAllocString(label);
	// Not the id that the cases check: those are expected to start at 0 whatever this field holds.
	r->request_id = 5;
	return r;
}

struct TaskServerTest : testing::Test {
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		// atoi turns an empty or non-numeric reply into 0, so a peer that is not there fails the
		// case here, before its body can wait for answers.
		ASSERT_GT(atoi(ask("PORT").c_str()), 0) << "taskserverpeer.py is not running";
		static bool once;
		// The default address can be checked only before the line below overwrites it, and both
		// settings must be in place before the first request makes the client connect.
		if (!once) {
			once = true;
			EXPECT_STREQ(taskServerAddr, "ZedazoDuzidu") << "the default, set at start-up (never resolved here)";
			quick_sprintf(taskServerAddr, sizeof(taskServerAddr), "%s", "127.0.0.1");
			gTaskServerPort = atoi(ask("PORT").c_str());
		}
		// Undoes what an earlier case may have left (held answers, refused hellos, attachments),
		// and CLEAR lets each case count tasks, files and hellos from nothing.
		ask("HELLO accept");
		ask("ANSWER auto");
		ask("ATTACH 0");
		ask("CLEAR");
		// Locked because the comm thread may push at any time. A late answer would be counted in
		// the next case, so each case waits for all the answers it is owed before it ends.
		std::lock_guard<std::mutex> l(gMu);
		gAnswers.clear();
	}
};

} // namespace

// Has to be the first case to send a request, since it expects the client to be unconnected still.
TEST_F(TaskServerTest, TheFirstRequestWaitsForTheHelloAndIsAnswered)
{
	static ShaderCompileTaskRequestData req;
	req.programText = StructAllocString("float4 main() : COLOR { return 1; }");
	req.entryPointName = StructAllocString("main");
	req.shaderModel = StructAllocString("ps_3_0");
	req.target = SHADERTASKTARGET_XBOX;
	EXPECT_FALSE(taskServerIsConnected());
	taskServerRequestCompileShader(&req, 3, onAnswer, (void *)7);
	EXPECT_TRUE(taskServerIsConnected()) << "the first caller returns once the server accepted it";
	std::vector<std::string> hellos = lines(ask("HELLOS"));
	ASSERT_EQ(hellos.size(), 1u);
	EXPECT_NE(hellos[0].find(" 20120822"), std::string::npos) << hellos[0];

	ASSERT_TRUE(waitUntil([] { return answers() == 1; }));
	Answer a = answerAt(0);
	EXPECT_EQ(a.success, 1);
	EXPECT_EQ(a.tag, 7);
	EXPECT_EQ(a.requestId, 0);
	EXPECT_EQ(a.taskType, TASKSERVER_TASK_COMPILE_SHADER);
	// The number is the length of the program text, here 35, which shows that the whole source
	// reached the peer.
	EXPECT_EQ(a.text, "compiled main/" + std::to_string(strlen(req.programText)));
	std::vector<std::string> tasks = lines(ask("TASKS"));
	ASSERT_EQ(tasks.size(), 1u);
	// Skips the first word of the entry and compares the next 13 characters: id 0, task type 1,
	// the 3 passed with the request, "-" for no attachment, and the entry point.
	EXPECT_EQ(tasks[0].substr(tasks[0].find(' ') + 1, 13), "0 1 3 - main ") << tasks[0];
	EXPECT_GT(a.bytesWrite, 0) << "the packet's size is counted";
	EXPECT_EQ(std::string(taskServerLogName()), "TaskServer_PID" + std::to_string(GetCurrentProcessId()) + ".log");
}

TEST_F(TaskServerTest, IdsAreTheLowestFreeSlotsAndComeBackAfterTheirAnswer)
{
	ask("ANSWER hold");
	static SpawnRequestData *r[4] = {remesh("a"), remesh("b"), remesh("c"), remesh("d")};
	for (int i = 0; i < 3; i++)
		taskServerRequestRemeshCluster(r[i], NULL, onAnswer, (void *)(intptr_t)(10 + i));
	ASSERT_TRUE(waitUntil([] { return lines(ask("TASKS")).size() == 3; }));
	// Three one-digit ids and two separators make 5 characters, in whatever order they were held.
	EXPECT_EQ(ask("HELD").size(), 5u);
	std::vector<std::string> held;
	for (const std::string &t : lines(ask("TASKS")))
		held.push_back(t.substr(t.find(' ') + 1, 1));
	// Sorted because the case checks which ids were given out, not the order in which the peer
	// logged them.
	std::sort(held.begin(), held.end());
	EXPECT_EQ(held, (std::vector<std::string>{"0", "1", "2"}));

	// Frees the middle slot while 0 and 2 stay busy, so the lowest free id for the next request is
	// 1 and not 3.
	EXPECT_EQ(ask("RELEASE 1"), "OK");
	ASSERT_TRUE(waitUntil([] { return answers() == 1; }));
	EXPECT_EQ(answerAt(0).requestId, 1);
	EXPECT_EQ(answerAt(0).success, 1);
	taskServerRequestRemeshCluster(r[3], NULL, onAnswer, (void *)13);
	ASSERT_TRUE(waitUntil([] { return lines(ask("TASKS")).size() == 4; }));
	std::string fourth = lines(ask("TASKS"))[3];
	EXPECT_EQ(fourth.substr(fourth.find(' ') + 1, 6), "1 2 0 ") << "id 1 again, remesh, worker 0: " << fourth;
	// Id 1 is released last on purpose: the answer at index 3 then has to be that of the request
	// which took over the slot.
	EXPECT_EQ(ask("RELEASE 0 2 1"), "OK");
	ASSERT_TRUE(waitUntil([] { return answers() == 4; }));
	for (size_t i = 0; i < 4; i++) {
		EXPECT_EQ(answerAt(i).success, 1);
		EXPECT_EQ(answerAt(i).text.substr(0, 5), "done ");
	}
	// Slot 1 first belonged to "b" with tag 11. Tag 13 and the label "d" show that neither the
	// user data nor the request of the earlier owner was kept.
	EXPECT_EQ(answerAt(3).tag, 13);
	EXPECT_EQ(answerAt(3).text, "done d/1") << "the answer for id 1 reached the request now in slot 1" << ask("DATA");
}

TEST_F(TaskServerTest, AttachmentsTravelBothWaysAndTheAnswersFileIsRemoved)
{
	std::string dir = hkTestFolder("tsc");
	std::string path = dir + "mesh.bin";
	ASSERT_TRUE(hkWriteBytes(path, std::string(1000, 'm')));
	for (char &c : path)
		if (c == '/')
			c = '\\';
	ask("ATTACH 300");
	static SpawnRequestData *withFile = remesh("withfile"), *missing = remesh("missing");
	taskServerRequestRemeshCluster(withFile, path.c_str(), onAnswer, (void *)21);
	ASSERT_TRUE(waitUntil([] { return answers() == 1; }));
	Answer a = answerAt(0);
	EXPECT_EQ(a.success, 1);
	EXPECT_EQ(a.text, "done withfile/0");
	EXPECT_EQ(a.bytesRead, 300) << "the answer's attachment";
	EXPECT_GE(a.bytesWrite, 1000) << "the request's own attachment and packet";
	EXPECT_TRUE(a.attachmentExisted) << a.attachmentFull;
	// Removed once the callback has returned (on the comm thread).
	EXPECT_TRUE(waitUntil([&] { return fileSize64(a.attachmentFull.c_str()) == -1; })) << a.attachmentFull;
	EXPECT_EQ(a.attachmentFull, std::string(fileTempDir()) + "/" + a.attachment);
	std::vector<std::string> files = lines(ask("FILES"));
	ASSERT_EQ(files.size(), 1u);
	EXPECT_EQ(files[0], "mesh.bin 1000") << ask("DATA");
	EXPECT_NE(lines(ask("TASKS"))[0].find(" mesh.bin withfile "), std::string::npos) << lines(ask("TASKS"))[0];

	// A file that cannot be sent: the request goes out without it.
	ask("ATTACH 0");
	// The folder exists but this file was never written. The peer then logs "-" where the file
	// name would be, and the request still succeeds.
	std::string gone = dir + "nothere.bin";
	for (char &c : gone)
		if (c == '/')
			c = '\\';
	taskServerRequestRemeshCluster(missing, gone.c_str(), onAnswer, (void *)22);
	ASSERT_TRUE(waitUntil([] { return answers() == 2; }));
	EXPECT_EQ(answerAt(1).success, 1);
	// Index 1, because the peer's log was not cleared after the first request of this case.
	EXPECT_NE(lines(ask("TASKS"))[1].find(" - missing "), std::string::npos) << lines(ask("TASKS"))[1];
}

TEST_F(TaskServerTest, ProtocolErrorsAreReportedAndTouchNoRequest)
{
	HkAssertRecorder rec;
	ask("ANSWER hold");
	static SpawnRequestData *r = remesh("kept");
	taskServerRequestRemeshCluster(r, NULL, onAnswer, (void *)31);
	// The request must be held before the bad packets go out, so that slot 0 is in use while they
	// are handled and could be hit by mistake.
	ASSERT_TRUE(waitUntil([] { return ask("HELD") == "0"; }));
	// Each of the five kinds has to raise exactly one error, hence the count of 5 below.
	for (const char *kind : {"noslot", "badtype", "noterm", "nofile", "unknown"})
		EXPECT_EQ(ask(std::string("RAW ") + kind), "OK") << kind;
	ASSERT_TRUE(waitUntil([&] { return rec.errors() >= 5; }));
	// The wait above ends at the fifth error; the pause gives a sixth error or a stray answer time
	// to show up before the exact checks.
	Sleep(300);
	EXPECT_EQ(rec.errors(), 5);
	EXPECT_EQ(answers(), 0u);
	EXPECT_EQ(ask("RELEASE 0"), "OK");
	ASSERT_TRUE(waitUntil([] { return answers() == 1; }));
	EXPECT_EQ(answerAt(0).success, 1);
	EXPECT_EQ(answerAt(0).text, "done kept/0");
	EXPECT_TRUE(taskServerIsConnected());
}

TEST_F(TaskServerTest, ALostLinkFailsTheActiveRequestsLastSlotFirst)
{
	ask("ANSWER hold");
	static SpawnRequestData *r[3] = {remesh("x"), remesh("y"), remesh("z")};
	for (int i = 0; i < 3; i++)
		taskServerRequestRemeshCluster(r[i], NULL, onAnswer, (void *)(intptr_t)(40 + i));
	ASSERT_TRUE(waitUntil([] { return lines(ask("TASKS")).size() == 3; }));
	// Answers slot 1 before the link goes, leaving 0 and 2 active. The loss must then report 2
	// before 0 and must not report 1 again.
	EXPECT_EQ(ask("RELEASE 1"), "OK");
	ASSERT_TRUE(waitUntil([] { return answers() == 1; }));
	ask("DROP");
	ASSERT_TRUE(waitUntil([] { return answers() == 3; }));
	EXPECT_EQ(answerAt(1).success, 0);
	EXPECT_EQ(answerAt(1).requestId, 2);
	EXPECT_EQ(answerAt(2).success, 0);
	EXPECT_EQ(answerAt(2).requestId, 0);

	// The comm thread connects again and is accepted again.
	ASSERT_TRUE(waitUntil([] { return lines(ask("HELLOS")).size() >= 1 && taskServerIsConnected(); }));
	// The peer is still holding answers from the start of the case; without this the next request
	// would never be answered.
	ask("ANSWER auto");
	static SpawnRequestData *after = remesh("after");
	taskServerRequestRemeshCluster(after, NULL, onAnswer, (void *)44);
	ASSERT_TRUE(waitUntil([] { return answers() == 4; }));
	EXPECT_EQ(answerAt(3).success, 1);
	EXPECT_EQ(answerAt(3).requestId, 0) << "every id was freed by the loss";
}

TEST_F(TaskServerTest, ARefusedHelloFailsEveryRequestAtOnce)
{
	// Set before the drop, because the client reconnects on its own and the very next hello has to
	// meet the refusal.
	ask("HELLO refuse");
	ask("DROP");
	ASSERT_TRUE(waitUntil([] { return !taskServerIsConnected() && lines(ask("HELLOS")).size() >= 1; }));
	Sleep(300); // the refusal has arrived
	EXPECT_FALSE(taskServerIsConnected());
	static SpawnRequestData *r = remesh("refused");
	taskServerRequestRemeshCluster(r, NULL, onAnswer, (void *)51);
	ASSERT_TRUE(waitUntil([] { return answers() == 1; }));
	EXPECT_EQ(answerAt(0).success, 0);
	EXPECT_EQ(answerAt(0).tag, 51);
	EXPECT_TRUE(lines(ask("TASKS")).empty()) << "nothing is sent";

	// The refusal lasts as long as that connection, so a second drop brings on a new hello.
	// Waiting for it leaves a connected client to the cases that follow.
	ask("HELLO accept");
	ask("DROP");
	ASSERT_TRUE(waitUntil([] { return taskServerIsConnected(); }));
}

TEST_F(TaskServerTest, ThePortSettingKeepsToItsRange)
{
	HkAssertRecorder rec;
	// The port is a program-wide setting that SetUp writes only once, so it is put back by hand at
	// the end; a later reconnect would otherwise go to 9119.
	int port = gTaskServerPort;
	TaskServerPort(9120);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.last().msg, "Trying to set task server port to 9120... legal values are 9103 to 9120\n");
	// A refused value leaves the old port in force.
	EXPECT_EQ(gTaskServerPort, port);
	TaskServerPort(9119);
	EXPECT_EQ(gTaskServerPort, 9119);
	gTaskServerPort = port;
}
