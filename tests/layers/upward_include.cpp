// Compiled as part of the workflow layer, this file includes a header of the
// windows layer above it. The build must refuse it: the test that builds it
// passes only when the compiler cannot find that header.
#include "windows/look.h"
