/* ClearSilver typedefs BOOL, so it lives apart from windows.h. */
#include <ClearSilver.h>
#include <string.h>

int hkTestClearSilverRoundTrip(void)
{
	HDF *hdf = NULL;
	NEOERR *err = hdf_init(&hdf);
	if (err) return 0;
	hdf_set_value(hdf, "Reporter.Name", "VeldaneError");
	int ok = strcmp(hdf_get_value(hdf, "Reporter.Name", ""), "VeldaneError") == 0;
	hdf_destroy(&hdf);
	return ok;
}
