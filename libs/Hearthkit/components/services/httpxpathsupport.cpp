// Server-monitor xpath pages (see httpxpathsupport.h).
#include "httpxpathsupport.h"

#include "memtrack.h"
#include "stringutil.h"
#include "superassert.h"

// Keeps the array of registered xpath domains that request dispatch walks, and supplies the
// default bodies of the hooks an application may replace. Domains are added through
// RegisterCustomXPathDomain and are not removed again. Registration refuses a prefix that overlaps
// an existing one, so an xpath matches at most one domain and the order of registration does not
// decide who handles it.
AUTO_MEMBUDGET("Networking");

int giListCutoffSize = 200;
AUTO_CMD_INT(giListCutoffSize, ListCutoffSize) ACMD_ACCESSLEVEL(9);

// A plain growing array: domains register in start-up steps that may run
// before the array system is set up.
static CustomXPathDomain *custom_domains;
static int custom_domain_count, custom_domain_cap;

void RegisterCustomXPathDomain(const char *prefix, XPathDomainImmediateCB immediate, XPathDomainDelayedCB delayed)
{
	// Both callbacks or neither is refused, because dispatch calls delayed when it is set and
	// otherwise calls immediate without a test.
	if (!((immediate || delayed) && !(immediate && delayed))) {
		superassert("(pCBImmediate || pCBDelayed) && !(pCBImmediate && pCBDelayed)", NULL, 1, __FILE__, __LINE__);
		return;
	}
	for (int i = custom_domain_count - 1; i >= 0; i--) {
		const char *old = custom_domains[i].prefix;
		// Tested in both directions: .FooBar is refused after .Foo, .Foo after .FooBar, and a
		// repeated prefix as well.
		if (strStartsWith(old, prefix) || strStartsWith(prefix, old)) {
			superassertf("0", "Can't have custom domains %s and %s, one is a prefix of the other", 1, __FILE__,
				__LINE__, old, prefix);
			return;
		}
	}
	if (custom_domain_count == custom_domain_cap) {
		// Capacity goes from 0 to 16 and then doubles.
		custom_domain_cap = custom_domain_cap ? custom_domain_cap * 2 : 16;
		custom_domains = (CustomXPathDomain *)hkRealloc(custom_domains, sizeof(*custom_domains) * custom_domain_cap);
	}
	CustomXPathDomain *d = &custom_domains[custom_domain_count++];
	d->prefix = prefix;
	d->immediate = immediate;
	d->delayed = delayed;
}

int xpathGetCustomDomainCount(void)
{
	return custom_domain_count;
}

const CustomXPathDomain *xpathGetCustomDomain(int index)
{
	return index >= 0 && index < custom_domain_count ? &custom_domains[index] : nullptr;
}

const CustomXPathDomain *xpathFindCustomDomain(const char *xpath)
{
	for (int i = 0; i < custom_domain_count; i++)
		if (strStartsWith(xpath, custom_domains[i].prefix))
			return &custom_domains[i];
	return nullptr;
}


// With both outputs null, a plain .custom request is redirected to the .generic page.
void DEFAULT_LATELINK_GetCustomServerInfoStructForHttp(UrlArgumentList *args, ParseTable **tableOut,
	void **structOut)
{
	(void)args;
	*tableOut = NULL;
	*structOut = NULL;
}

void DEFAULT_LATELINK_GetCommandsForGenericServerMonitoringPage(GenericServerInfoForHttpXpath *info) { (void)info; }

GlobalType DEFAULT_LATELINK_XPathSupport_GetServerType(void)
{
	return GetAppGlobalType();
}

ContainerID DEFAULT_LATELINK_XPathSupport_GetContainerID(void)
{
	return GetAppGlobalID();
}
