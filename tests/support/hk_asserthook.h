// Test helper: records every assertion, break, crash-handler call and error
// report raised while it lives, and chooses the assert handler's answer.
//
//   HkAssertRecorder rec;                       // installs; destructor removes
//   eaRemove(&list, 99);
//   ASSERT_EQ(rec.count(), 1);
//   EXPECT_EQ(rec.last().kind, HK_RAISED_ASSERT);
//   EXPECT_STREQ(rec.last().expr, "index < size");
//   EXPECT_STREQ(rec.last().msg, "...");         // "" when the message was NULL
//   EXPECT_STREQ(rec.last().text, "...");        // exact text (see below)
//   rec.setAnswer(0);                           // superassert returns 0 (break)
//   EXPECT_EQ(rec.countKind(HK_RAISED_BREAK), 1);
//   EXPECT_EQ(rec.contains("heap Main"), 1);     // records holding the text
//   EXPECT_TRUE(rec.raised("index < size"));     // that exact assertion
//   rec.clear();
//
// Kinds and their text:
//   HK_RAISED_ASSERT / HK_RAISED_FATAL_ASSERT: superassert; text = message,
//     else the expression.
//   HK_RAISED_BREAK: the assertion macro broke after an answer of 0.
//   HK_RAISED_EXCEPTION: superassertHandleException; exceptionCode set.
//   HK_RAISED_ERROR / HK_RAISED_FATAL_ERROR / HK_RAISED_ALERT /
//   HK_RAISED_INVALID / HK_RAISED_DEPRECATED: an Errorf-family record that
//     reached the callback; text = errorFormatErrorMessage (e.g.
//     "devassert: x > 0"), msg = the caller's message alone, datafile set.
//
// While installed, errors are always dispatched (repeats are not hidden by
// the layer's deduplication) and reach the recorder instead of the console;
// the fatal handler and the alert family still print their own lines. A
// FatalErrorf records a FATAL_ASSERT (expr "0", msg the text) followed by
// the FATAL_ERROR.
// Recorders nest (the innermost records); records from any thread.
#pragma once

#include <vector>
#include <mutex>
#include <string.h>

#include "superassert.h"
#include "error.h"

enum HkRaisedKind {
	HK_RAISED_ASSERT = 1,
	HK_RAISED_FATAL_ASSERT,
	HK_RAISED_BREAK,
	HK_RAISED_EXCEPTION,
	HK_RAISED_ERROR,
	HK_RAISED_FATAL_ERROR,
	HK_RAISED_ALERT,
	HK_RAISED_INVALID,
	HK_RAISED_DEPRECATED,
};

struct HkRaised {
	HkRaisedKind kind;
	char expr[512];
	char msg[2048];
	int hasMsg;          // 0 when superassert got a NULL message
	char file[260];
	int line;
	char text[8192];
	char datafile[260];
	unsigned exceptionCode;
	int errorCount;      // ErrorMessage.errorCount for errors
	int report;          // ErrorMessage.Report for errors
};

struct HkAssertRecorder {
	HkAssertRecorder()
	{
		// Records are reserved up front: a record made while every allocation
		// fails (the global operators use the tracked heap) must not allocate.
		items_.reserve(64);
		prevHook_ = superassertSetTestHook(&HkAssertRecorder::assertHook, this, &prevUser_);
		errorfPushCallback(&HkAssertRecorder::errorHook, this);
		if (nesting_++ == 0)
			errorfSetAlwaysDispatch(1);
	}
	~HkAssertRecorder()
	{
		if (--nesting_ == 0)
			errorfSetAlwaysDispatch(0);
		errorfPopCallback();
		superassertSetTestHook(prevHook_, prevUser_, nullptr);
	}
	HkAssertRecorder(const HkAssertRecorder &) = delete;
	HkAssertRecorder &operator=(const HkAssertRecorder &) = delete;

	// superassert's answer: non-zero continue (default 1), 0 break.
	void setAnswer(int answer) { answer_ = answer; }
	// superassertHandleException's verdict (default 1, execute the handler).
	void setExceptionVerdict(int verdict) { verdict_ = verdict; }

	int count() const { std::lock_guard<std::mutex> l(mu_); return (int)items_.size(); }
	int countKind(HkRaisedKind kind) const
	{
		std::lock_guard<std::mutex> l(mu_);
		int n = 0;
		for (const HkRaised &r : items_)
			n += r.kind == kind;
		return n;
	}
	int asserts() const { return countKind(HK_RAISED_ASSERT) + countKind(HK_RAISED_FATAL_ASSERT); }
	int errors() const { return countKind(HK_RAISED_ERROR); }
	const HkRaised &at(int i) const { std::lock_guard<std::mutex> l(mu_); return items_.at(i); }
	const HkRaised &last() const { std::lock_guard<std::mutex> l(mu_); return items_.back(); }
	// The last record of that kind; an empty record (kind 0) when none.
	const HkRaised &lastKind(HkRaisedKind kind) const
	{
		std::lock_guard<std::mutex> l(mu_);
		for (auto it = items_.rbegin(); it != items_.rend(); ++it)
			if (it->kind == kind)
				return *it;
		return empty_;
	}
	void clear() { std::lock_guard<std::mutex> l(mu_); items_.clear(); }

	// The number of records whose expression, message or text holds part,
	// counting only records of kind when one is given.
	int contains(const char *part, HkRaisedKind kind = HkRaisedKind()) const
	{
		std::lock_guard<std::mutex> l(mu_);
		int n = 0;
		for (const HkRaised &r : items_)
			n += (!kind || r.kind == kind) && (strstr(r.expr, part) || strstr(r.msg, part) || strstr(r.text, part));
		return n;
	}
	// Whether the assertion on exactly this expression was raised: through
	// superassert (with exactly this message, when one is given), or in
	// production mode as the error "devassert: <expr>", alone or followed by
	// ";" and the message.
	bool raised(const char *expr, const char *msg = nullptr) const
	{
		std::lock_guard<std::mutex> l(mu_);
		static const char kDev[] = "devassert: ";
		const size_t n = strlen(expr);
		for (const HkRaised &r : items_) {
			if (strcmp(r.expr, expr) == 0 && (!msg || strcmp(r.msg, msg) == 0))
				return true;
			if (r.kind == HK_RAISED_ERROR && strncmp(r.text, kDev, sizeof(kDev) - 1) == 0 &&
				strncmp(r.text + sizeof(kDev) - 1, expr, n) == 0) {
				char after = r.text[sizeof(kDev) - 1 + n];
				if (!after || after == ';')
					return true;
			}
		}
		return false;
	}

private:
	static void copy(char *dst, size_t size, const char *src)
	{
		if (!src)
			src = "";
		size_t n = strlen(src);
		if (n >= size)
			n = size - 1;
		memcpy(dst, src, n);
		dst[n] = 0;
	}
	HkRaised &add(HkRaisedKind kind)
	{
		items_.emplace_back();
		HkRaised &r = items_.back();
		memset(&r, 0, sizeof(r));
		r.kind = kind;
		return r;
	}
	static int assertHook(const SuperassertTestReport *rep, void *user)
	{
		HkAssertRecorder *self = (HkAssertRecorder *)user;
		if (rep->kind == SUPERASSERT_TEST_LAUNCH)
			return 0; // no reporter starts while recording
		HkRaisedKind kind = rep->kind == SUPERASSERT_TEST_ASSERT ? HK_RAISED_ASSERT
			: rep->kind == SUPERASSERT_TEST_FATAL_ASSERT ? HK_RAISED_FATAL_ASSERT
			: rep->kind == SUPERASSERT_TEST_BREAK ? HK_RAISED_BREAK : HK_RAISED_EXCEPTION;
		std::lock_guard<std::mutex> l(self->mu_);
		HkRaised &r = self->add(kind);
		copy(r.expr, sizeof(r.expr), rep->expr);
		copy(r.msg, sizeof(r.msg), rep->msg);
		r.hasMsg = rep->msg != nullptr;
		copy(r.file, sizeof(r.file), rep->file);
		r.line = rep->line;
		copy(r.text, sizeof(r.text), rep->text);
		r.exceptionCode = rep->exceptionCode;
		return kind == HK_RAISED_EXCEPTION ? self->verdict_ : self->answer_;
	}
	static void errorHook(ErrorMessage *em, void *user)
	{
		HkAssertRecorder *self = (HkAssertRecorder *)user;
		const char *text = errorFormatErrorMessage(em);
		HkRaisedKind kind = em->errorType == ERRORTYPE_FATAL ? HK_RAISED_FATAL_ERROR
			: em->errorType == ERRORTYPE_ALERT ? HK_RAISED_ALERT
			: em->errorType == ERRORTYPE_INVALID ? HK_RAISED_INVALID
			: em->errorType == ERRORTYPE_DEPRECATED ? HK_RAISED_DEPRECATED : HK_RAISED_ERROR;
		std::lock_guard<std::mutex> l(self->mu_);
		HkRaised &r = self->add(kind);
		copy(r.msg, sizeof(r.msg), em->estrMsg);
		r.hasMsg = 1;
		copy(r.file, sizeof(r.file), em->file);
		r.line = em->line;
		copy(r.text, sizeof(r.text), text);
		copy(r.datafile, sizeof(r.datafile), em->filename);
		r.errorCount = em->errorCount;
		r.report = em->Report;
	}

	static inline int nesting_ = 0;
	mutable std::mutex mu_;
	std::vector<HkRaised> items_;
	HkRaised empty_ {};
	int answer_ = 1;
	int verdict_ = 1;
	SuperassertTestHook prevHook_ = nullptr;
	void *prevUser_ = nullptr;
};
