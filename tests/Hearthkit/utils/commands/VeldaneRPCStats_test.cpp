// RPC statistics: per-command entries and the totals, outstanding calls,
// the timing buckets at their bounds, error codes counted per error, and the
// averages filled for display.
#include <windows.h>

#include "hk_test.h"

#include "VeldaneRPC.h"
#include "VeldaneRPCStats.h"
#include "earray.h"
#include "parsetableinfo.h"

#include "VeldaneRPCStats_h_ast.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

struct StartUp : testing::Environment {
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		VeldaneRPC_SetName("RpcStatsTest");
	}
};
testing::Environment *const sStartUp = testing::AddGlobalTestEnvironment(new StartUp);

VeldaneRPCRequest *request(const char *command, uint32_t received)
{
	VeldaneRPCRequest *r = VeldaneRPC_CreateRequest(command, nullptr);
	r->returnAddress.TimeReceived = received;
	return r;
}

} // namespace

TEST(VeldaneRPCStats, CommandsAreCountedAndTheTotalsAreTheirSum)
{
	VeldaneRPCStats_PerManager *stats = VeldaneRPCStats_Create();
	VeldaneRPCRequest *a1 = request("alpha", 1000), *a2 = request("alpha", 1000), *b1 = request("beta", 1000);
	VeldaneRPCStats_RecordRequest(stats, a1, 100);
	VeldaneRPCStats_RecordRequest(stats, a2, 50);
	VeldaneRPCStats_RecordRequest(stats, b1, 10);
	VeldaneRPCStats_PerCommand *alpha = VeldaneRPCStats_FindCommand(stats, "alpha");
	ASSERT_TRUE(alpha);
	EXPECT_EQ(alpha->MaxOutstanding, 2);
	EXPECT_EQ(eaSize(&stats->PerCommand), 2);

	VeldaneRPCResponse *r1 = VeldaneRPC_CreateResponseForRequest(a1);
	VeldaneRPCResponse_AddFatalError(r1, RPCERROR_ARG_MISMATCH, "one");
	VeldaneRPCResponse_AddFatalError(r1, RPCERROR_ARG_MISMATCH, "two");
	VeldaneRPCResponse_AddNonFatalError(r1, RPCERROR_MINOR_ARG_MISMATCH, "n");
	VeldaneRPCStats_RecordResponse(stats, r1, 30, 1001); // 1 second: the first bucket
	VeldaneRPCResponse *r2 = VeldaneRPC_CreateResponseForRequest(a2);
	VeldaneRPCStats_RecordResponse(stats, r2, 20, 1002); // 2 seconds: the second
	EXPECT_EQ(alpha->NumOutstanding, 0);
	EXPECT_EQ(alpha->MaxOutstanding, 2);
	EXPECT_EQ(alpha->NumFailedResponses, 1);
	EXPECT_EQ(alpha->NumSuccessfulResponses, 1);
	EXPECT_EQ(alpha->timingHistogram.LessThan1Second, 1);
	EXPECT_EQ(alpha->timingHistogram.LessThan5Seconds, 1);
	ASSERT_EQ(eaSize(&alpha->errorCounts.FatalErrors), 1);
	EXPECT_EQ(alpha->errorCounts.FatalErrors[0]->ErrorCode, RPCERROR_ARG_MISMATCH);
	EXPECT_EQ(alpha->errorCounts.FatalErrors[0]->Count, 2);
	ASSERT_EQ(eaSize(&alpha->errorCounts.NonFatalErrors), 1);
	EXPECT_EQ(alpha->errorCounts.NonFatalErrors[0]->Count, 1);

	VeldaneRPCStats_PerCommand *totals = &stats->managerTotals;
	EXPECT_EQ(totals->RequestCount, 3);
	EXPECT_EQ(totals->TotalRequestPacketSize, 160);
	EXPECT_EQ(totals->TotalResponsePacketSize, 50);
	EXPECT_EQ(totals->NumOutstanding, 1); // beta's
	EXPECT_EQ(totals->NumFailedResponses + totals->NumSuccessfulResponses, 2);

	VeldaneRPCStats_FillAverages(alpha);
	EXPECT_EQ(alpha->AverageRequestPacketSize, 75);
	EXPECT_EQ(alpha->AverageResponsePacketSize, 25);
	VeldaneRPCStats_PerCommand *beta = VeldaneRPCStats_FindCommand(stats, "beta");
	VeldaneRPCStats_FillAverages(beta);
	EXPECT_EQ(beta->AverageRequestPacketSize, 10);
	EXPECT_EQ(beta->AverageResponsePacketSize, 0); // no answer yet

	for (VeldaneRPCRequest *r : {a1, a2, b1})
		VeldaneRPCRequest_Destroy(r);
	VeldaneRPCResponse_Destroy(r1);
	VeldaneRPCResponse_Destroy(r2);
	VeldaneRPCStats_Destroy(stats);
}

TEST(VeldaneRPCStats, ElapsedSecondsFallIntoTheirBuckets)
{
	struct Case {
		uint32_t elapsed;
		int bucket; // 0 to 5
	} const cases[] = {{0, 0}, {1, 0}, {2, 1}, {4, 1}, {5, 2}, {14, 2}, {15, 3}, {29, 3}, {30, 4}, {59, 4}, {60, 5},
		{100000, 5}};
	for (const Case &c : cases) {
		VeldaneRPCStats_PerManager *stats = VeldaneRPCStats_Create();
		VeldaneRPCRequest *r = request("timed", 5000);
		VeldaneRPCStats_RecordRequest(stats, r, 1);
		VeldaneRPCResponse *response = VeldaneRPC_CreateResponseForRequest(r);
		VeldaneRPCStats_RecordResponse(stats, response, 1, 5000 + c.elapsed);
		const VeldaneRPCStats_TimingHistorgram &h = VeldaneRPCStats_FindCommand(stats, "timed")->timingHistogram;
		int got[6] = {h.LessThan1Second, h.LessThan5Seconds, h.LessThan15Seconds, h.LessThan30Seconds,
			h.LessThan1Minute, h.MoreThan1Minute};
		for (int i = 0; i < 6; i++)
			EXPECT_EQ(got[i], i == c.bucket ? 1 : 0) << c.elapsed << " bucket " << i;
		VeldaneRPCRequest_Destroy(r);
		VeldaneRPCResponse_Destroy(response);
		VeldaneRPCStats_Destroy(stats);
	}
}

// A created record's lists are indexed by their keys (the command name, the
// error code), through the fixups that start-up binds to the two tables.
TEST(VeldaneRPCStats, CreatedListsAreIndexedByTheirTablesFixups)
{
	EXPECT_NE(ParserGetTableFixupFunc(parse_VeldaneRPCStats_PerManager), nullptr);
	EXPECT_NE(ParserGetTableFixupFunc(parse_VeldaneRPCStats_ErrorCounts), nullptr);
	VeldaneRPCStats_PerManager *stats = VeldaneRPCStats_Create();
	VeldaneRPCRequest *r = request("Alpha", 0);
	VeldaneRPCStats_RecordRequest(stats, r, 10);
	VeldaneRPCRequest_Destroy(r);
	VeldaneRPCStats_PerCommand *alpha = VeldaneRPCStats_FindCommand(stats, "Alpha");
	ASSERT_NE(alpha, nullptr);
	struct {
		const char *what;
		void *const *array;
		ParseTable *table;
	} lists[] = {
		{"per command", (void *const *)&stats->PerCommand, parse_VeldaneRPCStats_PerCommand},
		{"manager fatal", (void *const *)&stats->managerTotals.errorCounts.FatalErrors,
			parse_VeldaneRPCStats_ErrorCountEntry},
		{"manager non-fatal", (void *const *)&stats->managerTotals.errorCounts.NonFatalErrors,
			parse_VeldaneRPCStats_ErrorCountEntry},
		{"command fatal", (void *const *)&alpha->errorCounts.FatalErrors, parse_VeldaneRPCStats_ErrorCountEntry},
		{"command non-fatal", (void *const *)&alpha->errorCounts.NonFatalErrors,
			parse_VeldaneRPCStats_ErrorCountEntry},
	};
	for (const auto &l : lists) {
		SCOPED_TRACE(l.what);
		EXPECT_EQ(eaIndexedGetTable((void ***)l.array), l.table);
	}
	VeldaneRPCStats_Destroy(stats);
}
