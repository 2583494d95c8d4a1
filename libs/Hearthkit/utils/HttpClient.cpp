// HTTP client (minimal: no client exists yet).
#include "HttpClient.h"

void httpClientOncePerFrame(void)
{
}
