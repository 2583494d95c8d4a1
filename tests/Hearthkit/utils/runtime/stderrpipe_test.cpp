// Standard error through a no-wait pipe.
#include "hk_test.h"

#include <string>
#include <vector>

#include "stderrpipe.h"

namespace {

struct Chunks {
	std::vector<std::string> parts;
};

void collect(const char *chunk, int length, void *data)
{
	((Chunks *)data)->parts.push_back(std::string(chunk, (size_t)length));
}

} // namespace

TEST(StderrPipe, AFullPipeDoesNotHoldTheWriterAndLaterTextStillArrives)
{
	StderrPipe pipe;
	ASSERT_TRUE(StderrPipe_Start(&pipe, 4096, 1));
	HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
	ASSERT_EQ(err, pipe.write);
	pipe.previous = nullptr; // keep the test's own stderr quiet

	// Nobody drains: a megabyte must not block this thread.
	std::string block(1024, 'e');
	DWORD accepted = 0;
	for (int i = 0; i < 1024; i++) {
		DWORD written = 0;
		WriteFile(err, block.data(), (DWORD)block.size(), &written, nullptr);
		accepted += written;
	}
	EXPECT_LT(accepted, 1024u * 1024u) << "the overflow is dropped";
	Chunks drained;
	int total = StderrPipe_Drain(&pipe, 199, collect, &drained);
	EXPECT_EQ((DWORD)total, accepted);
	for (auto &part : drained.parts)
		EXPECT_LE(part.size(), 199u);

	DWORD written = 0;
	WriteFile(err, "after\n", 6, &written, nullptr);
	Chunks later;
	EXPECT_EQ(StderrPipe_Drain(&pipe, 199, collect, &later), 6);
	ASSERT_EQ(later.parts.size(), 1u);
	EXPECT_EQ(later.parts[0], "after\n");
	EXPECT_EQ(StderrPipe_Drain(&pipe, 199, collect, &later), 0) << "an empty pipe reads nothing and does not wait";

	HANDLE before = GetStdHandle(STD_ERROR_HANDLE);
	StderrPipe_Stop(&pipe);
	EXPECT_NE(GetStdHandle(STD_ERROR_HANDLE), before) << "the old standard error is back";
}

TEST(StderrPipe, DrainedTextGoesOnToThePreviousStandardError)
{
	HANDLE rd, wr;
	SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
	ASSERT_TRUE(CreatePipe(&rd, &wr, &sa, 65536));
	HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
	SetStdHandle(STD_ERROR_HANDLE, wr);
	StderrPipe pipe;
	ASSERT_TRUE(StderrPipe_Start(&pipe, 0, 1));
	std::string text(450, 'z');
	DWORD written;
	WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), (DWORD)text.size(), &written, nullptr);
	Chunks chunks;
	EXPECT_EQ(StderrPipe_Drain(&pipe, 199, collect, &chunks), 450);
	std::vector<size_t> sizes;
	for (auto &c : chunks.parts)
		sizes.push_back(c.size());
	EXPECT_EQ(sizes, (std::vector<size_t>{199, 199, 52}));
	char back[512];
	DWORD got = 0;
	ReadFile(rd, back, sizeof(back), &got, nullptr);
	EXPECT_EQ(std::string(back, got), text);
	StderrPipe_Stop(&pipe);
	EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), wr);
	SetStdHandle(STD_ERROR_HANDLE, saved);
	CloseHandle(rd);
	CloseHandle(wr);
}
