// Test helper: replaces an overridable function for one scope, after start-up
// step 0 installed its default, and puts the previous implementation back.
//
//   HkLateLinkOverride o("GetMemSizeForMemLeakTracking", GetMemSizeForMemLeakTracking, fakeGetSize);
//
// The function itself is passed beside its name so that a replacement of
// another type does not compile.
#pragma once

#include "hk_test.h"
#include "latelink.h"

struct HkLateLinkOverride
{
	template <typename F>
	HkLateLinkOverride(const char *name, F *declared, F *replacement) : info(lateLinkFind(name))
	{
		(void)declared;
		if (!info) {
			ADD_FAILURE() << "no overridable function " << name;
			return;
		}
		prev = *info->impl;
		*info->impl = (void *)replacement;
	}
	~HkLateLinkOverride()
	{
		if (info)
			*info->impl = prev;
	}
	HkLateLinkOverride(const HkLateLinkOverride &) = delete;
	HkLateLinkOverride &operator=(const HkLateLinkOverride &) = delete;

	const LateLinkInfo *info;
	void *prev = nullptr;
};
