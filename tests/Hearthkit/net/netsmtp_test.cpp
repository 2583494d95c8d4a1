// The SMTP client: the message text (headers, parts, dates, dot-stuffing,
// attachments, refused line breaks) built directly, and the dialogue against
// the fake relay of tools/peers/smtppeer.py on port 25 of this machine: the
// wire text, rejected recipients, bad replies at each stage, dropped links,
// a silent server, several messages on one connection, the background
// sender and the throttled failure alert.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string.h>

#include <string>
#include <vector>

#include "alerts.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_scriptpeer.h"
#include "hk_tempfiles.h"
#include "memtrack.h"
#include "netsmtp.h"
#include "structmemory.h"
#include "utils.h"

namespace {

// Uses EXPECT, so a failed build is reported and the caller carries on with an empty string. The
// built text is copied out and the estring freed.
std::string buildText(SMTPMessage *m)
{
	char *text = nullptr;
	EXPECT_TRUE(smtpMessageBuildText(m, &text));
	std::string out = text ? text : "";
	estrDestroy(&text);
	return out;
}

// Advances by one character, so overlapping matches count: two lone-dot lines in a row share a
// line break and still count as two.
size_t count(const std::string &haystack, const std::string &needle)
{
	size_t n = 0;
	for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
		n++;
	return n;
}

// The body of a single-part text: what follows the blank line after the
// headers.
std::string bodyOf(const std::string &text)
{
	size_t at = text.find("\r\n\r\n");
	return at == std::string::npos ? std::string() : text.substr(at + 4);
}

// The fixed date keeps the text independent of the clock. The part belongs to the message once
// added, so callers destroy only the message.
SMTPMessage *plainMessage(const char *body)
{
	SMTPMessage *m = smtpMessageCreate();
	smtpMessageAddRecipient(m, "To", nullptr, "someone@example.test");
	smtpMessageAddPart(m, smtpMessagePartCreate("text/plain", "utf-8", "8bit", nullptr, body));
	smtpMessageSetHeader(m, "Date", "fixed");
	return m;
}

} // namespace

// ---- The message text ----------------------------------------------------------------------

TEST(SmtpMessage, AddressesGetTheDefaultDomainAndJoinTheirHeader)
{
	SMTPMessage *m = smtpMessageCreate();
	EXPECT_STREQ(m->from, SMTP_DEFAULT_FROM);
	ASSERT_TRUE(smtpMessageSetFrom(m, "Reporter", "reporter"));
	EXPECT_STREQ(m->from, "reporter@" SMTP_DEFAULT_MAIL_DOMAIN);
	EXPECT_STREQ(smtpMessageGetHeader(m, "From"), "Reporter <reporter@" SMTP_DEFAULT_MAIL_DOMAIN ">");
	EXPECT_TRUE(smtpMessageAddRecipient(m, "To", "Ann", "ann@example.test"));
	EXPECT_TRUE(smtpMessageAddRecipient(m, "To", nullptr, "bob"));
	EXPECT_FALSE(smtpMessageAddRecipient(m, "To", nullptr, ""));
	// Without a header name the address becomes a recipient but appears in no header, as a blind
	// copy does. It is the third entry counted below.
	EXPECT_TRUE(smtpMessageAddRecipient(m, nullptr, nullptr, "hidden@example.test"));
	ASSERT_EQ(eaSize(&m->recipients), 3);
	EXPECT_STREQ(m->recipients[1], "bob@" SMTP_DEFAULT_MAIL_DOMAIN);
	// A missing display name leaves the space before the bracket, and together with the separator
	// that makes two spaces before Bob's address.
	EXPECT_STREQ(smtpMessageGetHeader(m, "To"), "Ann <ann@example.test>,  <bob@" SMTP_DEFAULT_MAIL_DOMAIN ">");
	smtpMessageDestroy(m);
}

TEST(SmtpMessage, LineBreaksInAddressesAndHeadersAreRefused)
{
	// The break sits in the middle of the address, at its end, and in the display name with a good
	// address. A bare CR or LF is refused just like the pair.
	struct Case {
		const char *display, *address;
	} cases[] = {{nullptr, "a@b\r\nRCPT TO: <x@y>"}, {nullptr, "a@b\n"}, {"Name\rX", "a@b"}};
	for (const Case &c : cases) {
		SMTPMessage *m = smtpMessageCreate();
		EXPECT_FALSE(smtpMessageSetFrom(m, c.display, c.address)) << c.address;
		EXPECT_FALSE(smtpMessageAddRecipient(m, "To", c.display, c.address)) << c.address;
		// A refused call must leave no trace: no recipient, no half-written header, and the
		// default sender still in place.
		EXPECT_EQ(eaSize(&m->recipients), 0);
		EXPECT_STREQ(m->from, SMTP_DEFAULT_FROM);
		EXPECT_EQ(smtpMessageGetHeader(m, "To"), nullptr);
		smtpMessageDestroy(m);
	}
	SMTPMessage *m = smtpMessageCreate();
	// A break is accepted only as folding, CR LF followed by white space. The refused values have
	// a new header after the break, an LF without CR, or nothing after the pair.
	EXPECT_FALSE(smtpMessageSetHeader(m, "Subject", "hi\r\nBcc: victim@example.test"));
	EXPECT_FALSE(smtpMessageSetHeader(m, "X-A\r\nB", "v"));
	EXPECT_FALSE(smtpMessageSetHeader(m, "Subject", "folded\r\nBcc: x"));
	EXPECT_FALSE(smtpMessageSetHeader(m, "Subject", "bare\n continued"));
	EXPECT_FALSE(smtpMessageSetHeader(m, "Subject", "ends\r\n"));
	EXPECT_TRUE(smtpMessageSetHeader(m, "X-Folded", "first;\r\n second"));
	EXPECT_EQ(smtpMessageGetHeader(m, "Subject"), nullptr);
	EXPECT_TRUE(smtpMessageSetHeader(m, "Subject", "one"));
	// Header names match without regard to case, so this replaces the value instead of adding a
	// second Subject line.
	EXPECT_TRUE(smtpMessageSetHeader(m, "subject", "two"));
	EXPECT_STREQ(smtpMessageGetHeader(m, "Subject"), "two");
	smtpMessageDestroy(m);
}

TEST(SmtpMessage, SinglePartCarriesItsOwnTypeAndEncoding)
{
	SMTPMessage *m = plainMessage("hello");
	std::string text = buildText(m);
	EXPECT_NE(text.find("Content-Type: text/plain; charset=\"utf-8\"\r\n"), std::string::npos) << text;
	EXPECT_NE(text.find("Content-Transfer-Encoding: 8bit\r\n"), std::string::npos) << text;
	EXPECT_NE(text.find("Date: fixed\r\n"), std::string::npos);
	EXPECT_EQ(text.find("boundary"), std::string::npos);
	// The builder ends the body with a line break of its own, so "hello" comes back as "hello"
	// plus CR LF.
	EXPECT_EQ(bodyOf(text), "hello\r\n");
	smtpMessageDestroy(m);
}

TEST(SmtpMessage, AlternativePartsGoLastFirstBetweenBoundaries)
{
	SMTPMessage *m = smtpMessageCreate();
	smtpMessageAddRecipient(m, "To", nullptr, "someone@example.test");
	// HTML is added first and plain text last, and the parts are written in reverse. That puts
	// plain text first, as multipart/alternative lists its versions from simplest to richest.
	smtpMessageAddPart(m, smtpMessagePartCreate("text/html", "utf-8", "8bit", nullptr, "<b>rich</b>"));
	smtpMessageAddPart(m, smtpMessagePartCreate("text/plain", "utf-8", "8bit", nullptr, "plain"));
	std::string text = buildText(m);
	size_t at = text.find("Content-Type: multipart/alternative;\r\n boundary=\"");
	ASSERT_NE(at, std::string::npos) << text;
	size_t start = at + strlen("Content-Type: multipart/alternative;\r\n boundary=\"");
	// The boundary differs from message to message, so it is read from the header, up to the
	// closing quote, and used to build the expected body.
	std::string boundary = text.substr(start, text.find('"', start) - start);
	ASSERT_GE(boundary.size(), 8u);
	EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos) << boundary;
	// Only the top header block is searched, since each part carries an encoding header of its own
	// further down.
	EXPECT_EQ(text.substr(0, text.find("\r\n\r\n")).find("Content-Transfer-Encoding"), std::string::npos)
		<< "no top-level encoding header";
	std::string body = bodyOf(text);
	std::string want = "--" + boundary + "\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n" +
		"Content-Transfer-Encoding: 8bit\r\n\r\nplain\r\n" + "--" + boundary +
		"\r\nContent-Type: text/html; charset=\"utf-8\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n<b>rich</b>\r\n" +
		"--" + boundary + "--\r\n";
	EXPECT_EQ(body, want);
	smtpMessageDestroy(m);
}

TEST(SmtpMessage, LinesStartingWithADotAreDoubled)
{
	// SMTP ends the mail at a line holding a single dot, and the receiver strips one leading dot
	// from other lines. A dot at the start of a line therefore gets a second one, while dots
	// inside a line stay as they are. An empty body is still one line break.
	struct Case {
		const char *body, *sent;
	} cases[] = {
		{".", "..\r\n"},
		{"a\r\n.\r\nb", "a\r\n..\r\nb\r\n"},
		{"..x", "...x\r\n"},
		{"a\r\n.hidden\r\n..two", "a\r\n..hidden\r\n...two\r\n"},
		{"mid.dle . dots.", "mid.dle . dots.\r\n"},
		{"", "\r\n"},
	};
	for (const Case &c : cases) {
		SMTPMessage *m = plainMessage(c.body);
		EXPECT_EQ(bodyOf(buildText(m)), c.sent) << c.body;
		smtpMessageDestroy(m);
	}
}

TEST(SmtpMessage, MissingRecipientsOrContentsAreErrors)
{
	HkAssertRecorder rec;
	char *text = nullptr;
	SMTPMessage *m = smtpMessageCreate();
	smtpMessageAddPart(m, smtpMessagePartCreate("text/plain", nullptr, "8bit", nullptr, "x"));
	EXPECT_FALSE(smtpMessageBuildText(m, &text));
	smtpMessageDestroy(m);
	m = smtpMessageCreate();
	// A recipient without a header is enough to pass the first check, so this build gets as far as
	// the check for contents.
	smtpMessageAddRecipient(m, nullptr, nullptr, "a@b");
	EXPECT_FALSE(smtpMessageBuildText(m, &text));
	smtpMessageDestroy(m);
	estrDestroy(&text);
	ASSERT_EQ(rec.count(), 2);
	EXPECT_STREQ(rec.at(0).msg, "Cannot send a message with no recipients");
	EXPECT_STREQ(rec.at(1).msg, "Cannot send a message with no contents");
}

TEST(SmtpMessage, DateZonesEastWestAndHalfHours)
{
	SYSTEMTIME t = {};
	t.wYear = 2024;
	t.wMonth = 3;
	t.wDayOfWeek = 2;
	t.wDay = 5;
	t.wHour = 9;
	t.wMinute = 7;
	t.wSecond = 3;
	// The bias is what must be added to local time to reach UTC, so its sign is the reverse of the
	// printed zone: 570 minutes is 9 h 30 min west, written -0930, and -330 becomes +0530.
	struct Case {
		int bias;
		const char *date;
	} cases[] = {
		{-60, "Tue, 05 Mar 2024 09:07:03 +0100"},
		{300, "Tue, 05 Mar 2024 09:07:03 -0500"},
		{-330, "Tue, 05 Mar 2024 09:07:03 +0530"},
		{570, "Tue, 05 Mar 2024 09:07:03 -0930"},
		{0, "Tue, 05 Mar 2024 09:07:03 +0000"},
	};
	char *date = nullptr;
	for (const Case &c : cases) {
		smtpFormatDate(&date, &t, c.bias);
		EXPECT_STREQ(date, c.date) << c.bias;
	}
	t.wMonth = 12;
	// The weekday is printed from the field and not worked out from the date: 31 December 2024 was
	// a Tuesday, yet 0 gives "Sun".
	t.wDayOfWeek = 0;
	t.wDay = 31;
	smtpFormatDate(&date, &t, 0);
	EXPECT_STREQ(date, "Sun, 31 Dec 2024 09:07:03 +0000");
	estrDestroy(&date);

	TIME_ZONE_INFORMATION tz = {};
	tz.Bias = 300;
	tz.DaylightBias = -60;
	// Daylight time adds its own bias to the base: 300 + (-60) = 240. An unknown zone state uses
	// the base alone.
	EXPECT_EQ(smtpZoneBias(&tz, TIME_ZONE_ID_DAYLIGHT), 240);
	EXPECT_EQ(smtpZoneBias(&tz, TIME_ZONE_ID_STANDARD), 300);
	EXPECT_EQ(smtpZoneBias(&tz, TIME_ZONE_ID_UNKNOWN), 300);
	tz.Bias = -330;
	tz.DaylightBias = 0;
	EXPECT_EQ(smtpZoneBias(&tz, TIME_ZONE_ID_DAYLIGHT), -330);
}

TEST(SmtpMessage, AMessageWithoutDateGetsTheLocalOne)
{
	SMTPMessage *m = smtpMessageCreate();
	smtpMessageAddRecipient(m, "To", nullptr, "a@b");
	smtpMessageAddPart(m, smtpMessagePartCreate("text/plain", nullptr, "7bit", nullptr, "x"));
	std::string text = buildText(m);
	// Building the text stores the generated date in the message, so the header can be read
	// afterwards and compared with the text.
	const char *date = smtpMessageGetHeader(m, "Date");
	ASSERT_TRUE(date);
	// "Ddd, DD Mmm YYYY HH:MM:SS +HHMM"
	ASSERT_EQ(strlen(date), 31u) << date;
	// The sign follows 26 characters of weekday, date, time and spaces.
	EXPECT_TRUE(date[26] == '+' || date[26] == '-') << date;
	EXPECT_NE(text.find(std::string("Date: ") + date + "\r\n"), std::string::npos);
	smtpMessageDestroy(m);
}

TEST(SmtpMessage, AttachmentIsOneBase64Line)
{
	std::string dir = hkTestFolder("smtp");
	std::string path = dir + "report.bin";
	// The explicit length is needed because the data starts with a zero byte, where a plain C
	// string would end. The 81 bytes encode to 108 characters, well past the usual 76-character
	// line.
	ASSERT_TRUE(hkWriteBytes(path, std::string("\x00\x01\x02hello world, a line long enough to pass seventy-six characters of base64 text", 81)));
	SMTPMessage *m = plainMessage("see attached");
	EXPECT_TRUE(smtpMessageAttachFile(m, path.c_str(), "report.bin", nullptr));
	EXPECT_FALSE(smtpMessageAttachFile(m, (dir + "missing.bin").c_str(), "missing.bin", nullptr));
	// Two parts are the body and the attachment: the unreadable file was refused without leaving
	// an empty part behind.
	ASSERT_EQ(eaSize(&m->parts), 2);
	SMTPMessagePart *part = m->parts[1];
	EXPECT_STREQ(part->type, "application/octet-stream");
	EXPECT_STREQ(part->encoding, "base64");
	EXPECT_STREQ(part->disposition, "attachment;\r\n filename=\"report.bin\"");
	EXPECT_EQ(strchr(part->content, '\n'), nullptr);
	EXPECT_EQ(strncmp(part->content, "AAECaGVsbG8gd29ybGQ", 19), 0) << part->content;
	std::string text = buildText(m);
	EXPECT_NE(text.find("Content-Disposition: attachment;\r\n filename=\"report.bin\"\r\n"), std::string::npos);
	smtpMessageDestroy(m);
}

// ---- The dialogue --------------------------------------------------------------------------

namespace {

// Created at the first call and then shared by the dialogue and background tests, so each test
// sets its script before connecting.
HkScriptPeer &relay()
{
	static HkScriptPeer peer("smtppeer.ports");
	return peer;
}

struct Sent {
	bool ok;
	std::string error;
	std::string wire;
};

SMTPMessageRequest *request(std::vector<const char *> to, const char *body = "Body line")
{
	SMTPMessageRequest *r = smtpMessageRequestCreate();
	// A new request comes with default strings, so server and sender are freed before they are
	// replaced. The recipient list keeps the order given here; the reversal seen on the wire
	// happens later.
	StructFreeString(r->server);
	r->server = StructAllocString("127.0.0.1");
	StructFreeString(r->from);
	r->from = StructAllocString("sender@example.test");
	for (const char *a : to)
		eaPush(&r->to, StructAllocString(a));
	r->subject = StructAllocString("Crash report");
	r->body = StructAllocString(body);
	r->timeout = 30;
	return r;
}

// Sets the relay's script, sends, and then reads what the relay logged. It takes over the request
// and destroys it, so callers must not use it again.
Sent send(const char *script, SMTPMessageRequest *r)
{
	Sent out;
	EXPECT_TRUE(relay().script(script)) << "smtppeer.py is not running";
	char *error = nullptr;
	out.ok = smtpSendMessageRequest(r, &error);
	out.error = error ? error : "";
	estrDestroy(&error);
	out.wire = relay().log();
	smtpMessageRequestDestroy(r);
	return out;
}

// Returns the text between the DATA line and the lone dot, leaving out the line break that belongs
// to the terminator. The text's own final line break stays in. Without either marker the result is
// empty.
std::string dataOf(const std::string &wire)
{
	size_t at = wire.find("DATA\r\n");
	size_t end = wire.find("\r\n.\r\n");
	if (at == std::string::npos || end == std::string::npos)
		return std::string();
	return wire.substr(at + 6, end - (at + 6));
}

} // namespace

TEST(SmtpDialogue, RecipientsGoLastFirstAndTheMailArrives)
{
	Sent s = send("ok", request({"first@example.test", "second"}));
	EXPECT_TRUE(s.ok) << s.error;
	EXPECT_EQ(s.error, "");
	// Compared as an exact prefix, so an extra or reordered command would show. The bare name
	// "second" has been given the default domain by then.
	std::string want = std::string("HELO ") + getHostName() + "\r\nMAIL FROM: <sender@example.test>\r\n" +
		"RCPT TO: <second@" SMTP_DEFAULT_MAIL_DOMAIN ">\r\nRCPT TO: <first@example.test>\r\nDATA\r\n";
	EXPECT_EQ(s.wire.substr(0, want.size()), want) << s.wire;
	std::string data = dataOf(s.wire);
	EXPECT_NE(data.find("To:  <second@" SMTP_DEFAULT_MAIL_DOMAIN ">,  <first@example.test>\r\n"), std::string::npos)
		<< data;
	EXPECT_NE(data.find("Subject: Crash report\r\n"), std::string::npos);
	EXPECT_NE(data.find("From:  <sender@example.test>\r\n"), std::string::npos);
	EXPECT_EQ(bodyOf(data), "Body line\r\n");
	size_t end = s.wire.find("\r\n.\r\n");
	// Nothing but QUIT may follow the terminator.
	EXPECT_EQ(s.wire.substr(end), "\r\n.\r\nQUIT\r\n");
}

TEST(SmtpDialogue, RepliesInOtherShapesStillCarryTheMail)
{
	// Continuation lines before the greeting and the HELO reply, replies
	// ending in LF alone, and replies arriving a byte at a time.
	for (const char *script : {"multiline", "lfonly", "bytewise"}) {
		Sent s = send(script, request({"a@example.test"}));
		EXPECT_TRUE(s.ok) << script << ": " << s.error;
		// Each command must be sent once: a reply in several lines or pieces that was taken for
		// several replies would push the dialogue ahead or repeat a step.
		EXPECT_EQ(count(s.wire, "HELO "), 1u) << script;
		EXPECT_EQ(count(s.wire, "MAIL FROM:"), 1u) << script << s.wire;
		EXPECT_NE(s.wire.find("\r\n.\r\nQUIT\r\n"), std::string::npos) << script << s.wire;
	}
}

TEST(SmtpDialogue, ARejectedMiddleRecipientIsReportedAndTheRestIsSent)
{
	HkAssertRecorder rec;
	// Recipients go out in reverse order, a, b, c, so the second RCPT the relay refuses is b.
	Sent s = send("rejectrcpt 2", request({"c@example.test", "b@example.test", "a@example.test"}));
	EXPECT_TRUE(s.ok) << s.error;
	EXPECT_NE(s.wire.find("RCPT TO: <a@example.test>\r\nRCPT TO: <b@example.test>\r\nRCPT TO: <c@example.test>\r\nDATA"),
		std::string::npos)
		<< s.wire;
	EXPECT_NE(s.wire.find("\r\n.\r\nQUIT\r\n"), std::string::npos);
	ASSERT_EQ(rec.count(), 1);
	EXPECT_STREQ(rec.last().msg, "SMTP: Tried to send to invalid address: b@example.test");
}

TEST(SmtpDialogue, ABadReplyAtEachStageFailsWithTheReplyLine)
{
	// lastSent is a command that must have gone out before the refusal. It is empty for the
	// greeting, as the client has to wait for the relay to speak first.
	struct Case {
		const char *stage, *lastSent;
	} cases[] = {
		{"greet", ""},
		{"helo", "HELO "},
		{"mail", "MAIL FROM: <sender@example.test>\r\n"},
		{"data", "DATA\r\n"},
		{"text", "\r\n.\r\n"},
	};
	for (const Case &c : cases) {
		Sent s = send((std::string("fail ") + c.stage).c_str(), request({"a@example.test"}));
		EXPECT_FALSE(s.ok) << c.stage;
		EXPECT_EQ(s.error, std::string("554 refused at ") + c.stage);
		// After a refusal the client hangs up without a QUIT.
		EXPECT_EQ(s.wire.find("QUIT"), std::string::npos) << c.stage;
		if (*c.lastSent) {
			EXPECT_NE(s.wire.find(c.lastSent), std::string::npos) << c.stage << s.wire;
		} else {
			EXPECT_EQ(s.wire, "") << c.stage;
		}
	}
}

TEST(SmtpDialogue, AClosedConnectionFailsUnlessTheMailWasTaken)
{
	for (const char *stage : {"greet", "helo", "mail", "data"}) {
		Sent s = send((std::string("closeafter ") + stage).c_str(), request({"a@example.test"}));
		EXPECT_FALSE(s.ok) << stage;
		EXPECT_EQ(s.error, "Connection to SMTP dropped prematurely.") << stage;
	}
	// The relay took the mail and hung up before the QUIT.
	Sent s = send("closeafter text", request({"a@example.test"}));
	// The reply to the mail text decides success, so losing the connection after it does no harm.
	EXPECT_TRUE(s.ok) << s.error;
}

TEST(SmtpDialogue, ASilentServerTimesOutOrTheOverallLimitPasses)
{
	int saved = gSmtpStateChangeTimeout;
	// One second per state against a request limit of 30, so the state limit must be the one that
	// fires. The old value is put back before the second half, which needs the state limit to be
	// the longer one.
	gSmtpStateChangeTimeout = 1;
	Sent s = send("silent", request({"a@example.test"}));
	EXPECT_FALSE(s.ok);
	EXPECT_EQ(s.error, "State change time out");
	gSmtpStateChangeTimeout = saved;

	SMTPMessageRequest *r = request({"a@example.test"});
	r->timeout = 2;
	s = send("silent", r);
	EXPECT_FALSE(s.ok);
	// Running out of overall time leaves the error text empty, so callers have to go by the return
	// value and not by the text.
	EXPECT_EQ(s.error, "");
}

TEST(SmtpDialogue, LineBreaksInTheRequestNeverReachTheRelay)
{
	int before = relay().sessions();
	struct Case {
		const char *to, *subject, *from;
	} cases[] = {
		{"a@example.test>\r\nRCPT TO: <victim@example.test", "s", "x@example.test"},
		{"a@example.test", "s\r\nBcc: victim@example.test", "x@example.test"},
		{"a@example.test", "s", "x@example.test>\r\nDATA"},
	};
	for (const Case &c : cases) {
		SMTPMessageRequest *r = request({c.to});
		StructFreeString(r->subject);
		r->subject = StructAllocString(c.subject);
		StructFreeString(r->from);
		r->from = StructAllocString(c.from);
		char *error = nullptr;
		EXPECT_FALSE(smtpSendMessageRequest(r, &error));
		EXPECT_NE(estrLength(&error), 0u);
		estrDestroy(&error);
		smtpMessageRequestDestroy(r);
	}
	// An unchanged session count shows that the requests were refused before a connection was
	// made, not partway through a dialogue.
	EXPECT_EQ(relay().sessions(), before);
}

TEST(SmtpDialogue, HtmlWithAlternateTextAndPriority)
{
	SMTPMessageRequest *r = request({"a@example.test"}, "<p>.</p>\r\n.\r\nend");
	r->html = true;
	r->alternateTextPart = StructAllocString("plain text");
	r->priority = 1;
	Sent s = send("ok", r);
	ASSERT_TRUE(s.ok) << s.error;
	std::string data = dataOf(s.wire);
	EXPECT_NE(data.find("X-Priority: 1\r\n"), std::string::npos);
	size_t plain = data.find("Content-Type: text/plain; charset=\"utf-8\"");
	size_t html = data.find("Content-Type: text/html; charset=\"utf-8\"");
	ASSERT_NE(plain, std::string::npos) << data;
	ASSERT_NE(html, std::string::npos) << data;
	// The order proves that the alternate text is placed ahead of the HTML body, so a reader that
	// takes the last version it understands shows the HTML.
	EXPECT_LT(plain, html);
	// The body's lone dot reaches the relay doubled, so the data goes on.
	EXPECT_NE(data.find("<p>.</p>\r\n..\r\nend\r\n"), std::string::npos) << data;
}

TEST(SmtpDialogue, SeveralMessagesShareOneConnection)
{
	ASSERT_TRUE(relay().script("ok"));
	SmtpClient *client = smtpClientCreate(nullptr, "127.0.0.1", nullptr);
	ASSERT_TRUE(client);
	SMTPMessage *messages[2];
	for (int i = 0; i < 2; i++) {
		messages[i] = smtpMessageCreate();
		smtpMessageSetFrom(messages[i], nullptr, i ? "second@example.test" : "first@example.test");
		smtpMessageAddRecipient(messages[i], "To", nullptr, "to@example.test");
		smtpMessageAddPart(messages[i], smtpMessagePartCreate("text/plain", nullptr, "7bit", nullptr, "x"));
		// Both messages are queued before the run, so the client finds the second one waiting when
		// the first is done and can reuse the connection.
		smtpClientQueueMessage(client, messages[i]);
	}
	EXPECT_TRUE(smtpClientRun(client, 30));
	EXPECT_TRUE(client->success);
	std::string wire = relay().log();
	EXPECT_EQ(count(wire, "HELO "), 1u);
	size_t a = wire.find("MAIL FROM: <first@example.test>"), b = wire.find("MAIL FROM: <second@example.test>");
	ASSERT_NE(a, std::string::npos) << wire;
	ASSERT_NE(b, std::string::npos) << wire;
	EXPECT_LT(a, b);
	EXPECT_EQ(count(wire, "\r\n.\r\n"), 2u);
	// The client does not own its messages. It is destroyed first so that it holds no pointers to
	// them when they are freed.
	smtpClientDestroy(client);
	for (SMTPMessage *m : messages)
		smtpMessageDestroy(m);
}

// ---- Background sending and alerts ---------------------------------------------------------

namespace {

struct BgSeen {
	int calls = 0;
	std::string error;
	bool hadError = false;
};

void onBgResult(void *user, const char *error)
{
	BgSeen *seen = (BgSeen *)user;
	seen->calls++;
	// A null error means success. The text is copied, since the pointer is used only during the
	// call.
	seen->hadError = error != nullptr;
	seen->error = error ? error : "";
}

// The callback runs inside smtpBgProcessResults on this thread, so the counter needs no lock. 3000
// rounds of 10 ms give up after about 30 seconds.
void waitForResult(BgSeen *seen)
{
	for (int i = 0; i < 3000 && !seen->calls; i++) {
		smtpBgProcessResults();
		Sleep(10);
	}
}

} // namespace

TEST(SmtpBackground, ResultsComeBackOnTheCallingThread)
{
	smtpBgProcessResults();  // nothing before the first mail
	struct Case {
		const char *script;
		bool fails;
		const char *error;
	} cases[] = {{"ok", false, ""}, {"fail mail", true, "554 refused at mail"}};
	for (const Case &c : cases) {
		ASSERT_TRUE(relay().script(c.script));
		// The request carries a pointer to this local, so it has to stay alive until the callback
		// has run.
		BgSeen seen;
		SMTPMessageRequest *r = request({"a@example.test"});
		r->callback = onBgResult;
		r->userData = &seen;
		smtpBgSendEmail(r);
		smtpMessageRequestDestroy(r);  // the sender keeps its own copy
		waitForResult(&seen);
		EXPECT_EQ(seen.calls, 1) << c.script;
		EXPECT_EQ(seen.hadError, c.fails) << c.script;
		EXPECT_EQ(seen.error, c.error) << c.script;
		std::string wire = relay().log();
		// A refused sender means no mail text was sent, so the failing case looks for the MAIL
		// command and the good one for a header of the delivered mail.
		EXPECT_NE(wire.find(c.fails ? "MAIL FROM: <sender@example.test>\r\n" : "Subject: Crash report\r\n"),
			std::string::npos)
			<< c.script << wire;
	}
}

namespace {
std::vector<std::string> sAlerts;
void onAlert(const AlertRaised *alert, void *)
{
	// Key, level and text are joined into one string, so a single comparison covers all three.
	sAlerts.push_back(std::string(alert->key) + "|" + std::to_string(alert->level) + "|" + alert->text);
}
// The title as the callback expects it: a copy on the library's heap.
char *title(const char *t)
{
	char *copy = (char *)hkMalloc(strlen(t) + 1);
	strcpy(copy, t);
	return copy;
}
} // namespace

TEST(SmtpBackground, FailureAlertsAreThrottled)
{
	sAlerts.clear();
	alertsSetRaiseHook(onAlert, nullptr);
	// The throttle remembers earlier failures across calls, so an alert raised before this test
	// would otherwise swallow the first one here.
	smtpBgResetFailAlertThrottle();
	smtpBgEmailFailAlert(title("Nightly"), nullptr);  // success: nothing
	smtpBgEmailFailAlert(title("Crash 1"), "554 refused at mail");
	smtpBgEmailFailAlert(title("Crash 2"), "State change time out");  // inside the throttle
	// The hook is removed before the ASSERT, which would leave the function early on failure and
	// keep it installed for later tests.
	alertsSetRaiseHook(nullptr, nullptr);
	ASSERT_EQ(sAlerts.size(), 1u);
	EXPECT_EQ(sAlerts[0], "EMAIL_SEND_FAIL|2|Failed to send email entitled Crash 1 because: 554 refused at mail "
						  "(alert will not be sent again for 900 seconds)");
}
