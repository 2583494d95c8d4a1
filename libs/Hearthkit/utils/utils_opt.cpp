// Machine id and core affinity, relative dates as EStrings, MAC address
// text.
#include "utils_opt.h"
#include "stringutil.h"

#include <string.h>

#include "RegistryReader.h"
#include "crypt.h"
#include "error.h"
#include "estring.h"
#include "quickprintf.h"
#include "sock.h"
#include "timing.h"
#include "utils.h"

char *generateMachineId(char *buf, int size)
{
	char seed[1200];
	quick_sprintf(seed, sizeof(seed), "%d%s%s%d", cryptSecureRandomInt(), getUserNameUTF8(), getHostName(),
		(int)timeSecondsSince2000());
	if (!cryptSHA256String(seed, buf, size, 1) && buf && size > 0)
		buf[0] = 0;
	return buf;
}

const char *getMachineId(void)
{
	static char sMachineId[256];
	if (!sMachineId[0]) {
		regGetStringForApp("Core", "machineid", "", sMachineId, sizeof(sMachineId));
		if (!sMachineId[0]) {
			generateMachineId(sMachineId, sizeof(sMachineId));
			regSetStringForApp("Core", "machineid", sMachineId);
		}
	}
	return sMachineId;
}

static int sCoreAffinity;
static bool sCoreAffinityRead;

int getCoreAffinity(void)
{
	if (!sCoreAffinityRead) {
		sCoreAffinity = regGetIntForApp("Core", "Affinity", 0);
		sCoreAffinityRead = true;
		sockSetIpAffinity((uint32_t)sCoreAffinity);
	}
	return sCoreAffinity;
}

void setCoreAffinity(int value)
{
	sCoreAffinity = value;
	sCoreAffinityRead = true;
	regSetIntForApp("Core", "Affinity", value);
	sockSetIpAffinity((uint32_t)value);
}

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
