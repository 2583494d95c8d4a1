// Location prefixes (registration limits, resolution into a matrix, the
// static-check-only form) and the static-check types: registration by
// category and its conflicts, custom checks, verification, the check of one
// constant argument and the display names.
#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_test.h"

#include "ExpressionStaticCheck.h"
#include "MultiVal.h"
#include "error.h"
#include "estring.h"
#include "expressionlocation.h"
#include "structdefines.h"

namespace {

// Checks two services for text constants: turning a "prefix:rest" location into a matrix of 12
// floats through the handler registered for the prefix, and testing a constant against a named
// static-check type. Malformed input is reported through errorf, which Errors collects, while bad
// registrations raise assertions, which HkAssertRecorder collects. Registrations last for the
// whole process, so the names are particular to these tests. In the second test the order matters,
// because the types set up first are used by the table of cases and by the display names.
struct Errors {
	std::vector<std::string> messages;
	Errors()
	{
		// A null message is stored as an empty text, because a std::string cannot be built from a
		// null pointer.
		errorfPushCallback([](ErrorMessage *em, void *self) { ((Errors *)self)->messages.emplace_back(em->estrMsg ? em->estrMsg : ""); },
			this);
	}
	~Errors() { errorfPopCallback(); }
};

int gHandlerCalls;
// Writes the length of the text after the colon to matrix[9], so the test can see both that the
// handler ran and what it was given.
int countingHandler(ExprContext *, const char *rest, float *matrix, const char *)
{
	gHandlerCalls++;
	matrix[9] = (float)strlen(rest);
	return 1;
}

TEST(ExpressionLocation, PrefixesResolveIntoMatrices)
{
	float m[12];
	{
		Errors errors;
		ASSERT_EQ(exprResolveLocation(nullptr, "coord:1,2,3", m, 0, "data/x.loc"), 1);
		// The first nine numbers are the identity rotation and the last three are the point 1, 2,
		// 3.
		const float expected[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3};
		for (int i = 0; i < 12; i++)
			EXPECT_EQ(m[i], expected[i]) << i;
		EXPECT_TRUE(errors.messages.empty());
	}
	{
		Errors errors;
		// Two numbers are too few. The message quotes only the part after the colon.
		EXPECT_EQ(exprResolveLocation(nullptr, "coord:1,2", m, 0, "data/x.loc"), 0);
		ASSERT_EQ(errors.messages.size(), 1u);
		EXPECT_EQ(errors.messages[0], "GetPointFromLocation given invalid format for coord: \"1,2\"");
	}
	{
		Errors errors;
		// An empty rest, a text without a colon and an unregistered prefix are each refused with
		// 0.
		EXPECT_EQ(exprResolveLocation(nullptr, "coord:", m, 0, nullptr), 0);
		EXPECT_EQ(exprResolveLocation(nullptr, "no colon", m, 0, nullptr), 0);
		EXPECT_EQ(exprResolveLocation(nullptr, "unknown:1", m, 0, nullptr), 0);
		EXPECT_TRUE(errors.messages.empty()) << "refused without a message";
	}
	// 15 characters register; 16 are refused.
	exprRegisterLocationPrefix("fifteen_chars_x", countingHandler, 0);
	gHandlerCalls = 0;
	EXPECT_EQ(exprResolveLocation(nullptr, "fifteen_chars_x:abcd", m, 0, nullptr), 1);
	// "abcd" has four characters, so the handler received the text without its prefix.
	EXPECT_EQ(m[9], 4.0f);
	EXPECT_EQ(gHandlerCalls, 1);
	EXPECT_EQ(exprResolveLocation(nullptr, "fifteen_chars_x:abcd", m, 1, nullptr), 1)
		<< "accepted in a static check without the handler";
	EXPECT_EQ(gHandlerCalls, 1);
	{
		HkAssertRecorder rec;
		exprRegisterLocationPrefix("sixteen_chars_xy", countingHandler, 1);
		EXPECT_EQ(rec.contains("strlen(prefix) < EXPR_LOCATION_MAX_PREFIX_SIZE"), 1);
	}
	// The refused prefix was not stored, so a location that uses it does not resolve.
	EXPECT_EQ(exprResolveLocation(nullptr, "sixteen_chars_xy:abcd", m, 0, nullptr), 0);
}

// A null and an empty text both fail. The reason written to error appears in brackets at the end
// of the reported message.
bool nonEmpty(ExprContext *, MultiVal *value, char **error)
{
	if (value->str && value->str[0])
		return true;
	estrPrintf(error, "empty");
	return false;
}

// DEFINE_END must stay last, since registration passes no length.
StaticDefine kFlavours[] = {{DEFINE_INT, 0}, {"Sweet", 1}, {"Sour", 2}, {DEFINE_END, 0}};

TEST(ExpressionLocation, StaticCheckTypes)
{
	// A type first met as Custom becomes what a later registration says.
	exprRegisterStaticCheckType("LocTestItems", ExprStaticCheckCat_Custom);
	{
		HkAssertRecorder rec;
		// Going from Custom to Resource is silent, but the step back to Custom below is a
		// conflict.
		exprRegisterStaticCheckType("LocTestItems", ExprStaticCheckCat_Resource);
		EXPECT_EQ(rec.count(), 0);
	}
	EXPECT_EQ(exprFindStaticCheckType("LocTestItems")->category, ExprStaticCheckCat_Resource);
	{
		HkAssertRecorder rec;
		exprRegisterStaticCheckType("LocTestItems", ExprStaticCheckCat_Custom);
		EXPECT_EQ(rec.contains("Found conflicting category defintions for registrations for LocTestItems"), 1);
	}
	// Verification names types whose dictionary or enum does not exist.
	{
		HkAssertRecorder rec;
		// Failing verification does not remove the type; the cases below still use it.
		EXPECT_FALSE(exprValidateStaticCheckType(exprFindStaticCheckType("LocTestItems")));
		EXPECT_EQ(rec.contains("Resource Dictionary LocTestItems is not registered yet or is a typo, but is listed as a "
							   "static check type"),
			1);
	}
	// The enum has to be registered under this name before verification can find it.
	StaticDefineRegisterNamed(kFlavours, "LocTestFlavour");
	exprRegisterStaticCheckType("LocTestFlavour", ExprStaticCheckCat_Enum);
	EXPECT_TRUE(exprValidateStaticCheckType(exprFindStaticCheckType("LocTestFlavour")));
	exprRegisterCustomStaticCheck("LocTestNonEmpty", "Non-empty text", nonEmpty);
	EXPECT_TRUE(exprValidateStaticCheckType(exprFindStaticCheckType("LocTestNonEmpty"))) << "custom checks pass";
	EXPECT_EQ(exprGetCustomStaticCheckFunc("LocTestNonEmpty"), nonEmpty);
	{
		Errors errors;
		EXPECT_EQ(exprGetCustomStaticCheckFunc("LocTestNoSuchType"), nullptr);
		ASSERT_EQ(errors.messages.size(), 1u);
		EXPECT_EQ(errors.messages[0], "Couldn't find static checking function for specified argument type LocTestNoSuchType");
	}

	// One constant argument by category.
	MultiVal v = {};
	v.type = MULTI_STRING;
	// The result and the message are checked apart, since an unknown enum key gives a message and
	// still passes. The category comes from the row and not from the registered type, so the last
	// row passes any text under None. DummyMultiValString is let through where Sword fails for the
	// same dictionary.
	const struct {
		const char *text, *type;
		ExprStaticCheckCategory category;
		int passes;
		const char *message; // null: none
	} cases[] = {
		{"DummyMultiValString", "LocTestItems", ExprStaticCheckCat_Resource, 1, nullptr},
		{"Sword", "LocTestItems", ExprStaticCheckCat_Resource, 0, "String parameter Sword was not found in Dictionary LocTestItems"},
		{"Sweet", "LocTestFlavour", ExprStaticCheckCat_Enum, 1, nullptr},
		// An unknown key is reported, and passes.
		{"Bitter", "LocTestFlavour", ExprStaticCheckCat_Enum, 1, "String parameter Bitter not found in enum LocTestFlavour"},
		{"x", "LocTestNonEmpty", ExprStaticCheckCat_Custom, 1, nullptr},
		{"", "LocTestNonEmpty", ExprStaticCheckCat_Custom, 0, "Parameter (str:\"\") did not pass static checking (empty)"},
		{"anything", "LocTestItems", ExprStaticCheckCat_None, 1, nullptr},
	};
	for (const auto &c : cases) {
		// A new collector for each row keeps one row's message from counting in the next.
		Errors errors;
		v.str = c.text;
		EXPECT_EQ(exprStaticCheckStringArg(nullptr, &v, c.type, c.category, "data/x.def"), c.passes) << c.text;
		if (c.message) {
			ASSERT_EQ(errors.messages.size(), 1u) << c.text;
			EXPECT_EQ(errors.messages[0], c.message);
		} else {
			// The streamed text is evaluated only when the check fails, so messages[0] is not read
			// from an empty vector.
			EXPECT_TRUE(errors.messages.empty()) << c.text << ": " << errors.messages[0];
		}
	}

	// The name is built from the category, the type and the value. A custom type shows its
	// description instead, and an unknown or null type falls back to the name of the value's own
	// type. A pointer value has no display name and gives null.
	EXPECT_STREQ(exprStaticCheckTypeDisplayName(MULTI_STRING, "LocTestItems", "Sword"), "Res.LocTestItems.Sword");
	EXPECT_STREQ(exprStaticCheckTypeDisplayName(MULTI_STRING, "LocTestFlavour", "Sweet"), "Enum.LocTestFlavour.Sweet");
	EXPECT_STREQ(exprStaticCheckTypeDisplayName(MULTI_STRING, "LocTestNonEmpty", "x"), "Non-empty text.x");
	EXPECT_STREQ(exprStaticCheckTypeDisplayName(MULTI_INT, "LocTestUnknown", "5"), "Int.5");
	EXPECT_STREQ(exprStaticCheckTypeDisplayName(MULTI_STRING, nullptr, "t"), "String.t");
	EXPECT_EQ(exprStaticCheckTypeDisplayName(MULTI_NP_POINTER, nullptr, "t"), nullptr);
}

} // namespace
