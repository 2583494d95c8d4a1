// The Brennock client's self-update on a copy of a small real PE: an
// untrusted executable is refused and the old one keeps its name, a trusted
// one replaces it (the old one kept beside it) and the program restarts, a
// second offer during the first is ignored, and payloads that do not fit or
// do not unzip are refused.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_readall.h"
#include "hk_tempfiles.h"

#include <string>
#include <vector>

#include "BrennockServerComm.h"
#include "crypt.h"
#include "faststring.h"
#include "memtrack.h"
#include "packet.h"
#include "quickprintf.h"
#include "zippingthread.h"
#include "zutils.h"

extern "C" void hearthkitDoAutoRuns(void);

struct StartUp : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
static testing::Environment *const sStartUp = testing::AddGlobalTestEnvironment(new StartUp);

namespace {

std::string readFile(const std::string &path)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return "(missing)";
	std::string out;
	char buf[65536];
	DWORD got = 0;
	while (ReadFile(h, buf, sizeof(buf), &got, NULL) && got)
		out.append(buf, got);
	CloseHandle(h);
	return out;
}

std::vector<std::string> gRun;
int recordRun(const char *cmd)
{
	gRun.push_back(cmd);
	return 0;
}
int gRestarts;
void recordRestart() { gRestarts++; }

std::string sha256Hex(const std::string &bytes, bool upper)
{
	uint32_t words[8];
	cryptSHA256(bytes.data(), (int)bytes.size(), words);
	char text[72];
	for (int i = 0; i < 8; i++)
		quick_sprintf(text + 8 * i, 9, upper ? "%08X" : "%08x", words[i]);
	return text;
}

struct SelfPatch : testing::Test {
	std::string dir, exe, oldBytes, newBytes;
	char savedDigests[sizeof(gSelfPatchTrustedDigests)];

	void SetUp() override
	{
		if (!HK_SELFPATCH_OLD[0])
			GTEST_SKIP() << "no mingw-w64 compiler: no small programs";
		oldBytes = readFile(HK_SELFPATCH_OLD);
		newBytes = readFile(HK_SELFPATCH_NEW);
		ASSERT_NE(oldBytes, newBytes);
		ASSERT_EQ(oldBytes.substr(0, 2), "MZ");
		dir = hkTestFolder("brennockpatch_");
		exe = dir + "game.exe";
		ASSERT_TRUE(hkWriteBytes(exe, oldBytes));
		memcpy(savedDigests, gSelfPatchTrustedDigests, sizeof(savedDigests));
		gSelfPatchTrustedDigests[0] = 0;
		gRun.clear();
		gRestarts = 0;
		BrennockServerComm_ResetForTest();
		BrennockServerComm_SetSelfPathForTest(exe.c_str());
		BrennockServerComm_SetCommandRunnerForTest(recordRun);
		BrennockServerComm_SetRestartForTest(recordRestart);
	}
	void TearDown() override
	{
		if (dir.empty())
			return;
		for (int i = 0; i < 2000 && BrennockServerComm_SelfPatchInProgressForTest() && !gRestarts; i++) {
			zippingThreadMonitor();
			Sleep(1);
		}
		memcpy(gSelfPatchTrustedDigests, savedDigests, sizeof(savedDigests));
		BrennockServerComm_SetSelfPathForTest(nullptr);
		BrennockServerComm_SetCommandRunnerForTest(nullptr);
		BrennockServerComm_SetRestartForTest(nullptr);
		BrennockServerComm_ResetForTest();
		hkClearFolder(dir);
		RemoveDirectoryA(dir.c_str());
	}

	void offer(const std::string &zipped, uint32_t unzippedSize, int zippedSizeWritten = -1)
	{
		Packet *pak = pktCreateTemp(NULL);
		pktSetVerifyData(pak, false);
		pktPutBits(pak, 32, zippedSizeWritten < 0 ? (uint32_t)zipped.size() : (uint32_t)zippedSizeWritten);
		pktPutBits(pak, 32, unzippedSize);
		pktPutBytes(pak, (int)zipped.size(), zipped.data());
		pktSetIndex(pak, 0);
		BrennockServerComm_HandleMessage(pak, FROM_BRENNOCK_SELF_PATCH, NULL);
		pktFree(&pak);
	}
	std::string zip(const std::string &bytes)
	{
		unsigned int len = 0;
		void *z = zipDataEx(bytes.data(), (unsigned int)bytes.size(), &len, 9, false, 0);
		std::string out((const char *)z, len);
		hkFree(z);
		return out;
	}
	// Runs the zipping thread's completions until the update ended.
	bool settle()
	{
		for (int i = 0; i < 5000; i++) {
			zippingThreadMonitor();
			if (!BrennockServerComm_SelfPatchInProgressForTest() || gRestarts)
				return true;
			Sleep(1);
		}
		return false;
	}
};

} // namespace

TEST_F(SelfPatch, UntrustedExecutableIsRefusedAndKeepsItsName)
{
	HkAssertRecorder rec;
	offer(zip(newBytes), (uint32_t)newBytes.size());
	ASSERT_TRUE(settle());
	EXPECT_EQ(gRestarts, 0);
	EXPECT_EQ(readFile(exe), oldBytes);
	EXPECT_FALSE(hkPathExists(exe + ".0")) << "renamed back";
	ASSERT_EQ(gRun.size(), 1u);
	std::string erase = "erase \"" + exe + ".*\" /f /q";
	for (char &c : erase)
		if (c == '/')
			c = '\\';
	EXPECT_EQ(gRun[0], erase) << "the copies of earlier updates are deleted first";
	EXPECT_EQ(rec.asserts(), 0);
}

TEST_F(SelfPatch, TrustedExecutableReplacesTheOldOneAndRestarts)
{
	// Letter case and blanks around the commas do not matter.
	std::string list = std::string(64, 'a') + " , " + sha256Hex(newBytes, true) + " ,";
	fast_strcpy_s(gSelfPatchTrustedDigests, sizeof(gSelfPatchTrustedDigests), list.c_str());
	hkWriteBytes(exe + ".0", "left by an earlier update"); // the erase is recorded, not run: .1 is next
	offer(zip(newBytes), (uint32_t)newBytes.size());
	offer(zip(oldBytes), (uint32_t)oldBytes.size()); // a second offer while the first unzips
	ASSERT_TRUE(settle());
	EXPECT_EQ(gRestarts, 1);
	EXPECT_EQ(readFile(exe), newBytes);
	EXPECT_EQ(readFile(exe + ".1"), oldBytes);
	EXPECT_FALSE(hkPathExists(exe + ".2")) << "the second offer was ignored";
}

TEST_F(SelfPatch, PayloadsThatDoNotFitOrDoNotUnzipAreRefused)
{
	fast_strcpy_s(gSelfPatchTrustedDigests, sizeof(gSelfPatchTrustedDigests), sha256Hex(newBytes, false).c_str());
	HkAssertRecorder rec;
	std::string z = zip(newBytes);
	offer(z, (uint32_t)newBytes.size(), (int)z.size() + 100); // more zipped bytes than the packet holds
	offer(z, 0);
	offer(z, 0x7FFFFFFF);
	EXPECT_FALSE(BrennockServerComm_SelfPatchInProgressForTest());
	EXPECT_TRUE(gRun.empty()) << "refused before anything is renamed";
	EXPECT_EQ(rec.errors(), 3);
	offer(std::string(200, 'x'), (uint32_t)newBytes.size()); // not a zlib stream
	ASSERT_TRUE(settle());
	offer(z, (uint32_t)newBytes.size() - 1); // one byte short: the stream does not fit
	ASSERT_TRUE(settle());
	EXPECT_EQ(gRestarts, 0);
	EXPECT_EQ(readFile(exe), oldBytes);
	EXPECT_FALSE(hkPathExists(exe + ".0"));
	EXPECT_EQ(rec.errors(), 5);
}
