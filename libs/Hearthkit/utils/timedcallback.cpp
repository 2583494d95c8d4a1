// Timed callbacks. minimal: see timedcallback.h.
#include "timedcallback.h"

#include <windows.h>

#include <mutex>
#include <vector>

#include "autorun.h"
#include "hearthkit.h"

namespace {

struct Pending {
	TimedCallbackFunc fn;
	void *userData;
	DWORD queuedAt;
	DWORD delayMs;
	const char *label;
};

std::mutex sLock;
std::vector<Pending> *sPending;

} // namespace

void TimedCallback_Run(TimedCallbackFunc fn, void *userData, float delaySeconds, const char *label)
{
	if (!fn)
		return;
	DWORD delay = delaySeconds > 0 ? (DWORD)(delaySeconds * 1000.0f) : 0;
	std::lock_guard<std::mutex> l(sLock);
	if (!sPending)
		sPending = new std::vector<Pending>();
	sPending->push_back(Pending {fn, userData, GetTickCount(), delay, label});
}

void timedCallbackRunDue(void)
{
	std::vector<Pending> due;
	{
		std::lock_guard<std::mutex> l(sLock);
		if (!sPending)
			return;
		DWORD now = GetTickCount();
		for (size_t i = 0; i < sPending->size();) {
			Pending &p = (*sPending)[i];
			if (now - p.queuedAt >= p.delayMs) {
				due.push_back(p);
				sPending->erase(sPending->begin() + (ptrdiff_t)i);
			} else
				i++;
		}
	}
	DWORD now = GetTickCount();
	for (const Pending &p : due)
		p.fn((float)(now - p.queuedAt) / 1000.0f, p.userData);
}

static void timedCallbackRegisterTick(void)
{
	hearthkitAddExtraTickFunction(timedCallbackRunDue);
}
AUTO_RUN(timedCallbackRegisterTick);
