// Relative dates as EStrings, MAC address text. The machine id and the core
// affinity are in network/machineid.cpp.
#include "utils_opt.h"
#include "stringutil.h"

#include <string.h>

#include "error.h"
#include "estring.h"
#include "quickprintf.h"
#include "timing.h"
#include "utils.h"

void timeToRelativeString(int32_t t, char **estr)
{
	char buf[64];
	timeToRelativeStringToBuffer(t, buf, sizeof(buf));
	estrConcat(estr, buf, (uint32_t)strlen(buf));
}

int64_t macAddressStringToInt64(const char *text)
{
	if (!text)
		return 0;
	uint64_t value = 0;
	int digits = 0;
	for (const char *p = text + strlen(text); p-- > text;) {
		int d = strHexDigitValue(*p);
		if (d < 0)
			continue;
		if (digits < 16)
			value |= (uint64_t)d << (4 * digits);
		digits++;
	}
	if (digits > 16)
		AssertOrAlert("BAD_MAC_ADDRESS", __FILE__, __LINE__,
			"Mac address string %s is too long, losing precision while converting to int", text);
	return (int64_t)value;
}
