// The author look-up of the errors collected while validating (declared in
// ResourceValidation.h): the error layer's attribution reaches source
// control, which sits above the validation.
#include "ResourceValidation.h"

#include "errorauthor.h"

void resValidateFindErrorAuthor(ErrorMessage *errMsg)
{
	errorFindAuthor(errMsg);
}
