// The build version text that reports carry ("versionstring" and the
// "SVN Revision: " line of the report text).
//
// minimal: the product version when one is set, else the build revision;
// the development forms with the product and branch names, the "version"
// and "VersionSlow" commands and the crash test commands come with their
// own issue.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The product version (ProdVersion) when it is set, not empty and not
// "none" in any case; otherwise the build revision ("%d"). A 160-byte
// buffer, made once when a product version was found.
const char *getBuildVersionText(void);

#ifdef __cplusplus
}
#endif
