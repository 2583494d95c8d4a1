// The tracker's host text: a bare host takes the client's port, a named
// port of 1 to 65535 its own; malformed texts connect nowhere.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string>

#include "errortrackerlink.h"

TEST(ErrorTrackerHost, SplitsTheNamedPort)
{
	struct Case {
		const char *text;
		int ok;
		const char *host;
		int port;
	} cases[] = {
		{"localhost", 1, "localhost", 0},
		{"127.0.0.1:7300", 1, "127.0.0.1", 7300},
		{"tracker.example:1", 1, "tracker.example", 1},
		{"h:65535", 1, "h", 65535},
		{"", 1, "", 0},
		{"h:65536", 0, "", 0},
		{"h:0", 0, "", 0},
		{"h:", 0, "", 0},
		{"h:72x4", 0, "", 0},
		{"h:-1", 0, "", 0},
		{"fe80::1", 0, "", 0},
		{"h:1:2", 0, "", 0},
	};
	for (const Case &c : cases) {
		char host[128] = "junk";
		int port = -5;
		EXPECT_EQ(errorTrackerSplitHost(c.text, host, sizeof(host), &port), c.ok) << c.text;
		if (c.ok) {
			EXPECT_STREQ(host, c.host) << c.text;
			EXPECT_EQ(port, c.port) << c.text;
		}
	}
	// A host that does not fit the buffer is refused, not cut.
	char small[6];
	int port;
	EXPECT_EQ(errorTrackerSplitHost("abcde", small, sizeof(small), &port), 1);
	EXPECT_STREQ(small, "abcde");
	EXPECT_EQ(errorTrackerSplitHost("abcdef:80", small, sizeof(small), &port), 0);
	EXPECT_EQ(errorTrackerSplitHost(nullptr, small, sizeof(small), &port), 1);
	EXPECT_STREQ(small, "");
}
