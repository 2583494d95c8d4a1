// The machine id and the core affinity of utils_opt.h: the id is the SHA-256
// of a secure random number and the machine's names, and the affinity is
// handed to the sockets layer, so both live above the crypto wrappers and
// the sockets.
#include "utils_opt.h"

#include "RegistryReader.h"
#include "crypt.h"
#include "quickprintf.h"
#include "sock.h"
#include "timing.h"
#include "utils.h"

char *generateMachineId(char *buf, int size)
{
	char seed[1200];
	quick_sprintf(seed, sizeof(seed), "%d%s%s%d", cryptSecureRand(), getUserNameUTF8(), getHostName(),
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
