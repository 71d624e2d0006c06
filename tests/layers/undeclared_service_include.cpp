// Compiled as part of the chat service, this file includes a header of the
// candle service, which the chat service does not declare. The build must
// refuse it: the test that builds it passes only when the compiler cannot
// find that header.
#include "candles/upstream.h"
