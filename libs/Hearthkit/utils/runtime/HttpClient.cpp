// HTTP client (minimal: no client exists yet).
#include "HttpClient.h"
#include "autorun.h"

AUTO_MEMBUDGET("Networking");

void httpClientOncePerFrame(void)
{
}
