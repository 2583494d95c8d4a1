// The fixup-function bindings that step 2 makes: every one is in the
// library's list, each at most once.
#include "hk_test.h"

#include <set>
#include <string>

#include "autorun.h"
#include "autoruntrace.h"
#include "stringutil.h"

namespace {

// Compares the table names in fixupbindings.inc, expanded here into an array, with the fixup
// registrations that the auto-run start-up leaves behind.
struct Binding {
	const char *table;
	const char *module;
};

// clang-format off
const Binding kBindings[] = {
#define HK_FIXUP(table, module) {table, module},
#include "fixupbindings.inc"
#undef HK_FIXUP
};
// clang-format on

const Binding *listed(const char *table)
{
	for (const Binding &b : kBindings)
		if (!strcmp(b.table, table))
			return &b;
	return nullptr;
}

} // namespace

TEST(FixupBindings, TheListHoldsThirtyNineTables)
{
	std::set<std::string> tables;
	for (const Binding &b : kBindings)
		tables.insert(b.table);
	EXPECT_EQ(tables.size(), 39u);
	// The set drops repeated names and the array does not, so both being 39 means that no table is
	// listed twice.
	EXPECT_EQ(sizeof(kBindings) / sizeof(kBindings[0]), 39u);
}

TEST(FixupBindings, EveryBindingOfStepTwoIsListed)
{
	hearthkitDoAutoRuns();
	std::set<std::string> bound;
	const AutoRunRegistration *all = autoRunRegistrations();
	for (int i = 0; i < autoRunRegistrationCount(); i++) {
		const AutoRunRegistration &r = all[i];
		// Other units and modules register here too; only the library's own fixup entries are
		// checked.
		if (r.unit != 'H' || strcmp(r.module, "*fixups"))
			continue;
		SCOPED_TRACE(r.name);
		EXPECT_EQ(r.step, 2);
		EXPECT_NE(listed(r.name), nullptr) << "a fixup binding the library's list does not name";
		// insert reports false in second when the name is already in the set.
		EXPECT_TRUE(bound.insert(r.name).second) << "bound twice";
	}
}
