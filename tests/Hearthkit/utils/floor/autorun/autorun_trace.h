// The start-up tests' view of autoRunTrace: the runners that really ran from
// entry `from` on, as unit letter and step ("P0 H0 K0 ...").
#pragma once

#include <string>

#include "autorun.h"

static inline std::string traceText(int from = 0)
{
	std::string s;
	const AutoRunTraceEntry *e = autoRunTraceEntries();
	for (int i = from; i < autoRunTraceCount(); i++) {
		if (!s.empty())
			s += ' ';
		s += e[i].unit;
		s += char('0' + e[i].step);
	}
	return s;
}
